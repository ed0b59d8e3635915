/*
 * Holds one destination's datagrams as a flat byte buffer plus an index of items, where first_
 * marks how far sending has got. Items before first_ have left, and settle reclaims their space.
 * Queue appends to the back and TrySend hands the front to the kernel in batches through the
 * overridable Transmit. DropStale, Abandon, GiveUp and MayWait drop datagrams from the front or
 * all at once, each adding to lost_. A live caller's poll loop uses WantsWritable and Writable,
 * while DrainOutlets runs its own poll loop for waited-for input, and ReportDue and Unreported
 * hand out lost_ minus reported_.
 */
#include "app/outlet.h"

#include "net/Exception.h"
#include "net/SocketHandler.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

Outlet::Outlet(SocketHandler& handler) : socket_(handler, 1, false, 0) {
    try {
        // A broadcast address is a destination like any other.
        socket_.SetBroadcast(true);
    } catch (const Exception&) {
        throw std::system_error(errno, std::generic_category());  // the socket library keeps the cause there
    }
}

bool Outlet::Queue(const sockaddr_in& to, const char* data, size_t length, SteadyTime now) {
    // Stale datagrams leave before the bound is checked, so old ones make room for the new one;
    // the first_ test keeps stale() from reading past the end.
    if (live_ && first_ < items_.size() && stale(now)) DropStale(now);
    // The bound is met with 8192 waiting, or with 1,048,000 bytes waiting and a 1000-byte datagram
    // (1,049,000 > 1,048,576): either way this datagram is refused.
    if (Waiting() >= kQueueDatagrams || WaitingBytes() + length > kQueueBytes) {
        ++lost_;
        return false;
    }
    // offset is where this datagram's bytes start in bytes_; earlier offsets stay valid because
    // bytes_ only grows here.
    items_.push_back(Item{to, bytes_.size(), length, now});
    bytes_.insert(bytes_.end(), data, data + length);
    return true;
}

void Outlet::dropWaiting() {
    lost_ += Waiting();
    items_.clear();
    bytes_.clear();
    first_ = 0;
    blocked_ = false;  // nothing refused waits any more: the next one is tried
}

void Outlet::settle() {
    if (first_ == items_.size()) {
        items_.clear();
        bytes_.clear();
        first_ = 0;
        blocked_ = false;
        return;
    }
    // Compaction waits until at least 1024 items have left and they are at least half the index:
    // with first_ 1500 and 2500 items it runs, with 3500 items it returns.
    if (first_ < 1024 || first_ * 2 < items_.size()) return;
    // cut is the first waiting item's offset; every remaining offset drops by it so they index the
    // shortened bytes_.
    const size_t cut = items_[first_].offset;
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(first_));
    for (Item& item : items_) item.offset -= cut;
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(cut));
    first_ = 0;
}

unsigned Outlet::Transmit(const UdpSocket::Datagram* batch, unsigned count, int& error) {
    return socket_.SendBatch(batch, count, error);
}

size_t Outlet::DropStale(SteadyTime now) {
    if (!live_) return 0;
    // Stamps only grow along the queue: the stale ones are a prefix.
    size_t dropped = 0;
    // stale() reads the front item, which the loop's bound keeps in range.
    for (; first_ < items_.size() && stale(now); ++first_) ++dropped;
    if (dropped == 0) return 0;
    lost_ += dropped;
    settle();
    return dropped;
}

bool Outlet::TrySend(SteadyTime now) {
    DropStale(now);
    bool progress = false;
    blocked_ = false;
    while (first_ < items_.size()) {
        const size_t n = std::min<size_t>(items_.size() - first_, kSendBatch);
        batch_.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const Item& item = items_[first_ + i];
            // batch_ points into bytes_, so bytes_ must not change between building the batch and
            // Transmit.
            batch_[i] = UdpSocket::Datagram{item.to, bytes_.data() + item.offset, item.length};
        }
        int error = 0;
        const unsigned sent = Transmit(batch_.data(), static_cast<unsigned>(n), error);
        // Datagrams taken before an error still count: first_ moves past them whatever error says.
        first_ += sent;
        progress = progress || sent > 0;
        if (error == 0) continue;
        if (UdpSocket::BufferFull(error)) {
            blocked_ = true;
            break;
        }
        // Refused for a reason of its own: lost alone, the rest go on.
        ++first_;
        ++lost_;
        progress = true;
    }
    settle();
    return progress;
}

int Outlet::WantsWritable() {
    // Not blocked means the last TrySend emptied the queue or was refused for no lack of room, so
    // there is nothing to wait for.
    if (Waiting() == 0 || !blocked_) return -1;
    if (skipArm_) {
        skipArm_ = false;
        return -1;
    }
    return Descriptor();
}

void Outlet::Writable(SteadyTime now) {
    if (Waiting() == 0) return;
    // A wake-up that moved nothing while something still waits sets skipArm_, so WantsWritable
    // returns -1 once.
    skipArm_ = !TrySend(now) && Waiting() != 0;
}

size_t Outlet::Abandon() {
    const size_t dropped = Waiting();
    dropWaiting();
    return dropped;
}

bool Outlet::MayWait(SteadyTime now) {
    if (now >= noWaitUntil_) return true;
    // Dropped at once in the no-wait period: counted in noWaitLost_ for the period's end, and in
    // lost_ by dropWaiting.
    noWaitLost_ += Waiting();
    dropWaiting();
    return false;
}

size_t Outlet::GiveUp(SteadyTime now) {
    const size_t dropped = Waiting();
    dropWaiting();
    noWaitUntil_ = now + kNoWaitPeriod;
    inNoWait_ = true;
    noWaitLost_ = 0;
    return dropped;
}

bool Outlet::NoWaitEnded(SteadyTime now, bool force, uint64_t& dropped) {
    if (!inNoWait_ || (!force && now < noWaitUntil_)) return false;
    inNoWait_ = false;
    // Forcing clears noWaitUntil_, so MayWait lets this outlet be waited for at once.
    if (force) noWaitUntil_ = SteadyTime{};
    dropped = noWaitLost_;
    noWaitLost_ = 0;
    return true;
}

bool Outlet::ReportDue(SteadyTime now, uint64_t& count) {
    if (lost_ == reported_) return false;
    // Only the first report comes without the kReportEvery gap.
    if (everReported_ && now - lastReport_ < kReportEvery) return false;
    lastReport_ = now;
    return Unreported(count);
}

bool Outlet::Unreported(uint64_t& count) {
    if (lost_ == reported_) return false;
    count = lost_ - reported_;
    reported_ = lost_;
    everReported_ = true;
    return true;
}

void DrainOutlets(std::vector<std::unique_ptr<Outlet>>& outlets,
                  const std::function<void(unsigned, size_t)>& onStall,
                  const std::function<void(unsigned, uint64_t)>& onNoWaitEnd) {
    SteadyTime now = SteadyNow();
    bool refused = false;
    bool noWait = false;
    for (auto& o : outlets) {
        // An outlet in its no-wait period leads to the second pass even when nothing was refused,
        // so the end of the period is reported.
        noWait = noWait || o->InNoWait();
        if (o->Waiting() == 0) continue;
        o->TrySend(now);
        refused = refused || o->Waiting() != 0;
    }
    if (!refused && !noWait) return;

    std::vector<unsigned> waiting;
    for (unsigned i = 0; i < outlets.size(); ++i) {
        Outlet& o = *outlets[i];
        uint64_t dropped = 0;
        if (o.NoWaitEnded(now, false, dropped)) onNoWaitEnd(i, dropped);
        // Outlets whose waiting datagrams MayWait dropped are not waited for; the rest start their
        // stall clock now.
        if (o.Waiting() == 0 || !o.MayWait(now)) continue;
        o.CountStallFrom(now);
        waiting.push_back(i);
    }
    std::vector<pollfd> fds;
    bool progressed = true;
    while (!waiting.empty()) {
        // Room in any send buffer wakes the loop; a round that moved nothing
        // (a buffer said to have room but still refusing) sleeps instead of
        // spinning. Either way another try comes within 10 ms: a socket
        // takes a datagram long before poll calls it writable.
        fds.clear();
        if (progressed)
            for (unsigned i : waiting) fds.push_back(pollfd{outlets[i]->Descriptor(), POLLOUT, 0});
        while (poll(fds.data(), fds.size(), 10) == -1 && errno == EINTR) {
        }
        now = SteadyNow();
        progressed = false;
        size_t kept = 0;
        for (unsigned i : waiting) {
            Outlet& o = *outlets[i];
            if (o.TrySend(now)) {
                o.CountStallFrom(now);
                progressed = true;
            }
            if (o.Waiting() == 0) continue;
            // Stalled counts from the last CountStallFrom, at the wait's start or at the last
            // progress.
            if (o.Stalled(now)) {
                onStall(i, o.GiveUp(now));
                continue;
            }
            // Outlets still waiting are packed to the front of waiting in place, keeping their
            // order.
            waiting[kept++] = i;
        }
        waiting.resize(kept);
    }
}
