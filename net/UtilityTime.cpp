// Sleeping and the library's clock.

#include "net/Utility.h"

#include <sys/select.h>

#include <atomic>
#include <ctime>

namespace {
std::atomic<Utility::ClockFunction> g_clock{nullptr};
}  // namespace

void Utility::Sleep(int ms) {
    if (ms <= 0) return;
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    select(0, nullptr, nullptr, nullptr, &tv);
}

int Utility::GetTime(timeval* tv) { return gettimeofday(tv, nullptr); }

time_t Utility::Now() {
    ClockFunction clock = g_clock.load();
    if (clock) return clock();
    // Monotonic: a wall clock set back (a station's clock set from GPS) would
    // stretch every time-out and cache age by the step. One second on, so
    // that it is never 0, which marks an unset time.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + 1;
}

void Utility::SetClock(ClockFunction clock) { g_clock.store(clock); }
