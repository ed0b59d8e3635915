// The TCP client and UDP listener inputs of the real binary.
#include "ais_builder.h"
#include "app/net_inputs.h"
#include "hidden_file.h"
#include "program.h"
#include "tcp_server.h"
#include "temp_dir.h"
#include "udp_receiver.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {

const std::string kS1 = "!AIVDM,1,1,,A,16jJAwh03b0vgDbFA1VabGgf1Slf,0*74";
const std::string kS2 = "$GPZDA,092751.00,10,12,2026,00,00*6A";
const std::string kS3 = "!AIVDM,1,1,,B,178D3T@02o0o4lNGDI@GQV1D0@I5,0*6F";

ProgramOptions RunFor(double seconds) {
    ProgramOptions o;
    o.keepStdinOpen = true;
    o.timeoutSeconds = seconds;  // the network modes run until killed
    return o;
}

std::vector<std::string> TcpArgs(int port, const UdpReceiver& rx, const std::string& x = "1",
                                 const std::string& y = "300") {
    return {"-t", "-h", "127.0.0.1", "-p", std::to_string(port), "-H", rx.address(), "-G",
            "-x", x, "-y", y};
}

TEST(TcpInput, SplitReadsAndEveryLineEnd) {
    UdpReceiver rx;
    TcpTestServer server([](int fd, int index) {
        if (index > 0) return;
        // A line end split across two writes, then LF CR, then a lone CR.
        TcpTestServer::SendAll(fd, kS1.substr(0, 9));
        usleep(100000);
        TcpTestServer::SendAll(fd, kS1.substr(9) + "\r");
        usleep(100000);
        TcpTestServer::SendAll(fd, "\n" + kS2 + "\n\r" + kS3 + "\r");
        usleep(3000000);
    });
    const ProgramResult r = RunProgram(TcpArgs(server.port(), rx), RunFor(3.5));
    EXPECT_NE(r.err.find("Connecting to 127.0.0.1:" + std::to_string(server.port()) + "\nConnected\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(rx.Drain(), (std::vector<std::string>{kS1 + "\r\n", kS2 + "\r\n", kS3 + "\r\n"}));
}

// The server's last bytes, without a line end, then its close: the piece is
// handed on as at the end of standard input, under the same piece rule.
TEST(TcpInput, LastPieceIsHandedOnAtTheClose) {
    const std::string cut = kS3.substr(0, 20);
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> forwarded;
        std::string err;
    } cases[] = {
        {"a whole sentence", kS1 + "\r\n" + kS2, {kS1 + "\r\n", kS2 + "\r\n"}, "non VDM OK " + kS2 + "\n"},
        {"a cut sentence", kS1 + "\r\n" + cut, {kS1 + "\r\n"}, "CRC failed " + cut + "\n"},
        {"blanks only", kS1 + "\r\n \f ", {kS1 + "\r\n"}, ""},
    };
    for (const auto& c : cases) {
        for (const bool tcp : {true, false}) {
            UdpReceiver rx;
            ProgramResult r;
            if (tcp) {
                TcpTestServer server([&](int fd, int index) {
                    if (index == 0) TcpTestServer::SendAll(fd, c.bytes);
                });
                r = RunProgram(TcpArgs(server.port(), rx, "10"), RunFor(2.5));
            } else {
                ProgramOptions o;
                o.input = c.bytes;
                r = RunProgram({"-i", "-H", rx.address(), "-G"}, o);
            }
            const char* input = tcp ? "TCP" : "standard input";
            EXPECT_EQ(rx.Drain(), c.forwarded) << c.name << ", " << input;
            // What -G says after the first sentence; on TCP, before the close.
            const std::string first = "(01) OK         " + kS1 + "\n";
            const size_t from = r.err.find(first);
            ASSERT_NE(from, std::string::npos) << c.name << ", " << input << ":\n" << r.err;
            std::string after = r.err.substr(from + first.size());
            if (tcp) {
                const size_t closed = after.find("Connection closed\n");
                ASSERT_NE(closed, std::string::npos) << c.name << ":\n" << r.err;
                after.resize(closed);
            }
            EXPECT_EQ(after, c.err) << c.name << ", " << input;
        }
    }
}

TEST(TcpInput, ServerThatClosesIsReconnected) {
    UdpReceiver rx;
    TcpTestServer server([](int fd, int) { TcpTestServer::SendAll(fd, kS2 + "\r\n"); });
    const ProgramResult r = RunProgram(TcpArgs(server.port(), rx), RunFor(6.0));
    const std::string cycle = "Connection closed\nWaiting 1 seconds for reconnect\nConnecting to";
    EXPECT_NE(r.err.find(cycle), std::string::npos) << r.err;
    EXPECT_GE(server.accepted(), 2);
    EXPECT_GE(rx.Drain().size(), 2u);
}

TEST(TcpInput, SilentServerIsGivenUp) {
    UdpReceiver rx;
    TcpTestServer server([](int fd, int index) {
        (void)fd;
        if (index == 0) usleep(4000000);  // accepts and says nothing
    });
    const ProgramResult r = RunProgram(TcpArgs(server.port(), rx, "1", "1"), RunFor(7.0));
    const size_t gone = r.err.find("No data for 1 seconds. Disconnecting\n");
    ASSERT_NE(gone, std::string::npos) << r.err;
    const size_t wait = r.err.find("Waiting 1 seconds for reconnect\n", gone);
    ASSERT_NE(wait, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Connecting to", wait), std::string::npos) << r.err;
}

TEST(TcpInput, UnreachableServerIsTriedAfterEveryWait) {
    UdpReceiver rx;
    int port;
    {
        TcpTestServer gone([](int, int) {}, 1, false);
        port = gone.port();
    }  // nothing listens there any more
    const ProgramResult r = RunProgram(TcpArgs(port, rx), RunFor(7.0));
    size_t attempts = 0;
    for (size_t p = 0; (p = r.err.find("Connecting to", p)) != std::string::npos; ++p) ++attempts;
    EXPECT_GE(attempts, 2u) << r.err;
    EXPECT_NE(r.err.find("Connection failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Connected\n"), std::string::npos) << r.err;
}

size_t OpenDescriptors(pid_t pid) {
    size_t n = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

TEST(TcpInput, DescriptorsStayFlatOverReconnects) {
    UdpReceiver rx;
    TcpTestServer server([](int fd, int) { TcpTestServer::SendAll(fd, kS2 + "\r\n"); });
    std::vector<size_t> counts;
    std::thread sampler;
    ProgramOptions o = RunFor(9.0);
    o.started = [&](pid_t pid) {
        sampler = std::thread([pid, &counts] {
            for (int i = 0; i < 8; ++i) {
                usleep(1000000);
                counts.push_back(OpenDescriptors(pid));
            }
        });
    };
    const ProgramResult r = RunProgram(TcpArgs(server.port(), rx), o);
    sampler.join();
    EXPECT_GE(server.accepted(), 3) << r.err;
    ASSERT_EQ(counts.size(), 8u);
    // One input socket at most, connecting or connected: the count never climbs.
    const size_t low = *std::min_element(counts.begin(), counts.end());
    const size_t high = *std::max_element(counts.begin(), counts.end());
    EXPECT_LE(high, low + 1) << r.err;
}

TEST(UdpInput, DatagramsAreCutIntoSentences) {
    UdpReceiver rx;
    const int port = ClosedUdpPort();  // free: the program binds it
    std::thread sender([port] {
        if (!WaitUntilUdpPortTaken(port)) return;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        auto send = [&](const std::string& s) {
            sendto(fd, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            usleep(50000);
        };
        send(kS1 + "\r\n" + kS2 + "\r\n" + kS3.substr(0, 20));  // ends mid-sentence
        send(kS3.substr(20) + "\r\n");
        send(std::string(5000, 'x'));                            // a piece too long, dropped whole
        send("yyy\r\n" + kS2 + std::string(1, '\0') + kS2.substr(0, 5));  // NUL cuts like TAB
        send(kS2.substr(5) + "\n");
        close(fd);
    });
    std::vector<std::string> args = {"-u", "-h", "127.0.0.1", "-p", std::to_string(port), "-H", rx.address(), "-G"};
    const ProgramResult r = RunProgram(args, RunFor(4.0));
    sender.join();
    EXPECT_EQ(r.err.find("Start in UDP mode\n"), 0u) << r.err;
    EXPECT_EQ(r.err.find("Start in UDP mode\n", 1), std::string::npos) << "printed once";
    EXPECT_EQ(r.err.find("Listening on port"), std::string::npos) << "the port asked for was bound";
    EXPECT_NE(r.err.find("too long   5003 characters\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("xxxxx"), std::string::npos) << r.err;
    EXPECT_EQ(rx.Drain(), (std::vector<std::string>{kS1 + "\r\n", kS2 + "\r\n", kS3 + "\r\n", kS2 + "\r\n",
                                                    kS2 + "\r\n"}));
}

TEST(UdpInput, FloodIsForwardedWhole) {
    // 100,000 unique one-sentence messages, one per datagram, sent as fast as
    // the sender can: the program reads every queued datagram at each wake-up
    // and asks for a receive buffer that holds what it has not read yet.
    constexpr size_t kCount = 100000;
    {
        // The flood waits in the kernel; without the privilege to pass the
        // system's cap the buffer may be too small to hold it.
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const int want = kUdpReceiveBuffer;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
        int granted = 0;
        socklen_t len = sizeof granted;
        getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &len);
        close(fd);
        if (granted < 2 * want)
            GTEST_SKIP() << "the kernel grants a receive buffer of " << granted << " bytes only";
    }
    std::vector<std::string> sent;
    for (uint32_t i = 0; i < kCount; ++i) {
        ais_builder::BitWriter w;
        w.u(1, 6).u(0, 2).u(200000000 + i, 30).u(i, 32);
        w.resize(168);
        sent.push_back(ais_builder::sentences(w)[0] + "\r\n");
    }
    UdpReceiver rx;
    const int port = ClosedUdpPort();
    std::vector<std::string> got;
    std::thread sender;
    ProgramOptions o = RunFor(60);
    o.started = [&](pid_t pid) {
        sender = std::thread([&, pid] {
            if (WaitUntilUdpPortTaken(port)) {
                std::thread receiver([&] { got = rx.Drain(2000, 30000); });
                const UdpSender tx(port);
                for (const auto& d : sent) tx.Send(d);
                receiver.join();
            }
            kill(pid, SIGTERM);
        });
    };
    RunProgram({"-u", "-h", "127.0.0.1", "-p", std::to_string(port), "-H", rx.address()}, o);
    sender.join();
    EXPECT_EQ(got.size(), kCount);
    std::sort(got.begin(), got.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_TRUE(got == sent) << "datagrams lost or changed";
}

// A live input ends on SIGTERM, SIGINT or SIGHUP at once, as that signal
// would have ended it; one ignored when it started (nohup) stays ignored.
TEST(StopSignal, LiveInputEndsAsTheSignalAsks) {
    struct Case {
        const char* name;
        int signal;
        bool ignoredAtStart;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, false},
        {"SIGINT", SIGINT, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGHUP under nohup", SIGHUP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpReceiver rx;
        const int port = ClosedUdpPort();
        ProgramOptions o = RunFor(20);
        if (c.ignoredAtStart) o.ignoredSignals = {c.signal};
        std::vector<std::string> afterIgnored;
        std::chrono::steady_clock::time_point stoppedAt;
        std::thread stopper;
        o.started = [&](pid_t pid) {
            stopper = std::thread([&, pid] {
                if (WaitUntilUdpPortTaken(port)) {
                    kill(pid, c.signal);
                    if (c.ignoredAtStart) {
                        // Still forwarding after it.
                        UdpSender(port).Send(kS2 + "\r\n");
                        afterIgnored = rx.Expect(1);
                        kill(pid, SIGTERM);
                    }
                }
                stoppedAt = std::chrono::steady_clock::now();
            });
        };
        const ProgramResult r = RunProgram({"-u", "-h", "127.0.0.1", "-p", std::to_string(port), "-H", rx.address()}, o);
        const auto endedAt = std::chrono::steady_clock::now();
        stopper.join();
        const auto took = endedAt - stoppedAt;
        EXPECT_EQ(r.signal, c.ignoredAtStart ? SIGTERM : c.signal) << "status " << r.status;
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        if (c.ignoredAtStart) {
            EXPECT_EQ(afterIgnored, std::vector<std::string>{kS2 + "\r\n"});
        }
    }
}

TEST(UdpInput, ForwardingOutlivesItsDiagnosticsReader) {
    // The reader of -G (standard error) or -g (standard output) goes away
    // while datagrams keep arriving: every one is still forwarded.
    for (const char* option : {"-G", "-g"}) {
        UdpReceiver rx;
        const int port = ClosedUdpPort();
        std::atomic<size_t> sent{0};
        std::thread sender([&] {
            if (!WaitUntilUdpPortTaken(port)) return;
            const UdpSender tx(port);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            while (std::chrono::steady_clock::now() < end) {
                if (tx.Send(kS2 + "\r\n")) ++sent;
                usleep(10000);
            }
        });
        ProgramOptions o = RunFor(3.0);
        o.closeOutputsAfterSeconds = 0.5;
        const ProgramResult r =
            RunProgram({"-u", "-h", "127.0.0.1", "-p", std::to_string(port), "-H", rx.address(), option}, o);
        sender.join();
        EXPECT_TRUE(r.timedOut) << option << ": the program ended, status " << r.status;
        EXPECT_GT(sent.load(), 50u) << option;
        EXPECT_EQ(rx.Drain().size(), sent.load()) << option;
    }
}

// -G to a standard error that nobody reads (a journal that falls behind)
// holds nothing back: every datagram is forwarded at once, the lines that
// did not fit are counted, and the count comes first once standard error
// takes lines again.
TEST(UdpInput, DebugLinesNeverHoldForwarding) {
    constexpr unsigned kCount = 3000;  // some 220 kB of -G lines; a pipe holds 64 kB
    constexpr unsigned kStep = 50;
    std::vector<std::string> sentences;
    for (uint32_t i = 0; i <= kCount; ++i) {
        ais_builder::BitWriter w;
        w.u(1, 6).u(0, 2).u(200000000 + i, 30).u(i, 32);
        w.resize(168);
        sentences.push_back(ais_builder::sentences(w)[0]);
    }
    UdpReceiver rx;
    const int port = ClosedUdpPort();
    std::atomic<bool> hold{true};
    size_t forwarded = 0;
    bool last = false;
    std::thread feeder;
    ProgramOptions o = RunFor(60);
    o.holdStderr = &hold;
    o.started = [&](pid_t pid) {
        feeder = std::thread([&, pid] {
            if (WaitUntilUdpPortTaken(port)) {
                const UdpSender tx(port);
                for (unsigned i = 0; i < kCount && forwarded == i; i += kStep) {
                    for (unsigned j = i; j < i + kStep; ++j) tx.Send(sentences[j] + "\r\n");
                    forwarded += rx.Expect(kStep, 5000).size();  // at once, or forwarding is held
                }
                // Standard error is read again: once the pipe is empty (seen
                // through a reader of our own, which reads nothing), the line
                // of one more message is written before its datagram leaves.
                hold = false;
                const int pipe = open(("/proc/" + std::to_string(pid) + "/fd/2").c_str(), O_RDONLY | O_NONBLOCK);
                int queued = 1;
                for (int i = 0; i < 1000 && pipe >= 0 && ioctl(pipe, FIONREAD, &queued) == 0 && queued > 0; ++i)
                    usleep(10000);
                if (pipe >= 0) close(pipe);
                tx.Send(sentences[kCount] + "\r\n");
                last = rx.Expect(1).size() == 1;
            }
            kill(pid, SIGKILL);
        });
    };
    const ProgramResult r =
        RunProgram({"-u", "-h", "127.0.0.1", "-p", std::to_string(port), "-H", rx.address(), "-G"}, o);
    feeder.join();
    ASSERT_EQ(forwarded, kCount) << "forwarding held back";
    ASSERT_TRUE(last);

    const std::string& err = r.err;
    const size_t lostAt = err.rfind("Lost ");
    ASSERT_NE(lostAt, std::string::npos) << err.substr(err.size() > 1000 ? err.size() - 1000 : 0);
    const unsigned long long lost = std::stoull(err.substr(lostAt + 5));
    EXPECT_EQ(err.substr(lostAt), "Lost " + std::to_string(lost) + " debug lines\n(01) OK         " +
                                      sentences[kCount] + "\n");
    EXPECT_GT(lost, 0u);
    // Every line was written whole or counted, none twice.
    EXPECT_EQ(CountOf(err.substr(0, lostAt), "\n(01) OK ") + lost, kCount);
    EXPECT_EQ(err.rfind("Start in UDP mode\n", 0), 0u);
}

TEST(UdpInput, TakesTheNextFreePortAndFailsWhenNoneIs) {
    // Hold a run of 11 consecutive ports, found by trying bases upwards.
    std::vector<int> held;
    int base = 0;
    for (int attempt = 0; attempt < 50 && held.size() < 11; ++attempt) {
        for (int fd : held) close(fd);
        held.clear();
        base = 20000 + attempt * 211;
        for (int p = base; p <= base + 10; ++p) {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(p));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                break;
            }
            held.push_back(fd);
        }
    }
    ASSERT_EQ(held.size(), 11u);
    UdpReceiver rx;
    const std::vector<std::string> args = {"-u", "-h", "127.0.0.1", "-p", std::to_string(base), "-H", rx.address()};
    ProgramResult r = RunProgram(args, RunFor(3.0));
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("bind() failed for UdpSocket, port:range: " + std::to_string(base + 10) + ":10"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");  // the sentence dump's stream holds no diagnostics

    // Free the last port of the range: the program takes it.
    close(held.back());
    held.pop_back();
    std::thread sender([base] {
        if (!WaitUntilUdpPortTaken(base + 10)) return;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(base + 10));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string s = kS1 + "\r\n";
        sendto(fd, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        close(fd);
    });
    r = RunProgram(args, RunFor(4.0));
    sender.join();
    for (int fd : held) close(fd);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(rx.Drain(), std::vector<std::string>{kS1 + "\r\n"});
    // Said without -G: a feeder sending to -p reaches nothing.
    EXPECT_EQ(r.err, "Listening on port " + std::to_string(base + 10) + " instead of " + std::to_string(base) + "\n");
}

}  // namespace

namespace {

TEST(TcpInput, ConnectThatNeverCompletesIsGivenUp) {
    // A listener that never accepts, its backlog filled by a first client: the
    // program's connect stays pending and is given up after two turns.
    UdpReceiver rx;
    TcpTestServer server([](int, int) {}, 0, false);
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(server.port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to);
    usleep(200000);
    const ProgramResult r = RunProgram(TcpArgs(server.port(), rx), RunFor(7.0));
    close(filler);
    if (r.err.find("Connected\n") != std::string::npos) GTEST_SKIP() << "this kernel completed the connect";
    const size_t wait = r.err.find("Waiting 1 seconds for reconnect\n");
    ASSERT_NE(wait, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Connecting to", wait), std::string::npos) << r.err;
}

TEST(TcpInput, DefaultReconnectWaitIsTenSeconds) {
    UdpReceiver rx;
    TcpTestServer server([](int fd, int) { TcpTestServer::SendAll(fd, kS2 + "\r\n"); });
    const ProgramResult r = RunProgram({"-t", "-h", "127.0.0.1", "-p", std::to_string(server.port()), "-H",
                                        rx.address(), "-G"},
                                       RunFor(4.0));
    EXPECT_NE(r.err.find("Connection closed\nWaiting 10 seconds for reconnect\n"), std::string::npos) << r.err;
}

TEST(SerialProgram, DeadDeviceIsNotReopenedEverySecond) {
    // /dev/null opens but never gives a byte: lost once, then the long wait.
    const ProgramResult r =
        RunProgram({"-r", "-d", "/dev/null", "-s", "4800", "-H", "127.0.0.1:9"}, RunFor(3.0));
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(CountOf(r.err, "Serial device /dev/null lost, reopening\n"), 1u) << r.err;
}

}  // namespace

namespace {

// The datagrams forwarded when the sample comes on standard input, on UDP
// (datagrams of whole lines) or on TCP (one stream), read while the program
// runs: a receive buffer may hold fewer than the sample gives. A network
// run is stopped once `expect` datagrams have arrived, or after 20 s.
std::vector<std::string> ForwardSample(const std::string& mode, size_t expect = 0) {
    const std::string sample = ReadFile(AISB_SAMPLE);
    UdpReceiver rx;
    TcpTestServer server([&](int fd, int index) {
        if (index == 0 && mode == "-t") TcpTestServer::SendAll(fd, sample);
    });
    const int port = mode == "-t" ? server.port() : ClosedUdpPort();
    std::vector<std::string> args = {mode, "-H", rx.address()};
    if (mode != "-i") args.insert(args.end(), {"-h", "127.0.0.1", "-p", std::to_string(port)});
    std::vector<std::string> got;
    std::atomic<bool> ended{false};
    std::thread reader;
    ProgramOptions o = RunFor(30);
    if (mode == "-i") {
        o.input = sample;
        o.keepStdinOpen = false;
    }
    o.started = [&](pid_t pid) {
        reader = std::thread([&, pid] {
            if (mode == "-u" && WaitUntilUdpPortTaken(port)) {
                const UdpSender tx(port);
                std::istringstream lines(sample);
                std::string datagram;
                for (std::string line; std::getline(lines, line); datagram += line + "\n") {
                    if (datagram.size() + line.size() < 1400) continue;
                    tx.Send(datagram);
                    datagram.clear();
                }
                tx.Send(datagram);
            }
            if (mode != "-i") {
                got = rx.Expect(expect, 20000);
                kill(pid, SIGKILL);
            }
            while (!ended)
                for (std::string& d : rx.Drain(50, 200)) got.push_back(std::move(d));
        });
    };
    RunProgram(args, o);
    ended = true;
    reader.join();
    for (std::string& extra : rx.Drain()) got.push_back(std::move(extra));
    return got;
}

// A minimal system without netbase has no /etc/protocols: every input
// forwards the sample as it does with the file.
TEST(NetInputs, SampleIsForwardedWithoutProtocolsFile) {
    HIDDEN_FILE("/etc/protocols");
    ASSERT_EQ(nullptr, getprotobyname("udp")) << "/etc/protocols is still read";
    const std::vector<std::string> expected = ForwardSample("-i");
    ASSERT_GT(expected.size(), 100u) << "standard input forwarded next to nothing";
    EXPECT_TRUE(ForwardSample("-u", expected.size()) == expected) << "UDP input";
    EXPECT_TRUE(ForwardSample("-t", expected.size()) == expected) << "TCP input";
}

// With 1,100 inherited descriptors the input socket lands above what
// select() holds: the run ends at once and names the cause, never waiting
// on a socket the loop cannot watch.
TEST(NetInputs, InputAboveSelectLimitEndsTheRun) {
    const int kInherited = 1100;
    rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_max < static_cast<rlim_t>(kInherited) + 64 && geteuid() != 0)
        GTEST_SKIP() << "the descriptor limit is " << limit.rlim_max << " and may not be raised";
    UdpReceiver rx;
    TcpTestServer server([](int, int) {});
    const std::vector<std::string> cases[] = {
        {"-u", "-h", "127.0.0.1", "-p", std::to_string(ClosedUdpPort()), "-H", rx.address()},
        {"-t", "-h", "127.0.0.1", "-p", std::to_string(server.port()), "-H", rx.address()},
    };
    for (const auto& args : cases) {
        ProgramOptions o = RunFor(10);
        o.inheritedDescriptors = kInherited;
        const ProgramResult r = RunProgram(args, o);
        if (r.status == kNoDescriptorsStatus) GTEST_SKIP() << "the descriptor limit could not be raised";
        EXPECT_EQ(255, r.status) << args[0] << (r.timedOut ? ": still running" : "");
        int fd = -1;
        EXPECT_EQ(1, sscanf(r.err.c_str(), "Input socket descriptor %d ", &fd)) << args[0] << ": " << r.err;
        EXPECT_GE(fd, 3 + kInherited) << args[0];
        EXPECT_EQ(r.err, "Input socket descriptor " + std::to_string(fd) +
                             " is too high for select() (below 1024 only): too many descriptors open\n")
            << args[0];
    }
}

}  // namespace
