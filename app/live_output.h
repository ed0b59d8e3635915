#pragma once
// The forwarder's output beside a live input (network or serial): the
// input loop waits on the destinations' sockets that hold datagrams
// together with its input, sending to each as its socket takes them
// (the forwarder, AISBrinecast when there is one, is live: it never waits
// for a destination). Once a turn the losses are reported
// (Brinecast::ReportLosses). Main thread only.

#include "net/SocketHandler.h"

#include <poll.h>

#include <atomic>
#include <utility>
#include <vector>

class LiveOutput : public SelectWatcher {
public:
    // With a handler, its loop waits on the destinations through this
    // watcher; without, the caller waits with AddTo / Ready or Pause.
    explicit LiveOutput(SocketHandler* handler = nullptr);
    // Removes the watcher.
    ~LiveOutput() override;
    LiveOutput(const LiveOutput&) = delete;
    LiveOutput& operator=(const LiveOutput&) = delete;

    void Arm(fd_set& read, fd_set& write, int& maxfd) override;
    void Ready(const fd_set& read, const fd_set& write) override;

    // A poll() loop: appends the sockets to wait on for writing...
    void AddTo(std::vector<pollfd>& fds);
    // ...and hands over what poll() returned for them, from fds[from] on.
    void Ready(const std::vector<pollfd>& fds, size_t from);
    // The input is idle for `seconds` (a reconnect or reopen wait): waits
    // on the destinations alone meanwhile, and returns early, within a
    // tenth of a second, once `stop` (when given) is set.
    void Pause(unsigned seconds, const std::atomic<bool>* stop);

private:
    SocketHandler* handler_;
    // Destination and descriptor of each socket of the last Arm / AddTo, in order.
    std::vector<std::pair<unsigned, int>> armed_;
};
