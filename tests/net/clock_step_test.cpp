// The library's clock against a wall clock that is set while it runs (a
// station sets its clock from GPS): this test binary's wall clock steps by
// wallstep::Step.
#include <gtest/gtest.h>

#include <ctime>

#include "net/ResolvSocket.h"
#include "net/Socket.h"
#include "net/SocketHandler.h"
#include "net/Utility.h"
#include "wall_step.h"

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

        wallstep::Step() = step;
        const time_t wallAfter = time(nullptr);
        const time_t libraryAfter = Utility::Now();
        std::string answer = "x";
        const bool cached = ResolvSocket::CacheGet("gethostbyname", "gone.example", answer);
        const bool timedOut = s.Timeout(libraryAfter);
        const time_t sinceClose = s.TimeSinceClose();
        const time_t uptime = s.Uptime();
        wallstep::Step() = 0;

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
