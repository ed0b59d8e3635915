/*
 * Gives the export's steady and wall clocks in microseconds, each from the installed source or,
 * when none is set, from CLOCK_BOOTTIME or CLOCK_REALTIME.
 */
#include "export/export_clock.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<ExportClockSource> steadySource{nullptr};
std::atomic<ExportClockSource> wallSource{nullptr};

int64_t microseconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kExportSecond + ts.tv_nsec / 1000;
}

}  // namespace

void SetExportSteadyClock(ExportClockSource source) { steadySource = source; }

void SetExportWallClock(ExportClockSource source) { wallSource = source; }

int64_t ExportSteadyNow() {
    // Loaded once, so a concurrent reset to nullptr can't land between the test and the call.
    const ExportClockSource source = steadySource;
    return source ? source() : microseconds(CLOCK_BOOTTIME);
}

int64_t ExportWallNow() {
    const ExportClockSource source = wallSource;
    return source ? source() : microseconds(CLOCK_REALTIME);
}
