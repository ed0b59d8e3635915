// Receives datagrams on 127.0.0.1 as fast as the kernel hands them over and
// counts them. Prints its port on the first line of standard output, the
// count so far on each SIGUSR1 (so a caller can wait until it stops
// growing), then on SIGTERM or SIGINT the number of datagrams received.
// With --gaps each count is followed by the longest time in milliseconds
// between two datagrams so far. With --log, at the end it writes to <file>
// a line per datagram: its arrival (CLOCK_MONOTONIC, ns, read once per
// batch) and its text without the line end, for a caller that maps each
// text back to when it was sent.
//   udp_sink [--gaps] [--log <file>]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static std::atomic<bool> stop{false};
static std::atomic<bool> report{false};

static double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int main(int argc, char** argv) {
    bool gaps = false;
    const char* logPath = nullptr;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--gaps") == 0) {
            gaps = true;
        } else if (std::strcmp(argv[k], "--log") == 0 && k + 1 < argc) {
            logPath = argv[++k];
        } else {
            return 2;
        }
    }
    signal(SIGTERM, [](int) { stop = true; });
    signal(SIGINT, [](int) { stop = true; });
    signal(SIGUSR1, [](int) { report = true; });
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Past rmem_max only for root: a fast sender must not lose at this end.
    int size = 64 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("%u\n", ntohs(a.sin_port));
    std::fflush(stdout);

    constexpr int kBatch = 256;
    std::vector<char> buffers(kBatch * 2048);
    std::vector<iovec> iov(kBatch);
    std::vector<mmsghdr> msgs(kBatch);
    for (int i = 0; i < kBatch; ++i) {
        iov[i] = {&buffers[i * 2048], 2048};
        msgs[i].msg_hdr = msghdr{};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    unsigned long long count = 0;
    double last = 0, longest = 0;
    std::string log;  // written at the end: the run's timing is left alone
    auto print = [&] {
        if (gaps)
            std::printf("%llu %.1f\n", count, longest * 1000);
        else
            std::printf("%llu\n", count);
        std::fflush(stdout);
    };
    while (!stop) {
        if (report.exchange(false)) print();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int n = recvmmsg(fd, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
        if (n > 0) {
            count += static_cast<unsigned>(n);
            if (gaps || logPath) {
                const double t = now();
                if (last > 0) longest = std::max(longest, t - last);
                last = t;
            }
            for (int i = 0; logPath && i < n; ++i) {
                size_t length = msgs[i].msg_len;
                const char* text = &buffers[i * 2048];
                while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
                log += std::to_string(static_cast<int64_t>(last * 1e9));
                log += ' ';
                log.append(text, length);
                log += '\n';
            }
        }
    }
    if (logPath) {
        FILE* f = std::fopen(logPath, "w");
        if (!f || std::fwrite(log.data(), 1, log.size(), f) != log.size() || std::fclose(f) != 0) return 1;
    }
    print();
    return 0;
}
