// The library's clock against a wall clock that is set while it runs (a
// station sets its clock from GPS). This test binary reads its wall clock
// through the functions below, which add a step of the test's choice; with
// no step they are the system's.
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>

#include "net/ResolvSocket.h"
#include "net/Socket.h"
#include "net/SocketHandler.h"
#include "net/Utility.h"

namespace {

std::atomic<long> g_wallStep{0};

bool IsWallClock(clockid_t id) {
    return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE || id == CLOCK_TAI;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* ts) __THROW {
    if (syscall(SYS_clock_gettime, id, ts) != 0) return -1;
    if (IsWallClock(id)) ts->tv_sec += g_wallStep.load();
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

namespace {

class PlainSocket : public Socket {
public:
    explicit PlainSocket(ISocketHandler& h) : Socket(h) {}
    void OnOptions(int, int, int, int) override {}
};

// Time-outs, the close wait, uptimes and cache ages are intervals: a wall
// clock set back or ahead by an hour moves none of them.
TEST(LibraryClock, WallClockStepsMoveNoInterval) {
    for (const long step : {-3600L, 3600L}) {
        SocketHandler handler;
        PlainSocket s(handler);
        s.SetTimeout(5);
        s.SetCloseAndDelete();
        ResolvSocket::ClearCache();
        ResolvSocket::CachePut("gethostbyname", "gone.example", "");  // a failure, kept a minute
        const time_t libraryBefore = Utility::Now();
        const time_t wallBefore = time(nullptr);

        g_wallStep = step;
        const time_t wallAfter = time(nullptr);
        const time_t libraryAfter = Utility::Now();
        std::string answer = "x";
        const bool cached = ResolvSocket::CacheGet("gethostbyname", "gone.example", answer);
        const bool timedOut = s.Timeout(libraryAfter);
        const time_t sinceClose = s.TimeSinceClose();
        const time_t uptime = s.Uptime();
        g_wallStep = 0;

        EXPECT_NEAR(static_cast<double>(wallAfter - wallBefore), static_cast<double>(step), 2.0)
            << "the test's wall clock did not step";
        EXPECT_GE(libraryAfter - libraryBefore, 0) << step;
        EXPECT_LE(libraryAfter - libraryBefore, 1) << step;
        EXPECT_TRUE(cached) << step;
        EXPECT_EQ("", answer) << step;
        EXPECT_FALSE(timedOut) << step;
        EXPECT_GE(sinceClose, 0) << step;
        EXPECT_LE(sinceClose, 1) << step;
        EXPECT_GE(uptime, 0) << step;
        EXPECT_LE(uptime, 1) << step;
    }
    ResolvSocket::ClearCache();
}

}  // namespace
