#pragma once
// The export's two clocks, each replaceable on its own, so that tests can
// step one without the other.
//
// The steady clock stamps the vessels, ages them for the purge and times
// the export interval. It is the boot clock (CLOCK_BOOTTIME): setting the
// system clock, as a station does from GPS, does not move it, and it counts
// time asleep, since a vessel not heard through a suspend is as stale as one
// not heard while awake (and the dates below stay right across one). The
// wall clock (CLOCK_REALTIME) only dates what the document shows.

#include <cstdint>

// Both clocks count microseconds: the wall-clock second of a steady stamp is
// then the same from one export to the next, where milliseconds read a
// moment apart would move about one vessel in a thousand to the next
// second and back.
constexpr int64_t kExportSecond = 1000000;

using ExportClockSource = int64_t (*)();

// nullptr restores the system's clock.
void SetExportSteadyClock(ExportClockSource source);
void SetExportWallClock(ExportClockSource source);

// Microseconds of the installed steady clock; the system's counts from boot
// and never goes back.
int64_t ExportSteadyNow();

// Microseconds since the epoch of the installed wall clock.
int64_t ExportWallNow();
