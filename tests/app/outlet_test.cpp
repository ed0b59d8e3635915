// The rules of a destination's queue, on a clock the test moves: the
// bound, the age limit, the stall, the no-wait period and the loss reports.
// The kernel is replaced by a link that takes what the test allows.
#include "app/outlet.h"
#include "net/SocketHandler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <string>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

SteadyTime fakeNow{};
SteadyTime FakeSteady() { return fakeNow; }

// Takes `room` datagrams more, then refuses for a full buffer; each call to
// the kernel passes `tick` of the test's time (a drain's waits).
class FakeOutlet : public Outlet {
public:
    FakeOutlet(SocketHandler& h, size_t takes) : Outlet(h), room(takes) {}
    size_t room;
    size_t taken = 0;
    std::vector<std::string> sent;  // what the link took, in order
    milliseconds tick{0};

protected:
    unsigned Transmit(const UdpSocket::Datagram* batch, unsigned count, int& error) override {
        fakeNow += tick;
        const size_t n = std::min<size_t>(count, room);
        room -= n;
        taken += n;
        for (size_t i = 0; i < n; ++i) sent.emplace_back(batch[i].data, batch[i].length);
        error = n < count ? EAGAIN : 0;
        return static_cast<unsigned>(n);
    }
};

constexpr size_t kOpen = std::numeric_limits<size_t>::max();

struct Drained {
    std::vector<std::pair<unsigned, size_t>> stalls;
    std::vector<std::pair<unsigned, uint64_t>> noWaitEnds;
};

// Queues `n` datagrams of `bytes` bytes; returns how many were taken in.
size_t QueueSome(Outlet& o, size_t n, size_t bytes = 60) {
    const std::string text(bytes, 'x');
    sockaddr_in to{};
    size_t in = 0;
    for (size_t i = 0; i < n; ++i) in += o.Queue(to, text.data(), text.size(), fakeNow) ? 1 : 0;
    return in;
}

class OutletRules : public ::testing::Test {
protected:
    void SetUp() override {
        SetClockSource(FakeSteady);
        fakeNow = SteadyTime{} + seconds(1000);
        outlets.push_back(std::make_unique<FakeOutlet>(handler, 0));      // refuses
        outlets.push_back(std::make_unique<FakeOutlet>(handler, kOpen));  // takes everything
    }
    void TearDown() override { SetClockSource(nullptr); }
    FakeOutlet& Slow() { return static_cast<FakeOutlet&>(*outlets[0]); }
    FakeOutlet& Fast() { return static_cast<FakeOutlet&>(*outlets[1]); }
    Drained Drain() {
        Drained d;
        DrainOutlets(
            outlets, [&](unsigned i, size_t n) { d.stalls.push_back({i, n}); },
            [&](unsigned i, uint64_t n) { d.noWaitEnds.push_back({i, n}); });
        return d;
    }

    SocketHandler handler;
    std::vector<std::unique_ptr<Outlet>> outlets;
};

TEST_F(OutletRules, BoundLosesOnlyTheDestinationsOwnDatagrams) {
    struct Case {
        const char* name;
        size_t count, bytes;
        size_t admitted;  // by the refusing destination's queue
    };
    const Case cases[] = {
        {"count bound", Outlet::kQueueDatagrams + 5, 60, Outlet::kQueueDatagrams},
        {"byte bound", 600, 2000, Outlet::kQueueBytes / 2000},
    };
    for (const Case& c : cases) {
        outlets.clear();
        SetUp();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueueSome(Slow(), c.count, c.bytes), c.admitted);
        Slow().TrySend(fakeNow);
        EXPECT_TRUE(Slow().Blocked());
        EXPECT_EQ(Slow().Waiting(), c.admitted);
        EXPECT_EQ(Slow().Lost(), c.count - c.admitted);
        // The other destination gets every one of the same datagrams.
        for (size_t i = 0; i < c.count; i += 64) {
            QueueSome(Fast(), std::min<size_t>(64, c.count - i), c.bytes);
            Fast().TrySend(fakeNow);
        }
        EXPECT_EQ(Fast().taken, c.count);
        EXPECT_EQ(Fast().Lost(), 0u);
        EXPECT_FALSE(Fast().Blocked());
        // Room again: what waited leaves, and the queue takes new ones.
        Slow().room = kOpen;
        Slow().Writable(fakeNow);
        EXPECT_EQ(Slow().taken, c.admitted);
        EXPECT_EQ(QueueSome(Slow(), 1, c.bytes), 1u);
    }
}

TEST_F(OutletRules, WritableWakeThatMovesNothingIsNotArmedAgainAtOnce) {
    QueueSome(Slow(), 3);
    Slow().TrySend(fakeNow);
    const int fd = Slow().WantsWritable();
    EXPECT_GE(fd, 0);
    Slow().Writable(fakeNow);                       // said writable, still refusing
    EXPECT_EQ(Slow().WantsWritable(), -1);   // one turn without it
    EXPECT_EQ(Slow().WantsWritable(), fd);   // then waited on again
    EXPECT_EQ(Fast().WantsWritable(), -1);   // nothing waits
}

// Live, a datagram that has waited in the queue longer than kMaxAge is
// dropped and counted instead of sent, whenever the queue is next touched
// (a writable socket, the next datagram queued, the loop's turn), and a
// fresher one behind it still leaves. Waited for (standard input) keeps
// everything: a file reaches a slow destination whole.
TEST_F(OutletRules, LiveDatagramOlderThanTheLimitIsDroppedForAFresherOne) {
    enum Touch { kWritable, kQueueOneMore, kTurn };
    struct Case {
        const char* name;
        bool live;
        std::vector<int> queuedAtMs;  // each refused when queued
        int touchAtMs;
        Touch touch;
        std::vector<std::string> sent;  // by the queue index; "new" is the one more
        size_t waiting;                 // after the touch
        uint64_t lost;
    };
    const int limit = static_cast<int>(Outlet::kMaxAge.count());
    const Case cases[] = {
        {"fresh leaves", true, {0}, 500, kWritable, {"0"}, 0, 0},
        {"at the limit still leaves", true, {0}, limit, kWritable, {"0"}, 0, 0},
        {"older is dropped, a fresher behind it leaves", true, {0, 600}, limit + 1, kWritable, {"1"}, 0, 1},
        {"all too old", true, {0, 100, 200}, limit + 300, kWritable, {}, 0, 3},
        {"dropped when the next one is queued", true, {0, 600}, limit + 1, kQueueOneMore, {}, 2, 1},
        {"dropped at the loop's turn", true, {0, 600}, limit + 700, kTurn, {}, 0, 2},
        {"waited for: kept whatever its age", false, {0, 600}, 60000, kWritable, {"0", "1"}, 0, 0},
        {"waited for: nothing dropped when queuing", false, {0}, 60000, kQueueOneMore, {}, 2, 0},
    };
    const SteadyTime start = fakeNow;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        outlets.clear();
        SetUp();
        FakeOutlet& o = Slow();
        o.SetLive(c.live);
        sockaddr_in to{};
        for (size_t i = 0; i < c.queuedAtMs.size(); ++i) {
            fakeNow = start + milliseconds(c.queuedAtMs[i]);
            const std::string text = std::to_string(i);
            ASSERT_TRUE(o.Queue(to, text.data(), text.size(), fakeNow));
            o.TrySend(fakeNow);
            ASSERT_TRUE(o.Blocked());
        }
        fakeNow = start + milliseconds(c.touchAtMs);
        o.room = kOpen;
        switch (c.touch) {
            case kWritable:
                o.Writable(fakeNow);
                break;
            case kQueueOneMore:
                EXPECT_TRUE(o.Queue(to, "new", 3, fakeNow));
                break;
            case kTurn:
                EXPECT_EQ(o.DropStale(fakeNow), c.lost);
                break;
        }
        EXPECT_EQ(o.sent, c.sent);
        EXPECT_EQ(o.Waiting(), c.waiting);
        EXPECT_EQ(o.Lost(), c.lost);
        if (c.waiting == 0) {
            EXPECT_FALSE(o.Blocked());
            EXPECT_EQ(o.WantsWritable(), -1) << "nothing left to wait for";
        }
    }
}

// Waiting (standard input): given up after a second without taking
// anything, then not waited for during the no-wait period, whose losses
// are reported when it ends, so the reports add up to what was lost.
TEST_F(OutletRules, StallThenNoWaitPeriodThenWaitedForAgain) {
    Slow().tick = milliseconds(100);
    struct Step {
        int atMs;               // from the start; -1: where the last step left the clock
        size_t queued;          // to each destination
        bool stall;             // the slow one is given up in this drain
        size_t stallDropped;
        bool noWaitEnd;
        uint64_t noWaitDropped;
        uint64_t lostAfter;     // the slow one's total
    };
    const Step steps[] = {
        {0, 64, true, 64, false, 0, 64},           // waited for 1 s, then given up
        {-1, 64, false, 0, false, 0, 128},         // no-wait period: dropped, no wait
        {5000, 10, false, 0, false, 0, 138},
        {11500, 0, false, 0, true, 74, 138},       // the period is over: its count
        {11600, 64, true, 64, false, 0, 202},      // waited for again, and given up again
    };
    const SteadyTime start = fakeNow;
    uint64_t reported = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step at " + std::to_string(s.atMs) + " ms");
        if (s.atMs >= 0) fakeNow = start + milliseconds(s.atMs);
        const SteadyTime before = fakeNow;
        const size_t fastBefore = Fast().taken;
        QueueSome(Slow(), s.queued);
        QueueSome(Fast(), s.queued);
        const auto real = std::chrono::steady_clock::now();
        const Drained d = Drain();
        EXPECT_EQ(Fast().taken - fastBefore, s.queued);
        ASSERT_EQ(d.stalls.size(), s.stall ? 1u : 0u);
        if (s.stall) {
            EXPECT_EQ(d.stalls[0], (std::pair<unsigned, size_t>{0, s.stallDropped}));
            EXPECT_GE(fakeNow - before, Outlet::kStallLimit);
            EXPECT_LT(fakeNow - before, Outlet::kStallLimit + milliseconds(300));
            reported += d.stalls[0].second;
        } else {
            EXPECT_LE(fakeNow - before, milliseconds(100)) << "one try, no wait";
            EXPECT_LT(std::chrono::steady_clock::now() - real, seconds(1));
        }
        ASSERT_EQ(d.noWaitEnds.size(), s.noWaitEnd ? 1u : 0u);
        if (s.noWaitEnd) {
            EXPECT_EQ(d.noWaitEnds[0], (std::pair<unsigned, uint64_t>{0, s.noWaitDropped}));
            reported += d.noWaitEnds[0].second;
        }
        EXPECT_EQ(Slow().Lost(), s.lostAfter);
        EXPECT_EQ(Fast().Lost(), 0u);
    }
    // The input ends in the last no-wait period: it is closed with its count.
    uint64_t dropped = 99;
    EXPECT_TRUE(Slow().NoWaitEnded(fakeNow, true, dropped));
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(reported + dropped, Slow().Lost());
    EXPECT_FALSE(Slow().NoWaitEnded(fakeNow + seconds(60), false, dropped));
}

// Live: the losses of a destination are reported at once, then at most once
// a minute while they go on, each report with the count since the last.
TEST_F(OutletRules, LossesAreReportedAtMostOnceAMinute) {
    QueueSome(Slow(), Outlet::kQueueDatagrams);
    Slow().TrySend(fakeNow);
    struct Step {
        int atS;
        size_t lose;   // datagrams over the bound at that moment
        bool due;
        uint64_t count;
    };
    const Step steps[] = {
        {0, 0, false, 0},  {0, 3, true, 3},    {1, 5, false, 0},  {59, 1, false, 0},
        {60, 0, true, 6},  {61, 0, false, 0},  {200, 0, false, 0}, {201, 2, true, 2},
        {230, 4, false, 0}, {261, 0, true, 4},
    };
    const SteadyTime start = fakeNow;
    for (const Step& s : steps) {
        SCOPED_TRACE("at " + std::to_string(s.atS) + " s");
        fakeNow = start + seconds(s.atS);
        EXPECT_EQ(QueueSome(Slow(), s.lose), 0u);
        uint64_t count = 0;
        EXPECT_EQ(Slow().ReportDue(fakeNow, count), s.due);
        if (s.due) {
            EXPECT_EQ(count, s.count);
        }
        EXPECT_FALSE(Fast().ReportDue(fakeNow, count));
    }
    EXPECT_EQ(Slow().Lost(), 15u);
}

// A stop: what waits counts as lost and every loss not yet reported is
// owed at once, however recent the last report; nothing is sent.
TEST_F(OutletRules, StopOwesWhatWaitsAndWhatWasNotReported) {
    Slow().SetLive(true);
    QueueSome(Slow(), Outlet::kQueueDatagrams);
    Slow().TrySend(fakeNow);
    EXPECT_EQ(QueueSome(Slow(), 3), 0u);  // over the bound
    uint64_t count = 0;
    ASSERT_TRUE(Slow().ReportDue(fakeNow, count));
    EXPECT_EQ(count, 3u);
    fakeNow += seconds(1);
    EXPECT_EQ(QueueSome(Slow(), 2), 0u);
    EXPECT_FALSE(Slow().ReportDue(fakeNow, count)) << "a minute has not passed";

    EXPECT_EQ(Slow().Abandon(), Outlet::kQueueDatagrams);
    ASSERT_TRUE(Slow().Unreported(count));
    EXPECT_EQ(count, 2 + Outlet::kQueueDatagrams);
    EXPECT_EQ(Slow().Lost(), 5 + Outlet::kQueueDatagrams);
    EXPECT_EQ(Slow().Waiting(), 0u);
    EXPECT_EQ(Slow().taken, 0u);
    EXPECT_FALSE(Slow().Unreported(count)) << "owed once";
    EXPECT_FALSE(Fast().Unreported(count)) << "a destination that lost nothing owes nothing";
}

}  // namespace
