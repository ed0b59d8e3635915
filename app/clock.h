#pragma once
// The forwarding core's one clock. It is monotonic: the duplicate window,
// the downsampling stamps and their expiry, the renewal of destination
// names and the destinations' queues all count intervals, and a system
// clock set while the program runs (a station sets it from GPS) must
// neither mute nor flood a destination. Tests install a source they move
// by hand, so those rules are checked without sleeping.

#include <chrono>
#include <ctime>

using SteadyTime = std::chrono::steady_clock::time_point;

// The time now: std::chrono::steady_clock, or the installed source.
SteadyTime SteadyNow();
// The same in whole seconds, plus one: never 0, so that 0 can stand for
// "never" in what is stamped with it.
time_t SteadySeconds();
// nullptr restores std::chrono::steady_clock.
void SetClockSource(SteadyTime (*source)());
