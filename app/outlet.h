#pragma once
// One destination's way out: a UDP socket of its own (broadcast allowed)
// and the datagrams that wait for it, in order. Each destination has its
// own socket and queue because the kernel charges a socket's send buffer
// with every datagram still queued on the link: behind one shared socket,
// or one shared wait, a slow destination held the fast ones to its pace.
//
// A datagram the kernel refuses for a full send buffer waits in the queue
// and is sent again when the socket has room. The queue is bounded
// (kQueueDatagrams, kQueueBytes: a cap on memory, a few seconds of a busy
// feed); a datagram that would pass the bound is lost, counted, and costs
// no other destination anything. Two ways of draining it:
//  - at its own pace (live inputs, SetLive(true)): the caller's loop waits
//    until the socket is writable (WantsWritable) and then calls Writable;
//    nothing ever waits for the socket. A datagram that has waited in the
//    queue longer than kMaxAge is dropped and counted instead of sent, so
//    a slow destination gets the freshest datagrams its link can carry;
//  - waited for (standard input, DrainOutlets): the input waits until
//    everything has left, but a destination that takes nothing for
//    kStallLimit loses what waits for it (GiveUp) and for kNoWaitPeriod
//    after that is sent only what its socket takes at once (MayWait).
//    Nothing is dropped for its age: a file reaches a slow destination
//    whole.
// Times are the caller's (`now`, from app/clock.h), read once per batch or
// loop turn, not per datagram. Main thread only.

#include "app/clock.h"
#include "net/UdpSocket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SocketHandler;

class Outlet {
public:
    static constexpr std::chrono::milliseconds kStallLimit{1000};
    static constexpr std::chrono::seconds kNoWaitPeriod{10};
    static constexpr size_t kQueueDatagrams = 8192;
    static constexpr size_t kQueueBytes = size_t(1) << 20;
    // Live: the longest a datagram waits in the queue. The kernel's send
    // buffer holds a few hundred more behind it (some 0.2 s behind 1 Mbit/s,
    // 2 s behind 100 kbit/s), so what arrives is at most that much older.
    static constexpr std::chrono::milliseconds kMaxAge{1000};
    // Losses are reported at most this often (ReportDue).
    static constexpr std::chrono::seconds kReportEvery{60};
    // Datagrams per system call (sendmmsg): TrySend hands them to the
    // kernel this many at a time, and the forwarder's send batch lets a
    // destination's datagrams leave once this many wait.
    static constexpr unsigned kSendBatch = UdpSocket::kSendChunk;

    // Makes the socket, with SO_BROADCAST set. Throws std::system_error
    // (the errno) when no descriptor can be had. Waited for until SetLive.
    explicit Outlet(SocketHandler& handler);
    virtual ~Outlet() = default;
    Outlet(const Outlet&) = delete;
    Outlet& operator=(const Outlet&) = delete;

    void SetLive(bool live) { live_ = live; }

    // Copies one datagram for `to` behind those waiting, queued at `now`;
    // live, what has waited longer than kMaxAge by then is dropped first
    // (DropStale). False when the bound leaves no room: the datagram is
    // lost (counted in Lost).
    bool Queue(const sockaddr_in& to, const char* data, size_t length, SteadyTime now);
    size_t Waiting() const { return items_.size() - first_; }
    size_t WaitingBytes() const { return Waiting() == 0 ? 0 : bytes_.size() - items_[first_].offset; }

    // Sends what waits, in order, without blocking; live, what has waited
    // longer than kMaxAge by `now` is dropped first. A datagram refused for
    // a reason of its own (too long, not allowed) is lost alone (counted in
    // Lost) and the rest go on. True when something left. After it,
    // Blocked() tells whether the kernel refused for a full buffer; it
    // stays so until what waits has left or been dropped.
    bool TrySend(SteadyTime now);
    bool Blocked() const { return blocked_; }

    // Live: drops from the front what has waited longer than kMaxAge by
    // `now`, counted in Lost; returns how many. Waited for: nothing.
    size_t DropStale(SteadyTime now);
    // Live: the descriptor to wait on for writing, or -1 when nothing need
    // be waited for (nothing waits, or the last try was not refused). After
    // a wake-up that moved nothing, -1 once, so a socket said to be
    // writable yet refusing cannot spin the loop.
    int WantsWritable();
    // Live: the socket was reported writable at `now`: sends what it takes
    // (TrySend).
    void Writable(SteadyTime now);
    // A stop: drops what waits, counted in Lost; returns how many.
    size_t Abandon();

    // Waited for: whether what still waits after TrySend may be waited for
    // at `now`; false in the no-wait period after a stall, and then it is
    // dropped (counted in NoWaitLost).
    bool MayWait(SteadyTime now);
    // What a caller about to wait reads the socket from.
    int Descriptor() const { return socket_.GetSocket(); }
    // Called by the drain loop: the stall clock counts from `now`, when a
    // wait starts and whenever the socket took something.
    void CountStallFrom(SteadyTime now) { waitingSince_ = now; }
    bool Stalled(SteadyTime now) const { return now - waitingSince_ >= kStallLimit; }
    // Drops what waits, counts it lost and starts the no-wait period;
    // returns how many were dropped.
    size_t GiveUp(SteadyTime now);
    // True once when a no-wait period has ended by `now` (or at once with
    // `force`, which ends it), with what MayWait dropped in it.
    bool NoWaitEnded(SteadyTime now, bool force, uint64_t& dropped);
    bool InNoWait() const { return inNoWait_; }

    // Datagrams lost to this destination so far: over the bound, refused,
    // too old, given up on, dropped in a no-wait period, abandoned.
    uint64_t Lost() const { return lost_; }
    // True when losses not yet reported stand and the last report is at
    // least kReportEvery old (the first comes at once); `count` is what
    // was lost since the last report. Marks them reported.
    bool ReportDue(SteadyTime now, uint64_t& count);
    // The same whenever losses not yet reported stand (a last report).
    bool Unreported(uint64_t& count);

protected:
    // Hands a batch to the kernel: SendBatch's contract. Tests replace it.
    virtual unsigned Transmit(const UdpSocket::Datagram* batch, unsigned count, int& error);

private:
    struct Item {
        sockaddr_in to;
        size_t offset;
        size_t length;
        SteadyTime queued;
    };
    void dropWaiting();
    // Frees the queue when it is empty, and its front once half of it has left.
    void settle();
    bool stale(SteadyTime now) const { return now - items_[first_].queued > kMaxAge; }

    UdpSocket socket_;
    bool live_ = false;
    std::vector<char> bytes_;
    std::vector<Item> items_;
    size_t first_ = 0;                       // items_ before it have left
    std::vector<UdpSocket::Datagram> batch_;  // TrySend's, kept between calls
    bool blocked_ = false;
    bool skipArm_ = false;
    SteadyTime waitingSince_{};
    SteadyTime noWaitUntil_{};
    bool inNoWait_ = false;
    uint64_t noWaitLost_ = 0;
    uint64_t lost_ = 0;
    uint64_t reported_ = 0;
    bool everReported_ = false;
    SteadyTime lastReport_{};
};

// Sends what waits at every outlet, waiting (poll, and another try at
// least every 10 ms; times by SteadyNow) while some outlet may be waited
// for, until each has sent all, been given up after kStallLimit without
// taking anything, or dropped what waits in its no-wait period.
// `onStall(i, dropped)` is called for each outlet given up,
// `onNoWaitEnd(i, dropped)` for each whose no-wait period has ended, with
// what it dropped then. Outlets that take everything at once are done
// before any wait starts: a slow one delays the others' next datagrams,
// never loses them.
void DrainOutlets(std::vector<std::unique_ptr<Outlet>>& outlets,
                  const std::function<void(unsigned, size_t)>& onStall,
                  const std::function<void(unsigned, uint64_t)>& onNoWaitEnd);
