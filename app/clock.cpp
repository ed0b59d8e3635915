#include "app/clock.h"

static SteadyTime (*clockSource)() = nullptr;

SteadyTime SteadyNow() { return clockSource ? clockSource() : std::chrono::steady_clock::now(); }

time_t SteadySeconds() {
    if (clockSource) {
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(clockSource().time_since_epoch());
        return static_cast<time_t>(since.count()) + 1;
    }
    // Read for every message: the coarse clock (steady_clock's, at the
    // kernel's tick) costs a fraction of the fine one, and seconds need no
    // more.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return now.tv_sec + 1;
}

void SetClockSource(SteadyTime (*source)()) { clockSource = source; }
