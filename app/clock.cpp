#include "app/clock.h"

static SteadyTime (*clockSource)() = nullptr;

SteadyTime SteadyNow() { return clockSource ? clockSource() : std::chrono::steady_clock::now(); }

time_t SteadySeconds() {
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(SteadyNow().time_since_epoch());
    return static_cast<time_t>(since.count()) + 1;
}

void SetClockSource(SteadyTime (*source)()) { clockSource = source; }

time_t Now() { return time(nullptr); }
