// The forwarder behind a link slower than its input. From standard input a
// datagram the kernel refuses for a full send buffer waits and leaves in
// order; a destination that takes nothing is given up on alone and is not
// waited for again at once. From a live input (UDP, TCP, serial) nothing
// waits: a fast destination beside a slow or dead one gets everything at
// once. A broadcast address is a destination like any other.
#include "app_fixture.h"
#include "program.h"
#include "pseudo_terminal.h"
#include "shaped_link.h"
#include "tcp_server.h"
#include "udp_receiver.h"

#include "app/pipeline.h"

#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

struct LinkCase {
    const char* name;
    // tc commands; "%slow" stands for the second receiver's port.
    std::vector<std::string> shaping;
    bool secondStalls;  // the second destination takes nothing at all
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

std::string WithPort(std::string text, int port) {
    const size_t at = text.find("%slow");
    if (at != std::string::npos) text.replace(at, 5, std::to_string(port));
    return text;
}

class SlowLink : public CoreTest, public ::testing::WithParamInterface<LinkCase> {};

// 3,000 messages of about 60 bytes to two destinations, 64 to an input
// read, as an input hands them on: far more than a send buffer holds.
TEST_P(SlowLink, RefusedDatagramsLeaveInOrderOnceTheBufferDrains) {
    SHAPED_LINK();
    SetClockSource(nullptr);  // a stall is a second of real time
    const LinkCase& c = GetParam();
    UdpReceiver first, second;
    for (const std::string& command : c.shaping) shapedlink::Tc(WithPort(command, second.port()));
    UseDestinations({{"127.0.0.1", first.port()}, {"127.0.0.1", second.port()}});
    params.debug = c.secondStalls;  // for the line that reports the stall

    const size_t kMessages = 3000;
    std::vector<std::string> sent;
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kMessages;) {
        HeldMessages read;
        for (size_t k = 0; k < 64 && i < kMessages; ++k, ++i) {
            const Lines m = Message(1, 244000000 + static_cast<uint32_t>(i % 500), 168, 60, "", i);
            Feed(m);
            sent.push_back(m[0] + "\r\n");
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AISBrinecast->ReportTotalLosses();  // as at the end of standard input
    const std::string err = testing::internal::GetCapturedStderr();

    const auto got = first.Expect(kMessages, 20000);
    EXPECT_EQ(got, sent) << "the first destination got " << got.size() << " of " << kMessages;
    EXPECT_EQ(AISBrinecast->Lost(0), 0u);
    if (!c.secondStalls) {
        const auto other = second.Expect(kMessages, 20000);
        EXPECT_EQ(other, sent) << "the second destination got " << other.size() << " of " << kMessages;
        EXPECT_EQ(AISBrinecast->Lost(1), 0u);
        return;
    }
    // Waited for once, given up after a second without a datagram taken,
    // then only offered what its socket took at once: not a wait per read.
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 5.0);
    EXPECT_GT(AISBrinecast->Lost(1), 0u);
    EXPECT_LT(AISBrinecast->Lost(1), kMessages);
    EXPECT_NE(err.find("127.0.0.1:" + std::to_string(second.port()) +
                       " took nothing for 1000 ms: "),
              std::string::npos)
        << err.substr(0, 400);
    EXPECT_NE(err.find(" datagrams lost, not waited for 10 s\n"), std::string::npos);
    // The stall lines and the no-wait period's add up to what was lost.
    uint64_t reported = 0;
    const std::regex count("([0-9]+) datagrams lost");
    for (auto m = std::sregex_iterator(err.begin(), err.end(), count); m != std::sregex_iterator(); ++m)
        reported += std::stoull((*m)[1]);
    EXPECT_EQ(reported, AISBrinecast->Lost(1)) << err.substr(0, 400);
    EXPECT_NE(err.find(" not waited for 10 s: "), std::string::npos) << err.substr(0, 400);
    EXPECT_NE(err.find("Lost " + std::to_string(AISBrinecast->Lost(1)) + " datagrams to 127.0.0.1:" +
                       std::to_string(second.port()) + "\n"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SlowLink,
    ::testing::Values(
        // Both destinations behind a link of 10 Mbit/s.
        LinkCase{"BothSlow", {"qdisc add dev lo root tbf rate 10mbit burst 32kb limit 20mb"}, false},
        // The second one's traffic held in a class of 8 bit/s, the first free.
        LinkCase{"SecondStalled",
                 {"qdisc add dev lo root handle 1: htb default 10 r2q 1000",
                  "class add dev lo parent 1: classid 1:10 htb rate 10gbit",
                  "class add dev lo parent 1: classid 1:20 htb rate 8bit burst 2kb cburst 2kb",
                  "qdisc add dev lo parent 1:20 pfifo limit 100000",
                  "filter add dev lo parent 1: protocol ip u32 match ip dport %slow 0xffff flowid 1:20"},
                 true}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

// The second destination's traffic held in a class of `rate`; the rest free.
void ShapeSecond(const std::string& rate, int port) {
    shapedlink::Tc("qdisc add dev lo root handle 1: htb default 10 r2q 1000");
    shapedlink::Tc("class add dev lo parent 1: classid 1:10 htb rate 10gbit");
    shapedlink::Tc("class add dev lo parent 1: classid 1:20 htb rate " + rate + " burst 2kb cburst 2kb");
    shapedlink::Tc("qdisc add dev lo parent 1:20 pfifo limit 100000");
    shapedlink::Tc("filter add dev lo parent 1: protocol ip u32 match ip dport " + std::to_string(port) +
                   " 0xffff flowid 1:20");
}

enum class Input { kUdp, kTcp, kSerial };

struct LiveCase {
    const char* name;
    Input input;
    const char* slowRate;  // "8bit": the second destination takes as good as nothing
    // > 0: how much older than at the fast destination a datagram may be at
    // the slow one; the program then runs on 2.5 s past the end of the
    // input, while a queue held too long would still be sending.
    int maxSlowAgeMs = 0;
};
bool Dead(const LiveCase& c) { return std::string(c.slowRate) == "8bit"; }
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class LiveLink : public ::testing::TestWithParam<LiveCase> {};

// 12,000 distinct one-sentence messages at 6,000 a second, far more than
// the slow destination's queue and socket hold: the fast one gets every
// one, in step with the input (no gap while the input flows, nothing late
// at its end), the slow one's losses are reported without -G, and what it
// gets is fresh, never a queue's worth behind. The SIGTERM that ends the
// run ends it as SIGTERM does, after a last report of what is owed.
TEST_P(LiveLink, FastDestinationGetsEverythingAtOnce) {
    SHAPED_LINK();
    const LiveCase& c = GetParam();
    constexpr size_t kCount = 12000;
    constexpr size_t kRate = 6000;
    constexpr size_t kChunk = 30;  // lines per write, every 5 ms
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < kCount; ++i) lines.push_back(Message(1, 200000000 + i, 168, 60, "", i)[0] + "\r\n");
    UdpReceiver fast, slow;
    ShapeSecond(c.slowRate, slow.port());

    std::atomic<bool> fed{false};
    std::atomic<int64_t> fedAtNs{0};
    // Writes the lines paced, a chunk at a time, through `write`.
    auto feed = [&](const std::function<void(const std::string&)>& write) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < kCount; i += kChunk) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / kRate));
            std::string chunk;
            for (size_t k = i; k < std::min(kCount, i + kChunk); ++k) chunk += lines[k];
            write(chunk);
        }
        fedAtNs = std::chrono::steady_clock::now().time_since_epoch().count();
        fed = true;
    };

    std::vector<std::string> args;
    const std::string hosts = fast.address() + "," + slow.address();
    Pty pty;
    std::unique_ptr<TcpTestServer> server;
    std::function<void()> startFeed;  // run on the helper thread once the program is up
    int udpPort = 0;
    switch (c.input) {
        case Input::kUdp:
            udpPort = ClosedUdpPort();
            args = {"-u", "-h", "127.0.0.1", "-p", std::to_string(udpPort), "-H", hosts};
            startFeed = [&] {
                if (!WaitUntilUdpPortTaken(udpPort)) return;
                const UdpSender tx(udpPort);
                feed([&](const std::string& chunk) {
                    for (size_t at = 0; at < chunk.size();) {
                        const size_t end = chunk.find('\n', at) + 1;
                        tx.Send(chunk.substr(at, end - at));
                        at = end;
                    }
                });
            };
            break;
        case Input::kTcp:
            server = std::make_unique<TcpTestServer>([&](int fd, int index) {
                if (index == 0) feed([&](const std::string& chunk) { TcpTestServer::SendAll(fd, chunk); });
            });
            args = {"-t", "-h", "127.0.0.1", "-p", std::to_string(server->port()), "-H", hosts};
            break;
        case Input::kSerial:
            ASSERT_FALSE(pty.name.empty());
            args = {"-r", "-d", pty.name, "-s", "38400", "-H", hosts};
            break;
    }

    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> arrivals;
    std::vector<std::string> fastGot;
    std::vector<std::pair<Clock::time_point, std::string>> slowGot;
    std::atomic<bool> stopSlow{false};
    std::thread slowWatch;
    if (c.maxSlowAgeMs > 0) {
        slowWatch = std::thread([&] {
            while (!stopSlow) {
                const auto got = slow.Expect(1, 50);
                if (!got.empty()) slowGot.push_back({Clock::now(), got[0]});
            }
        });
    }
    std::thread helper;
    ProgramOptions o;
    o.keepStdinOpen = true;
    o.timeoutSeconds = 30;
    o.started = [&](pid_t pid) {
        helper = std::thread([&, pid] {
            std::thread feeder;
            if (c.input == Input::kSerial && WaitUntilOpened(pid, pty.name))
                feeder = std::thread([&] { feed([&](const std::string& chunk) { pty.Write(chunk); }); });
            if (startFeed) feeder = std::thread(startFeed);
            // Everything at the fast one, or 3 s past the end of the input.
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (arrivals.size() < kCount && std::chrono::steady_clock::now() < bound) {
                if (fed && std::chrono::steady_clock::now().time_since_epoch().count() >
                               fedAtNs + int64_t(3000000000))
                    break;
                const auto got = fast.Expect(1, 50);
                if (got.empty()) continue;
                arrivals.push_back(std::chrono::steady_clock::now());
                fastGot.push_back(got[0]);
            }
            if (feeder.joinable()) feeder.join();
            if (c.maxSlowAgeMs > 0)
                std::this_thread::sleep_until(Clock::time_point(Clock::duration(fedAtNs.load())) +
                                              std::chrono::milliseconds(2500));
            kill(pid, SIGTERM);
        });
    };
    const ProgramResult r = RunProgram(args, o);
    helper.join();
    stopSlow = true;
    if (slowWatch.joinable()) slowWatch.join();

    ASSERT_EQ(arrivals.size(), kCount) << "the fast destination got " << arrivals.size() << " of " << kCount
                                        << "\n" << r.err.substr(0, 400);
    double gap = 0;
    for (size_t i = 1; i < arrivals.size(); ++i)
        gap = std::max(gap, std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    const double late =
        (arrivals.back().time_since_epoch().count() - fedAtNs.load()) / 1e6;  // ms past the end of the input
    // Paced at 5 ms a chunk: a wait for the slow destination shows as a gap
    // of a second, a pace held to its link as a tail of seconds.
    EXPECT_LT(gap, 700.0) << "ms without a datagram at the fast destination";
    EXPECT_LT(late, 1500.0) << "ms from the end of the input to the last datagram at the fast destination";
    const std::string lostSlow = "datagrams to " + slow.address() + ", ";
    EXPECT_EQ(r.err.rfind("Lost ", 0), 0u) << r.err.substr(0, 400);
    EXPECT_NE(r.err.find(lostSlow), std::string::npos) << r.err.substr(0, 400);
    EXPECT_EQ(r.err.find("datagrams to " + fast.address()), std::string::npos) << r.err.substr(0, 400);
    EXPECT_EQ(r.signal, SIGTERM) << "status " << r.status;

    if (Dead(c)) {
        // Beside a dead link losses go on after the first report: a minute
        // has not passed, yet the stop reports them, and what still waited
        // in the queue (a second of the feed) counts among them.
        const std::regex report("Lost ([0-9]+) " + lostSlow + "([0-9]+) in all\n");
        uint64_t sum = 0, total = 0, reports = 0;
        for (auto m = std::sregex_iterator(r.err.begin(), r.err.end(), report); m != std::sregex_iterator(); ++m) {
            sum += std::stoull((*m)[1]);
            total = std::stoull((*m)[2]);
            ++reports;
        }
        EXPECT_EQ(reports, 2u) << r.err.substr(0, 400);
        EXPECT_EQ(sum, total) << r.err.substr(0, 400);
        // Sent = arrived + lost + what the kernel held for the link when
        // it stopped (its send buffer: a few hundred).
        const uint64_t arrived = slow.Drain().size();
        EXPECT_LE(total + arrived, kCount);
        EXPECT_GE(total + arrived + 1000, kCount) << total << " lost, " << arrived << " arrived";
    }

    if (c.maxSlowAgeMs == 0) return;
    // The age at the slow destination, against the same datagram's arrival
    // at the fast one: the input's own lag counts for neither.
    std::map<std::string, Clock::time_point> fastAt;
    for (size_t i = 0; i < fastGot.size(); ++i) fastAt[fastGot[i]] = arrivals[i];
    double oldest = 0;
    for (const auto& a : slowGot) {
        const auto f = fastAt.find(a.second);
        ASSERT_NE(f, fastAt.end()) << "the slow destination got what the fast one did not: " << a.second;
        oldest = std::max(oldest, std::chrono::duration<double, std::milli>(a.first - f->second).count());
    }
    EXPECT_GT(slowGot.size(), 1000u) << "the slow destination's link carries more than that";
    EXPECT_LT(oldest, c.maxSlowAgeMs) << "ms by which the slow destination's data was older, at most";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, LiveLink,
    ::testing::Values(LiveCase{"UdpBesideSlow", Input::kUdp, "100kbit"},
                      // A link that carries a fifth of the feed: a queue
                      // that only dropped when full sent it seconds late.
                      LiveCase{"UdpBesideSlowFreshData", Input::kUdp, "1mbit", 2000},
                      LiveCase{"UdpBesideDead", Input::kUdp, "8bit"},
                      LiveCase{"TcpBesideSlow", Input::kTcp, "100kbit"},
                      LiveCase{"TcpBesideDead", Input::kTcp, "8bit"},
                      LiveCase{"SerialBesideSlow", Input::kSerial, "100kbit"},
                      LiveCase{"SerialBesideDead", Input::kSerial, "8bit"}),
    [](const ::testing::TestParamInfo<LiveCase>& p) { return std::string(p.param.name); });

class Broadcast : public CoreTest {};

// A destination given as the broadcast address of an interface (a veth
// pair with a /24, made in the test's own namespace) receives what is
// sent; without SO_BROADCAST the kernel refuses every datagram.
TEST_F(Broadcast, DestinationOnABroadcastAddressReceives) {
    SHAPED_LINK();
    const char* setup =
        "ip link add aisb0 type veth peer name aisb1 && ip addr add 10.77.0.1/24 dev aisb0 && "
        "ip link set aisb0 up && ip link set aisb1 up";
    if (std::system((std::string(setup) + " >/dev/null 2>&1").c_str()) != 0) {
        fprintf(stderr, "broadcast: refused: %s\n", setup);
        _exit(nschild::kSkipStatus);
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&any), &len), 0);
    UseDestinations({{"10.77.0.255", ntohs(any.sin_port)}});
    const Lines m = Message(1, 244000001, 168, 60, "", 1);
    Feed(m);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "nothing arrived";
    char buf[200];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), m[0] + "\r\n");
    EXPECT_EQ(AISBrinecast->Lost(0), 0u);
    close(fd);
}

}  // namespace
