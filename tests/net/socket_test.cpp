/*
 * Tests the Socket base class through PlainSocket, a minimal subclass that records each OnOptions
 * call, and a SocketHandler that logs into a RecordingLog. Each test builds its sockets on the
 * fixture's handler and drives one behaviour: uid allocation, Close, close requests, timeouts,
 * address getters, CreateSocket, exception events, flag setters or Detach. It checks return values
 * together with the log entries the socket writes, by text, label, level and errno code. FakeClock
 * pins the time the socket reads, so time differences come out exact, and nettest::Pair supplies
 * real descriptors for Attach.
 */
#include "net/Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/Exception.h"
#include "net/Ipv4Address.h"
#include "net/SocketHandler.h"
#include "hidden_file.h"
#include "net_test_support.h"

namespace {

using nettest::FakeClock;
using nettest::RecordingLog;

// Concrete Socket whose OnOptions records its arguments together with the descriptor attached at
// that moment, so tests can see what CreateSocket passes to the hook and what it holds while
// calling it.
class PlainSocket : public Socket {
public:
    explicit PlainSocket(ISocketHandler& h) : Socket(h) {}
    void OnOptions(int family, int type, int protocol, int s) override {
        optionsCalls.push_back({family, type, protocol, s, GetSocket()});
    }
    struct Options {
        // attached is GetSocket() at call time, kept apart from s; comparing the two shows whether
        // the new descriptor was attached while the hook ran.
        int family, type, protocol, s, attached;
    };
    std::vector<Options> optionsCalls;
};

// The handler logs into log, so entries a socket writes through its handler can be looked up by
// message, label or level.
class SocketBase : public testing::Test {
protected:
    RecordingLog log;
    SocketHandler handler{&log};
};

TEST_F(SocketBase, UidsCountUpAndStayUniqueAcrossThreads) {
    PlainSocket a(handler);
    PlainSocket b(handler);
    // Two sockets made one after the other get consecutive uids: the counter is shared and steps
    // by one.
    EXPECT_EQ(a.UniqueIdentifier() + 1, b.UniqueIdentifier());

    // Sockets made in several threads at once still get distinct uids.
    const int kThreads = 4;
    const int kEach = 500;
    // The outer vector is sized before any thread starts, and each thread captures its own t, so a
    // thread only ever appends to its own inner vector.
    std::vector<std::vector<PlainSocket*>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(new PlainSocket(handler));
        });
    for (std::thread& t : threads) t.join();
    std::set<unsigned long> uids;
    for (auto& list : made)
        for (PlainSocket* s : list) {
            uids.insert(s->UniqueIdentifier());
            delete s;
        }
    // 4 x 500 = 2000 sockets must give 2000 distinct uids; any duplicate handed out by concurrent
    // increments makes the set smaller.
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), uids.size());
}

TEST_F(SocketBase, CloseWithoutDescriptorLogsAndReturnsZero) {
    PlainSocket s(handler);
    // Without a descriptor Close still returns 0, but it writes a warning tagged with this socket.
    EXPECT_EQ(0, s.Close());
    const nettest::LogEntry* e = log.Find("file descriptor invalid", "Socket::Close");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(loglevel_warning, e->level);
    EXPECT_EQ(&s, e->socket);

    nettest::Pair pair;
    s.Attach(pair.mine);
    EXPECT_EQ(0, s.Close());
    EXPECT_FALSE(nettest::IsOpen(pair.mine));
    EXPECT_EQ(-1, s.GetSocket());
    // Once the descriptor is gone, Close takes the no-descriptor path again and logs again, which
    // gives the two Socket::Close entries counted below.
    EXPECT_EQ(0, s.Close());
    EXPECT_EQ(2, log.Count("Socket::Close"));
}

TEST_F(SocketBase, CloseRequestKeepsFirstTimeAndClearsReady) {
    FakeClock clock(1000);
    nettest::Pair pair;
    PlainSocket s(handler);
    s.Attach(pair.mine);
    EXPECT_TRUE(s.Ready());
    // A close request makes Ready false at once, before the descriptor is closed.
    s.SetCloseAndDelete();
    EXPECT_FALSE(s.Ready());  // the descriptor is still open
    FakeClock::now = 1003;
    // The second request at 1003 keeps the first time: TimeSinceClose is 1003 - 1000 = 3, and
    // would be 0 if it were restamped.
    s.SetCloseAndDelete();
    EXPECT_EQ(3, s.TimeSinceClose());
    EXPECT_EQ(3, s.Uptime());
}

TEST_F(SocketBase, TimeoutFiresStrictlyAfterTheLimit) {
    FakeClock clock(100);
    PlainSocket s(handler);
    // No timeout is set yet, so CheckTimeout is false; SetTimeout(5) at time 100 puts the limit at
    // 105.
    EXPECT_FALSE(s.CheckTimeout());
    s.SetTimeout(5);
    EXPECT_TRUE(s.CheckTimeout());
    // At exactly 105 the timeout has not fired; at 106 it has. SetTimeout(0) switches the check
    // off, so even 1000 does not fire.
    EXPECT_FALSE(s.Timeout(105));
    EXPECT_TRUE(s.Timeout(106));
    s.SetTimeout(0);
    EXPECT_FALSE(s.CheckTimeout());
    EXPECT_FALSE(s.Timeout(1000));
}

TEST_F(SocketBase, AddressesWhenNoneIsSet) {
    PlainSocket s(handler);
    // With no remote address the getters return empty strings, zero and null; only
    // GetClientRemoteAddress logs, at error level.
    EXPECT_EQ("", s.GetRemoteAddress());
    EXPECT_EQ("", s.GetRemoteHostname());
    EXPECT_EQ(0u, s.GetRemoteIP4());
    EXPECT_EQ(0, s.GetRemotePort());
    EXPECT_EQ(nullptr, s.GetRemoteSocketAddress());
    EXPECT_EQ(nullptr, s.GetClientRemoteAddress());
    const nettest::LogEntry* e = log.Find("remote address not yet set", "GetClientRemoteAddress");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(loglevel_error, e->level);
    EXPECT_EQ(0, s.GetSockPort());
    EXPECT_EQ("0.0.0.0", s.GetSockAddress());
}

TEST_F(SocketBase, RemoteAndClientAddresses) {
    PlainSocket s(handler);
    Ipv4Address peer(inet_addr("127.0.0.1"), 4000);
    s.SetRemoteAddress(peer);
    EXPECT_EQ("127.0.0.1", s.GetRemoteAddress());
    EXPECT_EQ(4000, s.GetRemotePort());
    EXPECT_EQ(inet_addr("127.0.0.1"), s.GetRemoteIP4());
    EXPECT_EQ("localhost", s.GetRemoteHostname());

    Ipv4Address bad(std::string("no..such"), 1);
    s.SetClientRemoteAddress(bad);
    EXPECT_NE(nullptr, log.Find("remote address not valid", "SetClientRemoteAddress"));
    std::unique_ptr<SocketAddress> copy = s.GetClientRemoteAddress();
    ASSERT_NE(nullptr, copy);  // stored all the same
    EXPECT_EQ("0.0.0.0:1", copy->Convert(true));
}

TEST_F(SocketBase, CreateSocketRunsOptionsOnTheNewDescriptor) {
    PlainSocket s(handler);
    // "tcp" resolves to IPPROTO_TCP and an empty name to protocol 0. Each descriptor is handed to
    // OnOptions while attached and is returned detached, so the test owns both and closes them.
    int tcp = s.CreateSocket(AF_INET, SOCK_STREAM, "tcp");
    ASSERT_GE(tcp, 0);
    int raw = s.CreateSocket(AF_INET, SOCK_DGRAM, "");
    ASSERT_GE(raw, 0);
    ASSERT_EQ(2u, s.optionsCalls.size());
    EXPECT_EQ(IPPROTO_TCP, s.optionsCalls[0].protocol);
    EXPECT_EQ(tcp, s.optionsCalls[0].attached);  // held while the options are set
    EXPECT_EQ(0, s.optionsCalls[1].protocol);
    EXPECT_EQ(-1, s.GetSocket());  // not attached afterwards
    close(tcp);
    close(raw);
}

TEST_F(SocketBase, CreateSocketThrowsOnUnknownProtocol) {
    PlainSocket s(handler);
    try {
        // An unknown name throws an Exception whose text starts with the getprotobyname message,
        // logs a fatal entry under that label and leaves the socket marked for close with no
        // descriptor.
        s.CreateSocket(AF_INET, SOCK_DGRAM, "no-such-protocol");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(0u, e.ToString().find("getprotobyname() failed: ")) << e.ToString();
    }
    EXPECT_TRUE(s.CloseAndDelete());
    const nettest::LogEntry* e = log.FindLabel("getprotobyname");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(loglevel_fatal, e->level);
    EXPECT_EQ(-1, s.GetSocket());
}

// Without /etc/protocols (a minimal root without netbase) the names the
// library opens still give their numbers; any other name still fails.
TEST_F(SocketBase, CreateSocketWithoutProtocolsFile) {
    // After this, getprotobyname("udp") must return null, or the cases below would only exercise
    // the ordinary lookup.
    HIDDEN_FILE("/etc/protocols");
    ASSERT_EQ(nullptr, getprotobyname("udp")) << "/etc/protocols is still read";
    const struct {
        const char* name;
        int type;
        int number;
    } cases[] = {
        {"tcp", SOCK_STREAM, IPPROTO_TCP},
        {"TCP", SOCK_STREAM, IPPROTO_TCP},
        {"udp", SOCK_DGRAM, IPPROTO_UDP},
        {"UDP", SOCK_DGRAM, IPPROTO_UDP},
    };
    PlainSocket s(handler);
    // The upper-case names resolve too, so matching "tcp" and "udp" ignores case.
    for (const auto& c : cases) {
        const int fd = s.CreateSocket(AF_INET, c.type, c.name);
        ASSERT_GE(fd, 0) << c.name;
        int number = -1;
        socklen_t len = sizeof number;
        // SO_PROTOCOL reads back the protocol the kernel gave the socket; OnOptions must have seen
        // the same number.
        EXPECT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &number, &len));
        EXPECT_EQ(c.number, number) << c.name;
        EXPECT_EQ(c.number, s.optionsCalls.back().protocol) << c.name;
        close(fd);
    }
    // Without the file, names other than tcp and udp still throw and log under getprotobyname.
    EXPECT_THROW(s.CreateSocket(AF_INET, SOCK_DGRAM, "udplite"), Exception);
    EXPECT_NE(nullptr, log.FindLabel("getprotobyname"));
}

TEST_F(SocketBase, ExceptionEventLogsPendingErrorAndAsksForClose) {
    nettest::Pair pair;
    PlainSocket s(handler);
    s.Attach(pair.mine);
    // On a healthy descriptor the pending socket error is 0, so the entry's text is strerror(0)
    // with code 0, logged as fatal, and the socket is marked for close.
    s.OnException();
    const nettest::LogEntry* e = log.Find(strerror(0), "exception on select");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, e->code);
    EXPECT_EQ(loglevel_fatal, e->level);
    EXPECT_TRUE(s.CloseAndDelete());
}

TEST_F(SocketBase, BaseGetPortAndNonblockingFailures) {
    PlainSocket s(handler);
    // The base class reports port 0 and logs that only ListenSocket implements GetPort. With no
    // descriptor, both SetNonblocking directions fail with EBADF, each logged under its own fcntl
    // label.
    EXPECT_EQ(0, s.GetPort());
    EXPECT_NE(nullptr, log.Find("GetPort only implemented for ListenSocket", "GetPort"));
    EXPECT_FALSE(s.SetNonblocking(true));
    const nettest::LogEntry* e = log.Find(strerror(EBADF), "fcntl(F_SETFL, O_NONBLOCK)");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(EBADF, e->code);
    EXPECT_FALSE(s.SetNonblocking(false));
    EXPECT_NE(nullptr, log.Find(strerror(EBADF), "fcntl(F_SETFL, 0)"));
}

TEST_F(SocketBase, FlagSettersRaiseTheHandlersChecks) {
    // Probe re-exports the handler's protected Checking* queries, so the test can see which checks
    // each flag setter raises on the handler.
    struct Probe : SocketHandler {
        using SocketHandler::CheckingCallOnConnect;
        using SocketHandler::CheckingClose;
        using SocketHandler::CheckingRetry;
        using SocketHandler::CheckingTimeout;
        using SocketHandler::SocketHandler;
    } probe;
    PlainSocket s(probe);
    s.SetCallOnConnect();
    s.SetRetryClientConnect();
    s.SetTimeout(3);
    s.SetCloseAndDelete();
    EXPECT_TRUE(probe.CheckingCallOnConnect());
    EXPECT_TRUE(probe.CheckingRetry());
    EXPECT_TRUE(probe.CheckingTimeout());
    EXPECT_TRUE(probe.CheckingClose());
    EXPECT_TRUE(s.CallOnConnect());
    EXPECT_TRUE(s.RetryClientConnect());
}

TEST_F(SocketBase, DetachOnlyForAHandlerOwnedSocket) {
    PlainSocket s(handler);
    // Detach is refused until SetDeleteByHandler marks the socket as owned by the handler; after
    // that it succeeds and IsDetach turns true.
    EXPECT_FALSE(s.Detach());  // not handler-owned
    EXPECT_FALSE(s.IsDetach());
    s.SetDeleteByHandler();
    EXPECT_TRUE(s.Detach());
    EXPECT_TRUE(s.IsDetach());
    EXPECT_FALSE(handler.ResolverEnabled());
}

}  // namespace
