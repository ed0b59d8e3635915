/*
 * Joins the forwarder's destination sockets to the input loop's wait. Arm (select) or AddTo (poll)
 * asks the forwarder which destinations want writing and records each one's descriptor in armed_.
 * The matching Ready hands the ready ones back to the forwarder with one clock reading, clears
 * armed_ and reports losses. armed_ ties a single wait's descriptors to their destinations, so
 * each Ready must follow its own Arm or AddTo.
 */
#include "app/live_output.h"

#include "app/brinecast.h"

LiveOutput::LiveOutput(SocketHandler* handler) : handler_(handler) {
    if (handler_) handler_->SetWatcher(this);
}

LiveOutput::~LiveOutput() {
    if (handler_) handler_->SetWatcher(nullptr);
}

void LiveOutput::Arm(fd_set&, fd_set& write, int& maxfd) {
    armed_.clear();
    if (!AISBrinecast) return;
    for (unsigned i = 0; i < AISBrinecast->destinationCount; ++i) {
        const int fd = AISBrinecast->WantsWritable(i);
        if (fd < 0) continue;
        if (fd >= FD_SETSIZE) {
            // select() cannot wait on it: offered what waits once a turn.
            AISBrinecast->Writable(i, SteadyNow());
            continue;
        }
        FD_SET(fd, &write);
        if (fd > maxfd) maxfd = fd;
        armed_.push_back({i, fd});
    }
}

void LiveOutput::Ready(const fd_set&, const fd_set& write) {
    if (!AISBrinecast) return;
    const SteadyTime now = SteadyNow();  // once a turn
    for (const auto& a : armed_)
        if (FD_ISSET(a.second, &write)) AISBrinecast->Writable(a.first, now);
    armed_.clear();
    AISBrinecast->ReportLosses(now);
}

void LiveOutput::AddTo(std::vector<pollfd>& fds) {
    armed_.clear();
    if (!AISBrinecast) return;
    for (unsigned i = 0; i < AISBrinecast->destinationCount; ++i) {
        const int fd = AISBrinecast->WantsWritable(i);
        if (fd < 0) continue;
        fds.push_back(pollfd{fd, POLLOUT, 0});
        armed_.push_back({i, fd});
    }
}

void LiveOutput::Ready(const std::vector<pollfd>& fds, size_t from) {
    if (!AISBrinecast) return;
    const SteadyTime now = SteadyNow();  // once a turn
    // fds[from + k] pairs with armed_[k] because AddTo appended both in the same order; the size
    // bound stops early at a shorter fds, such as the one Pause empties after a failed poll().
    for (size_t k = 0; k < armed_.size() && from + k < fds.size(); ++k)
        if (fds[from + k].revents != 0) AISBrinecast->Writable(armed_[k].first, now);
    armed_.clear();
    AISBrinecast->ReportLosses(now);
}

void LiveOutput::Pause(unsigned seconds, const std::atomic<bool>* stop) {
    std::vector<pollfd> fds;
    // Ten 100 ms waits per second: 3 seconds gives 30 turns, with the stop flag checked before
    // each.
    for (unsigned i = 0; i < seconds * 10 && !(stop && stop->load()); ++i) {
        fds.clear();
        AddTo(fds);
        if (poll(fds.data(), fds.size(), 100) == -1) fds.clear();  // a signal: nothing is ready
        Ready(fds, 0);
    }
}
