// The forwarding's rules in time against a wall clock set while they run
// (a station sets its clock from GPS): this test binary's wall clock steps
// by wallstep::Step, and the forwarder runs on the real clocks.
#include "app_fixture.h"
#include "udp_receiver.h"
#include "wall_step.h"

namespace {

using Lines = std::vector<std::string>;

class WallClockStep : public CoreTest {};

// A step either way neither floods a destination (a downsampled vessel's
// next report, a repeated message) nor mutes it (a new vessel).
TEST_F(WallClockStep, NeitherMutesNorFloodsADestination) {
    SetClockSource(nullptr);
    UdpReceiver rx;
    UseDestinations({{"127.0.0.1", rx.port()}}, 30);
    uint32_t vessel = 244000000;
    uint64_t salt = 0;
    for (const long step : {-3600L, -1L, 3600L, 100000L}) {
        SCOPED_TRACE("wall clock stepped by " + std::to_string(step) + " s");
        const uint32_t held = ++vessel;
        const Lines first = Message(1, held, 168, 60, "", ++salt);
        Feed(first);
        ASSERT_EQ(rx.Expect(1).size(), 1u);

        wallstep::Step() = step;
        Feed(Message(1, held, 168, 60, "", ++salt));  // within 30 s: held back
        Feed(first);                                    // within 10 s: a duplicate
        const Lines fresh = Message(1, ++vessel, 168, 60, "", ++salt);
        Feed(fresh);
        const auto got = rx.Drain();
        wallstep::Step() = 0;
        EXPECT_EQ(got, (std::vector<std::string>{fresh[0] + "\r\n"}));
    }
}

}  // namespace
