#pragma once
// A wall clock that a test sets while the code under test runs (a station
// sets its clock from GPS). Included by exactly one source file of a test
// binary, this defines the C library's wall-clock calls (clock_gettime for
// the realtime clocks, gettimeofday, time) for the whole binary: each adds
// wallstep::Step to the system's answer; with no step they are the
// system's. The other clocks (monotonic, boot time) are never moved.

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace wallstep {

// Seconds added to every wall-clock reading; 0 leaves it as it is.
inline std::atomic<long>& Step() {
    static std::atomic<long> step{0};
    return step;
}

inline bool IsWallClock(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

}  // namespace wallstep

extern "C" int clock_gettime(clockid_t id, timespec* ts) __THROW {
    if (syscall(SYS_clock_gettime, id, ts) != 0) return -1;
    if (wallstep::IsWallClock(id)) ts->tv_sec += wallstep::Step().load();
    return 0;
}

extern "C" int gettimeofday(timeval* __restrict tv, void* __restrict) __THROW {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = ts.tv_nsec / 1000;
    return 0;
}

extern "C" time_t time(time_t* t) __THROW {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (t) *t = ts.tv_sec;
    return ts.tv_sec;
}
