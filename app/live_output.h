#pragma once
// The forwarder's output beside a live input (network or serial): while
// one lives, the forwarder (AISBrinecast, when there is one) never waits
// for a destination, and the input loop waits on the destinations'
// sockets that hold datagrams together with its input, sending to each as
// its socket takes them. Once a turn the losses are reported
// (Brinecast::ReportLosses). Main thread only.

#include "net/SocketHandler.h"

#include <poll.h>

#include <utility>
#include <vector>

class LiveOutput : public SelectWatcher {
public:
    // With a handler, its loop waits on the destinations through this
    // watcher; without, the caller waits with AddTo / Ready or Pause.
    explicit LiveOutput(SocketHandler* handler = nullptr);
    // Removes the watcher. The forwarder stays live: what waits for a
    // destination is not waited for later either.
    ~LiveOutput() override;
    LiveOutput(const LiveOutput&) = delete;
    LiveOutput& operator=(const LiveOutput&) = delete;

    void Arm(fd_set& read, fd_set& write, int& maxfd) override;
    void Ready(const fd_set& read, const fd_set& write) override;

    // A poll() loop: appends the sockets to wait on for writing...
    void AddTo(std::vector<pollfd>& fds);
    // ...and hands over what poll() returned for them, from fds[from] on.
    void Ready(const std::vector<pollfd>& fds, size_t from);
    // Waits up to `ms` on the destinations alone (the input is idle).
    void Pause(int ms);

private:
    SocketHandler* handler_;
    // Destination and descriptor of each socket of the last Arm / AddTo, in order.
    std::vector<std::pair<unsigned, int>> armed_;
};
