/*
 * Turns SIGTERM, SIGINT and SIGHUP into a flag: the handler only stores into lock-free atomics
 * that the input loop reads via StopRequested. Block the signals before starting threads, then
 * catch them in the waiting thread; EndAsStopSignalAsks re-raises the caught signal with its
 * default action.
 */
#include "app/stop_signal.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>

namespace {

const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> stopRequested{false};
std::atomic<int> stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

void onStop(int signal) {
    // The signal is stored before the flag, so a reader that sees the flag also finds which signal
    // to raise again.
    stopSignal.store(signal);
    stopRequested.store(true);
}

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kStopSignals) sigaddset(&set, s);
    return set;
}

}  // namespace

void BlockStopSignals() {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void CatchStopSignals() {
    for (int s : kStopSignals) {
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction on {};
        on.sa_handler = onStop;
        sigemptyset(&on.sa_mask);
        on.sa_flags = 0;
        sigaction(s, &on, nullptr);
    }
    UnblockStopSignals();
}

void UnblockStopSignals() {
    const sigset_t set = stopSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

const std::atomic<bool>& StopRequested() { return stopRequested; }

void EndAsStopSignalAsks() {
    const int s = stopSignal.load();
    if (s != 0) {
        std::signal(s, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, s);
        // Unblocked first, since this thread may still block it; a blocked signal would stay
        // pending and the process would fall through to exit 255.
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        std::raise(s);
    }
    std::_Exit(255);
}
