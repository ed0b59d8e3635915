/*
 * Drives SocketHandler one select() turn at a time with TraceSocket objects over socketpair ends,
 * so every callback lands in one shared trace whose order the assertions compare. Each test builds
 * a Loop fixture holding a RecordingLog, the trace and a ProbeHandler, which exposes SelectTimeout
 * and can lower MaxCount. Select(0, 0) runs one turn without waiting. A socket passed to Add joins
 * the map only on a later turn, so most tests run one settling turn before acting. Refusals and
 * errors are checked through the log's label, code and level, and FakeClock makes the time-based
 * checks repeatable.
 */
#include "net/SocketHandler.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "net/Exception.h"
#include "net/IMutex.h"
#include "net/Ipv4Address.h"
#include "net_test_support.h"

namespace {

using nettest::FakeClock;
using nettest::Pair;
using nettest::RecordingLog;
using nettest::TraceSocket;
using Trace = std::vector<std::string>;

// Exposes the protected steps of the loop.
class ProbeHandler : public SocketHandler {
public:
    // max defaults to 1024, the same cap LimitsAndLogWithoutSink expects from a plain
    // SocketHandler, so only FullMapKeepsSocketsQueued changes it.
    explicit ProbeHandler(StdLog* log, size_t max = 1024) : SocketHandler(log), m_max(max) {}
    size_t MaxCount() override { return m_max; }
    using SocketHandler::SelectTimeout;

private:
    size_t m_max;
};

class Loop : public testing::Test {
protected:
    // Valid is true only for sockets in the handler's map; a socket still in the add queue counts
    // as not mapped.
    bool Mapped(Socket* s) { return handler.Valid(s); }
    bool Has(const std::string& event) const {
        for (const std::string& t : trace)
            if (t == event) return true;
        return false;
    }
    // Index of an event in the trace, or -1.
    int At(const std::string& event) const {
        for (size_t i = 0; i < trace.size(); ++i)
            if (trace[i] == event) return static_cast<int>(i);
        return -1;
    }

    RecordingLog log;
    Trace trace;
    // Declared last, so it is built after log and trace and destroyed before them: sockets it
    // frees on destruction can still push "freed" to the trace, and it can still report to the
    // log.
    ProbeHandler handler{&log};
};

TEST_F(Loop, TurnRunsEventsThenChecksInOrderAndFreesLast) {
    // Starting at 1000 and later stepping to 1002 puts T two seconds past its 1-second time-out.
    FakeClock clock(1000);
    Pair pr, pc, pt, py, px;
    TraceSocket* r = new TraceSocket(handler, trace, "R", pr.mine);
    TraceSocket* c = new TraceSocket(handler, trace, "C", pc.mine);
    TraceSocket* t = new TraceSocket(handler, trace, "T", pt.mine);
    TraceSocket* y = new TraceSocket(handler, trace, "Y", py.mine);
    TraceSocket* x = new TraceSocket(handler, trace, "X", px.mine);
    for (TraceSocket* s : {r, c, t, y, x}) {
        // The handler owns each socket, which lets X be deleted and freed inside the turn that
        // closes it.
        s->SetDeleteByHandler();
        handler.Add(s);
    }
    // The settling turn only moves the five sockets from the add queue into the map, so it reports
    // nothing ready and fires no callback.
    EXPECT_EQ(0, handler.Select(0, 0));
    EXPECT_TRUE(trace.empty());
    EXPECT_EQ(5u, handler.GetCount());

    // Each socket gets a different pending case: R has data, C a connect callback, T a time-out, Y
    // a client-connect retry and X a close request.
    pr.Poke();
    c->SetCallOnConnect();
    t->SetTimeout(1);
    Ipv4Address target(nettest::Loopback(), 9);
    y->SetClientRemoteAddress(target);
    y->SetRetryClientConnect();
    x->SetCloseAndDelete();
    FakeClock::now = 1002;
    EXPECT_EQ(1, handler.Select(0, 0));

    // Read events come first, then the connect, time-out, retry and close checks in that order,
    // and freeing comes last.
    const Trace expect = {"read R", "connect C", "timeout T", "close Y", "close X", "delete X", "freed X"};
    EXPECT_EQ(expect, trace);
    EXPECT_TRUE(c->IsConnected());
    EXPECT_FALSE(c->CallOnConnect());
    EXPECT_FALSE(t->CheckTimeout());
    // The retried socket left its old entry and waits in the add queue.
    EXPECT_FALSE(Mapped(y));
    // X is gone, while Y is still counted although unmapped, so GetCount includes sockets waiting
    // in the add queue.
    EXPECT_EQ(4u, handler.GetCount());
}

TEST_F(Loop, SocketAddedDuringATurnWaitsForTheNext) {
    Pair pa, pb;
    TraceSocket a(handler, trace, "A", pa.mine);
    TraceSocket b(handler, trace, "B", pb.mine);
    // B is added from inside A's read callback while B already has data; the test expects B to be
    // served only on the next turn.
    a.onRead = [&] { handler.Add(&b); };
    handler.Add(&a);
    pa.Poke();
    pb.Poke();
    handler.Select(0, 0);
    EXPECT_EQ(Trace{"read A"}, trace);
    handler.Select(0, 0);
    EXPECT_EQ((Trace{"read A", "read B"}), trace);
}

// Descriptors of the application's own are waited on in the same select():
// armed for writing they wake the turn (and are seen after the sockets'
// events); not armed, they cost nothing; a turn that times out reports
// nothing ready, and a removed watcher is not called again.
TEST_F(Loop, WatcherDescriptorsShareTheWait) {
    // Arms its own descriptor for writing only while armWrite is set, and reports in Ready whether
    // the handler saw it writable.
    struct Watch : SelectWatcher {
        int fd = -1;
        bool armWrite = false;
        Trace* trace = nullptr;
        void Arm(fd_set&, fd_set& write, int& maxfd) override {
            if (!armWrite) return;
            FD_SET(fd, &write);
            if (fd > maxfd) maxfd = fd;
        }
        void Ready(const fd_set&, const fd_set& write) override {
            trace->push_back(FD_ISSET(fd, &write) ? "watch writable" : "watch idle");
        }
    };
    Pair pa, own;
    TraceSocket a(handler, trace, "A", pa.mine);
    handler.Add(&a);
    handler.Select(0, 0);
    Watch w;
    w.fd = own.mine;  // a fresh socket: writable at once
    w.trace = &trace;
    handler.SetWatcher(&w);
    struct Step {
        bool armWrite, poke;
        Trace expected;
    };
    // The rows cover an unarmed watcher with no wait, an armed watcher seen after A's read, an
    // armed watcher alone waking the turn, and A's read with the watcher idle.
    const Step steps[] = {
        {false, false, {"watch idle"}},
        {true, true, {"read A", "watch writable"}},
        {true, false, {"watch writable"}},
        {false, true, {"read A", "watch idle"}},
    };
    for (const Step& s : steps) {
        trace.clear();
        w.armWrite = s.armWrite;
        if (s.poke) pa.Poke();
        const auto start = std::chrono::steady_clock::now();
        handler.Select(s.armWrite || s.poke ? 5 : 0, 0);  // a ready descriptor ends the wait at once
        // Two seconds is far below the 5-second wait, so the bound shows that a ready descriptor
        // cut the wait short, while leaving room for a loaded machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(s.expected, trace);
    }
    handler.SetWatcher(nullptr);
    trace.clear();
    handler.Select(0, 0);
    // Once the watcher is removed, a turn calls neither Arm nor Ready on it.
    EXPECT_TRUE(trace.empty());
    close(own.mine);
}

// A watcher that arms a descriptor already closed: select() fails with
// EBADF before it waits. The handler takes the number out, tells the
// watcher and waits without it, so the turn neither prints nor spins; a
// watcher that keeps the default and arms it again is mended every turn.
TEST_F(Loop, ClosedWatcherDescriptorIsDroppedAndTold) {
    struct Watch : SelectWatcher {
        // Raises maxfd to cover both numbers even when neither is armed.
        int good = -1;     // armed for writing while `writeGood`
        int bad = -1;      // armed for reading while `armBad`
        bool writeGood = false;
        bool armBad = true;
        bool forgetWhenTold = false;
        std::vector<int> told;
        Trace* trace = nullptr;
        void Arm(fd_set& read, fd_set& write, int& maxfd) override {
            if (writeGood) FD_SET(good, &write);
            if (armBad) FD_SET(bad, &read);
            maxfd = std::max(maxfd, std::max(good, bad));
        }
        void Ready(const fd_set&, const fd_set& write) override {
            trace->push_back(FD_ISSET(good, &write) ? "watch writable" : "watch idle");
        }
        void BadDescriptor(int fd) override {
            told.push_back(fd);
            if (forgetWhenTold) armBad = false;
        }
    };
    struct DefaultWatch : Watch {
        // Hands the report to the base class, so armBad stays true and the closed number is armed
        // again every turn; the handler is still expected to drop it each time.
        void BadDescriptor(int fd) override { SelectWatcher::BadDescriptor(fd); }
    };
    Pair pa, own;
    TraceSocket a(handler, trace, "A", pa.mine);
    handler.Add(&a);
    handler.Select(0, 0);
    // Capture first: capturing opens descriptors, which would take the
    // number closed below.
    testing::internal::CaptureStdout();
    // dup takes the lowest free number, and closing it at once leaves a number that select()
    // rejects with EBADF.
    const int closed = dup(own.mine);
    close(closed);
    struct Step {
        bool useDefault, forget, writeGood, poke;
        std::vector<int> told;  // over the watcher's life
        Trace expected;
        bool waits;             // nothing ready: the turn waits out its time
    };
    // Rows one and two use the recording watcher: it is told of the closed number once, then stops
    // arming it and so is not told again. Rows three and four use the default watcher, which
    // records nothing, yet the turn still sees the writable descriptor or waits its full time.
    const Step steps[] = {
        {false, true, true, true, {closed}, {"read A", "watch writable"}, false},
        {false, true, false, false, {closed}, {"watch idle"}, true},  // not armed again
        {true, false, true, false, {}, {"watch writable"}, false},
        {true, false, false, false, {}, {"watch idle"}, true},  // dropped again, still a wait
    };
    // Two watchers keep separate told lists; the recording one accumulates across its two rows,
    // which is why its second row still expects one entry.
    Watch told;
    DefaultWatch quiet;
    for (const Step& s : steps) {
        Watch& w = s.useDefault ? static_cast<Watch&>(quiet) : told;
        w.good = own.mine;
        w.bad = closed;
        w.trace = &trace;
        w.forgetWhenTold = s.forget;
        w.writeGood = s.writeGood;
        handler.SetWatcher(&w);
        trace.clear();
        if (s.poke) pa.Poke();
        const auto start = std::chrono::steady_clock::now();
        // 200000 microseconds is 200 ms, and the 150 ms threshold separates a turn that waited out
        // its time from one that returned at once.
        EXPECT_NE(-1, handler.Select(0, 200000));
        const auto took = std::chrono::steady_clock::now() - start;
        if (s.waits) {
            EXPECT_GE(took, std::chrono::milliseconds(150));
        } else {
            EXPECT_LT(took, std::chrono::milliseconds(150));
        }
        EXPECT_EQ(s.expected, trace);
        EXPECT_EQ(s.told, w.told);
    }
    handler.SetWatcher(nullptr);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(0, log.Count("Select"));  // the sockets' sets were never touched
    close(own.mine);
}

// A signal during the wait (a stop) ends it as a time-out does: nothing is
// printed, the watcher hears of an idle turn, and the caller regains
// control at once.
TEST_F(Loop, SignalEndsTheWaitLikeATimeOut) {
    struct Watch : SelectWatcher {
        Trace* trace = nullptr;
        // Arms nothing, so any bit Ready might see could only come from the handler.
        void Arm(fd_set&, fd_set&, int&) override {}
        void Ready(const fd_set& read, const fd_set& write) override {
            bool any = false;
            // Scans every bit of both sets to tell an idle turn from one that marked anything.
            for (int fd = 0; fd < FD_SETSIZE; ++fd) any = any || FD_ISSET(fd, &read) || FD_ISSET(fd, &write);
            trace->push_back(any ? "watch ready" : "watch idle");
        }
    } w;
    w.trace = &trace;
    Pair pa;
    TraceSocket a(handler, trace, "A", pa.mine);
    handler.Add(&a);
    handler.Select(0, 0);
    handler.SetWatcher(&w);
    struct sigaction on {}, old {};
    // An empty handler: the signal exists only to interrupt select(). The lambda captures nothing,
    // so it converts to the plain function pointer that sa_handler takes.
    on.sa_handler = [](int) {};
    sigemptyset(&on.sa_mask);
    on.sa_flags = 0;  // no SA_RESTART: as a program that stops on a signal
    ASSERT_EQ(0, sigaction(SIGUSR1, &on, &old));
    // pthread_kill aims at the thread blocked in select(); a signal sent to the whole process
    // could be taken by the poker thread instead.
    const pthread_t self = pthread_self();
    testing::internal::CaptureStdout();
    std::atomic<bool> returned{false};
    // Again and again until the wait has ended: one sent before the wait
    // began would be missed on a loaded machine.
    std::thread poker([self, &returned] {
        while (!returned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!returned) pthread_kill(self, SIGUSR1);
        }
    });
    trace.clear();
    const auto start = std::chrono::steady_clock::now();
    const int n = handler.Select(10, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Set before the join so the poker loop ends and sends nothing after the handler is restored.
    returned = true;
    poker.join();
    sigaction(SIGUSR1, &old, nullptr);
    handler.SetWatcher(nullptr);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    // Zero ready descriptors, the same result as a time-out, and far sooner than the 10-second
    // wait.
    EXPECT_EQ(0, n);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(Trace{"watch idle"}, trace);
}

TEST_F(Loop, SelectTimeoutFollowsPendingChecks) {
    struct Case {
        bool connect, detach, timeout, retry, close;
        bool bounded;
        long usec;
    } cases[] = {
        {false, false, false, false, false, false, 0}, {false, false, false, false, true, true, 200000},
        {true, true, false, false, false, true, 10000}, {true, false, false, false, false, true, 200000},
        {false, true, false, false, false, true, 10000}, {false, false, true, false, false, true, 200000},
        {false, false, false, true, false, true, 200000},
    };
    for (const Case& c : cases) {
        ProbeHandler h(nullptr);
        h.SetCallOnConnect(c.connect);
        h.SetDetach(c.detach);
        h.SetTimeout(c.timeout);
        h.SetRetry(c.retry);
        h.SetClose(c.close);
        long usec = -1;
        EXPECT_EQ(c.bounded, h.SelectTimeout(usec));
        if (c.bounded) {
            EXPECT_EQ(c.usec, usec);
        }
    }
}

// The time-out check is expected to run at most once per library-clock second, however many turns
// pass in that second.
TEST_F(Loop, TimeoutCheckRunsOncePerSecond) {
    FakeClock clock(1000);
    Pair p;
    TraceSocket s(handler, trace, "S", p.mine);
    int fired = 0;
    // Re-armed already expired, so every check that runs fires it.
    auto rearm = [&] {
        // The 1-second time-out is set at now minus 10 (990 when now is 1000), so it has already
        // expired when the clock is put back.
        time_t now = FakeClock::now;
        FakeClock::now = now - 10;
        s.SetTimeout(1);
        FakeClock::now = now;
    };
    s.onTimeout = [&] {
        ++fired;
        rearm();
    };
    rearm();
    handler.Add(&s);
    // Twenty turns within second 1000 fire the time-out once, even though the callback re-arms it
    // already expired.
    for (int i = 0; i < 20; ++i) handler.Select(0, 0);
    EXPECT_EQ(1, fired);
    // Moving one second on allows exactly one more check, so the count reaches 2.
    FakeClock::now = 1001;
    for (int i = 0; i < 20; ++i) handler.Select(0, 0);
    EXPECT_EQ(2, fired);
}

TEST_F(Loop, InvalidDescriptorIsRefused) {
    // Without a descriptor the socket keeps -1, which Add refuses with a warning whose code is -1.
    // Being handler-owned, it is deleted and freed without any close.
    TraceSocket* s = new TraceSocket(handler, trace, "S");
    s->SetDeleteByHandler();
    handler.Add(s);
    handler.Select(0, 0);
    const nettest::LogEntry* e = log.Find("Invalid socket", "Add");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(-1, e->code);
    EXPECT_EQ(loglevel_warning, e->level);
    EXPECT_EQ((Trace{"delete S", "freed S"}), trace);
    EXPECT_EQ(0u, handler.GetCount());
}

TEST_F(Loop, SameSocketTwiceIsMappedOnce) {
    Pair p;
    TraceSocket s(handler, trace, "S", p.mine);
    handler.Add(&s);
    handler.Select(0, 0);
    // A second Add of an already-mapped socket is logged as an error with the descriptor as code,
    // and leaves the map and the trace untouched.
    handler.Add(&s);
    handler.Select(0, 0);
    const nettest::LogEntry* e = log.Find("Attempt to add socket already in controlled queue (same uid)", "Add");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(p.mine, e->code);
    EXPECT_EQ(loglevel_error, e->level);
    EXPECT_TRUE(Mapped(&s));
    EXPECT_EQ(1u, handler.GetCount());
    EXPECT_TRUE(trace.empty());
}

// Two sockets claiming one descriptor number: the older one never closes
// the number that the newer one holds, and both are freed.
TEST_F(Loop, OlderSocketOnATakenDescriptorIsRefused) {
    Pair p;
    // Both sockets claim one descriptor; the newer one is mapped first, so the older one arrives
    // second.
    TraceSocket* older = new TraceSocket(handler, trace, "old", p.mine);
    TraceSocket* newer = new TraceSocket(handler, trace, "new", p.mine);
    older->SetDeleteByHandler();
    newer->SetDeleteByHandler();
    handler.Add(newer);
    handler.Select(0, 0);
    handler.Add(older);
    handler.Select(0, 0);
    const nettest::LogEntry* e = log.Find("Attempt to add socket already in controlled queue (older uid)", "Add");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(loglevel_fatal, e->level);
    // Only the older socket is deleted and freed, with no close, so the descriptor stays open and
    // keeps serving the newer socket.
    EXPECT_EQ((Trace{"delete old", "freed old"}), trace);
    EXPECT_TRUE(nettest::IsOpen(p.mine));
    EXPECT_TRUE(Mapped(newer));
    p.Poke();
    handler.Select(0, 0);
    EXPECT_TRUE(Has("read new"));
}

TEST_F(Loop, NewerSocketReplacesTheOlderOne) {
    Pair p;
    TraceSocket* older = new TraceSocket(handler, trace, "old", p.mine);
    TraceSocket* newer = new TraceSocket(handler, trace, "new", p.mine);
    older->SetDeleteByHandler();
    newer->SetDeleteByHandler();
    // Here the older socket is mapped first and the newer one arrives later with data pending.
    handler.Add(older);
    handler.Select(0, 0);
    handler.Add(newer);
    p.Poke();
    handler.Select(0, 0);
    const nettest::LogEntry* e = log.Find("Replacing socket already in controlled queue (newer uid)", "Add");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(loglevel_warning, e->level);
    // The older socket gets OnDelete before the newer one's read in the same turn, but is freed
    // only after the events, and it never closes the shared descriptor.
    EXPECT_EQ((Trace{"delete old", "read new", "freed old"}), trace);
    EXPECT_TRUE(nettest::IsOpen(p.mine));
    EXPECT_TRUE(Mapped(newer));
    EXPECT_EQ(1u, handler.GetCount());
}

TEST_F(Loop, SocketAddedWithCloseRequestIsClosedAndDropped) {
    Pair p;
    TraceSocket* s = new TraceSocket(handler, trace, "S", p.mine);
    s->SetDeleteByHandler();
    // Already marked for closing when added: the handler warns with the descriptor as code.
    s->SetCloseAndDelete();
    handler.Add(s);
    handler.Select(0, 0);
    const nettest::LogEntry* e = log.Find("Added socket with SetCloseAndDelete() true", "Add");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(p.mine, e->code);
    EXPECT_EQ(loglevel_warning, e->level);
    // In this case OnDelete runs before Close, and the socket is freed last with its descriptor
    // closed.
    EXPECT_LT(At("delete S"), At("close S"));
    EXPECT_EQ("freed S", trace.back());
    EXPECT_FALSE(nettest::IsOpen(p.mine));
    EXPECT_EQ(0u, handler.GetCount());
}

TEST_F(Loop, DescriptorBeyondTheSetsIsRefusedAndClosed) {
    Pair p;
    // dup2 places the descriptor beyond FD_SETSIZE, which fd_set cannot hold; the test is skipped
    // where the process limit forbids that number.
    int big = dup2(p.mine, FD_SETSIZE + 100);
    if (big == -1) GTEST_SKIP() << "descriptor limit too low";
    close(p.mine);
    TraceSocket* s = new TraceSocket(handler, trace, "S", big);
    s->SetDeleteByHandler();
    handler.Add(s);
    handler.Select(0, 0);
    const nettest::LogEntry* e = log.Find("descriptor too large for select()", "Add");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(big, e->code);
    EXPECT_FALSE(nettest::IsOpen(big));
    // Unlike a close request, a descriptor too large for select() is closed before OnDelete.
    EXPECT_EQ((Trace{"close S", "delete S", "freed S"}), trace);
    EXPECT_EQ(0u, handler.GetCount());
}

TEST_F(Loop, FullMapKeepsSocketsQueued) {
    ProbeHandler small(&log, 2);
    Pair p1, p2, p3;
    TraceSocket a(small, trace, "A", p1.mine);
    TraceSocket b(small, trace, "B", p2.mine);
    TraceSocket c(small, trace, "C", p3.mine);
    for (TraceSocket* s : {&a, &b, &c}) small.Add(s);
    small.Select(0, 0);
    small.Select(0, 0);
    // Each of the two turns logs "socket limit reached" once, with the cap 2 as code and no
    // socket, while C stays queued and still counted.
    EXPECT_EQ(2, log.Count("Select"));
    const nettest::LogEntry* e = log.Find("socket limit reached", "Select");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(2, e->code);
    EXPECT_EQ(nullptr, e->socket);
    EXPECT_FALSE(small.Valid(&c));
    EXPECT_EQ(3u, small.GetCount());

    a.SetCloseAndDelete();
    small.Select(0, 0);  // A goes at the end of this turn
    small.Select(0, 0);  // C joins at the start of this one
    EXPECT_TRUE(small.Valid(&c));
    EXPECT_FALSE(small.Valid(&a));
}

TEST_F(Loop, DescriptorClosedBehindTheHandlersBack) {
    Pair bad, stale, other, good;
    TraceSocket* b = new TraceSocket(handler, trace, "bad", bad.mine);
    TraceSocket* s = new TraceSocket(handler, trace, "stale", stale.mine);
    TraceSocket g(handler, trace, "good", good.mine);
    b->SetDeleteByHandler();
    s->SetDeleteByHandler();
    handler.Add(b);
    handler.Add(s);
    handler.Add(&g);
    handler.Select(0, 0);

    // Capture first: capturing opens descriptors, which would reuse the
    // numbers closed below.
    testing::internal::CaptureStdout();
    close(bad.mine);
    // Moves the socket to another descriptor while its map entry stays under the old number, which
    // is then closed.
    s->Attach(other.mine);  // its map key no longer matches its descriptor
    close(stale.mine);
    int n = handler.Select(0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    // The turn returns -1 and prints one line with the errno and its text.
    EXPECT_EQ(-1, n);
    EXPECT_EQ(std::string("error on select(): 9 ") + strerror(EBADF) + "\n", out);

    // The closed descriptor and the mismatched map key produce separate entries, each carrying the
    // dead number as code.
    const nettest::LogEntry* e2 = log.Find("Bad fd in fd_set (2)", "Select");
    ASSERT_NE(nullptr, e2) << log.Dump();
    EXPECT_EQ(bad.mine, e2->code);
    EXPECT_EQ(loglevel_error, e2->level);
    const nettest::LogEntry* e3 = log.Find("Bad fd in fd_set (3)", "Select");
    ASSERT_NE(nullptr, e3);
    EXPECT_EQ(stale.mine, e3->code);
    EXPECT_TRUE(Has("delete bad"));
    EXPECT_TRUE(Has("freed bad"));
    EXPECT_TRUE(Has("freed stale"));
    // Freeing the stale socket closes the descriptor it actually held, not its old map key.
    EXPECT_FALSE(nettest::IsOpen(other.mine));  // the stale socket's own descriptor
    EXPECT_EQ(0, log.Count("close"));  // nobody closed a dead descriptor number

    // The sets are clean again: the survivor still gets its events.
    trace.clear();
    good.Poke();
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, handler.Select(0, 0));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ(Trace{"read good"}, trace);
}

TEST_F(Loop, BadTimeValueThrows) {
    try {
        // A negative seconds value is expected to throw Exception with the text below and to log a
        // fatal entry coded EINVAL.
        handler.Select(-1, 0);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ("select(n): n is negative. Or struct timeval contains bad time values (<0).", e.ToString());
    }
    const nettest::LogEntry* e = log.FindLabel("SocketHandler::Select");
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(EINVAL, e->code);
    EXPECT_EQ(loglevel_fatal, e->level);
}

// A socket that is dropped but still open (lost, or closed by itself and kept
// mapped) leaves no bits behind: select() neither reports it nor fails.
TEST_F(Loop, DroppedSocketLeavesNoBits) {
    Pair lost;
    TraceSocket s(handler, trace, "lost", lost.mine);
    handler.Add(&s);
    handler.Select(0, 0);
    // A lost socket marked for closing is dropped without Close, so its descriptor stays open, but
    // a poke on it must not be reported afterwards.
    s.SetLost();
    s.SetCloseAndDelete();
    handler.Select(0, 0);
    EXPECT_TRUE(Has("delete lost"));
    EXPECT_FALSE(Has("close lost"));  // the descriptor is left to the socket
    EXPECT_TRUE(nettest::IsOpen(lost.mine));
    lost.Poke();
    EXPECT_EQ(0, handler.Select(0, 0));
    EXPECT_FALSE(Has("read lost"));

    Pair self;
    TraceSocket t(handler, trace, "self", self.mine);
    handler.Add(&t);
    handler.Select(0, 0);
    // A socket that closes itself while still mapped must not leave a bit that makes the next
    // select() fail or print.
    t.Close();
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, handler.Select(0, 0));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST_F(Loop, ApplicationSocketDeletedWhileRegistered) {
    Pair p, q;
    // Application-owned sockets: the handler never frees these, the unique_ptrs do.
    auto mapped = std::make_unique<TraceSocket>(handler, trace, "M", p.mine);
    auto queued = std::make_unique<TraceSocket>(handler, trace, "Q", q.mine);
    handler.Add(mapped.get());
    handler.Select(0, 0);
    handler.Add(queued.get());
    mapped.reset();
    queued.reset();
    // Each destructor triggers one Remove entry: -1 for the mapped socket and -2 for the queued
    // one, and afterwards neither is held anywhere.
    ASSERT_EQ(2, log.Count("Remove"));
    EXPECT_EQ(-1, log.entries[0].code);
    EXPECT_EQ(-2, log.entries[1].code);
    EXPECT_EQ("Socket destructor called while still in use", log.entries[0].text);
    EXPECT_EQ(loglevel_warning, log.entries[0].level);
    EXPECT_TRUE(handler.AllSockets().empty());
    EXPECT_EQ(0u, handler.GetCount());
    // A turn after both deletions must not touch either freed socket.
    handler.Select(0, 0);  // nothing left to touch
}

// Callbacks that delete other application sockets, or themselves, in the
// middle of a walk must not break the walk.
TEST_F(Loop, CallbacksMayDeleteSocketsDuringTheWalk) {
    Pair pa, pb, pc;
    TraceSocket* a = new TraceSocket(handler, trace, "A", pa.mine);
    TraceSocket* b = new TraceSocket(handler, trace, "B", pb.mine);
    TraceSocket* c = new TraceSocket(handler, trace, "C", pc.mine);
    // A's read deletes B while B still has data pending, and C deletes itself from OnDelete, both
    // in the middle of the turn's walk.
    a->onRead = [&] { delete b; };
    c->onDelete = [&] { delete c; };
    for (TraceSocket* s : {a, b, c}) handler.Add(s);
    handler.Select(0, 0);
    pa.Poke();
    pb.Poke();
    c->SetCloseAndDelete();
    handler.Select(0, 0);
    EXPECT_TRUE(Has("read A"));
    EXPECT_TRUE(Has("freed B"));
    EXPECT_FALSE(Has("read B"));
    EXPECT_TRUE(Has("freed C"));
    // Only A remains; it is not handler-owned, so the test deletes it.
    EXPECT_EQ(1u, handler.GetCount());
    delete a;
}

TEST_F(Loop, OwnedSocketsAreFreedWithTheHandler) {
    Pair p1, p2;
    {
        // When this handler goes out of scope it closes the mapped socket and frees both owned
        // sockets, the queued one included, with no Remove warnings.
        SocketHandler h(&log);
        TraceSocket* mapped = new TraceSocket(h, trace, "mapped", p1.mine);
        TraceSocket* queued = new TraceSocket(h, trace, "queued", p2.mine);
        mapped->SetDeleteByHandler();
        queued->SetDeleteByHandler();
        h.Add(mapped);
        h.Select(0, 0);
        h.Add(queued);
    }
    EXPECT_TRUE(Has("close mapped"));
    EXPECT_TRUE(Has("freed mapped"));
    EXPECT_TRUE(Has("freed queued"));
    EXPECT_FALSE(nettest::IsOpen(p1.mine));
    EXPECT_EQ(0, log.Count("Remove"));
}

TEST_F(Loop, ReleaseWakesTheWait) {
    // Release before EnableRelease does nothing.
    handler.Release();  // nothing to wake yet
    handler.EnableRelease();
    handler.EnableRelease();
    // Enabling twice adds a single internal socket, so the count is 1.
    EXPECT_EQ(1u, handler.GetCount());
    handler.Release();
    auto t0 = std::chrono::steady_clock::now();
    // The pending Release makes a 5-second wait return one ready descriptor at once, logging
    // nothing.
    EXPECT_EQ(1, handler.Select(5, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(log.entries.empty());
}

// Counts Lock and Unlock calls without locking anything; the counters are mutable because both
// methods are const.
class CountingMutex : public IMutex {
public:
    int Lock() const override {
        ++locks;
        return 0;
    }
    int Unlock() const override {
        ++unlocks;
        return 0;
    }
    mutable int locks = 0;
    mutable int unlocks = 0;
};

TEST_F(Loop, MutexIsHeldExceptInsideSelect) {
    CountingMutex m;
    {
        SocketHandler h(m, &log);
        // The handler locks the mutex once when constructed.
        EXPECT_EQ(1, m.locks);
        EXPECT_EQ(&m, &h.GetMutex());
        h.Select(0, 0);
        // One turn unlocks around select() and locks again afterwards, giving 2 locks against 1
        // unlock.
        EXPECT_EQ(2, m.locks);
        EXPECT_EQ(1, m.unlocks);
        EXPECT_THROW(h.ParentHandler(), Exception);
        EXPECT_EQ(&h, &h.GetEffectiveHandler());

        // A child built with a parent hands out the parent as its effective handler.
        SocketHandler child(m, h, &log);
        EXPECT_TRUE(child.ParentHandlerIsValid());
        EXPECT_EQ(&h, &child.GetEffectiveHandler());
        EXPECT_EQ(&h, &child.ParentHandler());
    }
    // By the end of the scope every lock has been matched by an unlock.
    EXPECT_EQ(m.locks, m.unlocks);

    // The fixture's handler has no mutex, so GetMutex and GetRandomHandler both throw.
    EXPECT_THROW(handler.GetMutex(), Exception);
    EXPECT_FALSE(handler.IsThreaded());
    try {
        handler.GetRandomHandler();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ("SocketHandler is not multithreaded", e.ToString());
    }
    // Create(nullptr) returns a new handler with no parent, owned here by the unique_ptr.
    std::unique_ptr<ISocketHandler> made(handler.Create(nullptr));
    EXPECT_FALSE(made->ParentHandlerIsValid());
}

TEST_F(Loop, LimitsAndLogWithoutSink) {
    EXPECT_EQ(1024u, handler.MaxCount());
    EXPECT_EQ(8192u, handler.MaxTcpLineSize());
    SocketHandler silent(nullptr);
    // With no log sink, LogError is dropped; registering a sink afterwards makes only the second
    // call land in the log.
    silent.LogError(nullptr, "x", 1, "y", loglevel_fatal);  // dropped
    silent.RegStdLog(&log);
    silent.LogError(nullptr, "x", 1, "y", loglevel_fatal);
    EXPECT_EQ(1u, log.entries.size());
    EXPECT_EQ(1024u, silent.MaxCount());
}

}  // namespace
