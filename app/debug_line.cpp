#include "app/debug_line.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

enum class Way { Own, Send, Plain, Poll };

struct DebugOut {
    std::mutex mutex;
    bool chosen = false;
    dev_t dev = 0;           // what descriptor 2 was when the way was chosen
    ino_t ino = 0;
    Way way = Way::Plain;
    int own = -1;            // the descriptor of Way::Own
    std::string text;        // being written: the count line, the line
    size_t written = 0;      // of `text`, out already
    unsigned long long lost = 0;
    std::string line;        // formatting buffer, reused
};

// Never destroyed: a line may come while the process ends.
DebugOut& Out() {
    static DebugOut* out = new DebugOut;
    return *out;
}

// Follows descriptor 2 to what it is now.
void Choose(DebugOut& o) {
    struct stat st;
    if (fstat(2, &st) != 0) {
        // No standard error: write() fails, and the lines are counted.
        if (o.own != -1) close(o.own);
        o.own = -1;
        o.chosen = false;
        o.way = Way::Plain;
        return;
    }
    if (o.chosen && st.st_dev == o.dev && st.st_ino == o.ino) return;
    if (o.own != -1) close(o.own);
    o.own = -1;
    o.chosen = true;
    o.dev = st.st_dev;
    o.ino = st.st_ino;
    o.text.clear();  // a rest for the old standard error is not for the new one
    o.written = 0;
    if (S_ISSOCK(st.st_mode)) {
        o.way = Way::Send;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        o.own = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        o.way = o.own != -1 ? Way::Own : Way::Poll;
    } else {
        o.way = Way::Plain;
    }
}

ssize_t Put(const DebugOut& o, const char* p, size_t n) {
    switch (o.way) {
        case Way::Own:
            return write(o.own, p, n);
        case Way::Send:
            return send(2, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
        case Way::Poll: {
            pollfd room{2, POLLOUT, 0};
            if (poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) {
                errno = EAGAIN;
                return -1;
            }
            return write(2, p, n < PIPE_BUF ? n : PIPE_BUF);
        }
        case Way::Plain:
            break;
    }
    return write(2, p, n);
}

enum class Result { Done, Full, Broken };

// Writes what is left of `text`; it is cleared once all is out.
Result Push(DebugOut& o) {
    while (o.written < o.text.size()) {
        const ssize_t n = Put(o, o.text.data() + o.written, o.text.size() - o.written);
        if (n > 0) {
            o.written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Result::Full;
        o.text.clear();
        o.written = 0;
        return Result::Broken;
    }
    o.text.clear();
    o.written = 0;
    return Result::Done;
}

void StartWithCount(DebugOut& o) {
    if (o.lost == 0) return;
    char count[64];
    const int n = std::snprintf(count, sizeof count, "Lost %llu debug lines\n", o.lost);
    o.text.assign(count, static_cast<size_t>(n));
}

// Writes `text` (the count if any, then the line if any). When nothing of
// it could go, the line is lost and the count goes on; when part of it
// went, its rest goes first next time, the count with it.
void WriteNew(DebugOut& o, bool withLine) {
    const Result r = Push(o);
    if (r == Result::Done || (r == Result::Full && o.written > 0)) {
        o.lost = 0;
        return;
    }
    o.text.clear();
    o.written = 0;
    if (withLine) ++o.lost;
}

}  // namespace

void DebugLine(const char* format, ...) {
    DebugOut& o = Out();
    std::lock_guard<std::mutex> guard(o.mutex);
    Choose(o);
    if (!o.text.empty() && Push(o) == Result::Full) {
        ++o.lost;  // the rest of a line cut earlier still waits
        return;
    }
    va_list args;
    va_start(args, format);
    char small[512];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        o.line.assign(small, static_cast<size_t>(n));
    } else {
        o.line.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&o.line[0], o.line.size(), format, again);
        o.line.resize(static_cast<size_t>(n));
    }
    va_end(again);
    StartWithCount(o);
    o.text += o.line;
    WriteNew(o, true);
}

void FlushDebugLines() {
    DebugOut& o = Out();
    std::lock_guard<std::mutex> guard(o.mutex);
    Choose(o);
    if (!o.text.empty() && Push(o) == Result::Full) return;
    StartWithCount(o);
    if (!o.text.empty()) WriteNew(o, false);
}
