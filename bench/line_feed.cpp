// Feeds the lines of a file (line ends kept) to a live input at a steady
// rate, a few at a time every millisecond, as a receiver, a TCP server or a
// serial line would hand them on:
//   line_feed <file> <lines per second> udp <port>[,<port>...] [<times file>]
//                                                   one datagram a line to 127.0.0.1:<port>,
//                                                   to each port in turn (forwarders fed
//                                                   side by side get the same traffic);
//                                                   the times file then gets each line's
//                                                   send time (CLOCK_MONOTONIC, ns), one a line
//   line_feed <file> <lines per second> tcp          listens on 127.0.0.1, prints its port,
//                                                   feeds the first connection
//   line_feed <file> <lines per second> pty <ms>     opens a pseudo-terminal, prints the
//                                                   name of its device, feeds after <ms>
// When done prints "<lines> <seconds> <worst lag ms>" (the lag: how far the
// feed fell behind its schedule, as a blocked write holds it back; a feed
// 5 s behind stops there, short of the file's end), then keeps the
// connection or terminal open until SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool writeAll(int fd, const std::string& s) {
    for (size_t off = 0; off < s.size();) {
        const ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::ifstream in(argv[1]);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l + "\n");
    const double rate = std::atof(argv[2]);
    const std::string mode = argv[3];
    int fd = -1;
    bool datagrams = false;
    std::vector<int> ports;  // udp: a connected socket each
    const char* timesPath = nullptr;
    if (mode == "udp" && argc > 4) {
        for (const char* p = argv[4]; *p;) {
            char* end = nullptr;
            const long port = std::strtol(p, &end, 10);
            if (end == p || port <= 0 || port > 65535) return 2;
            fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 1;
            ports.push_back(fd);
            p = *end == ',' ? end + 1 : end;
        }
        if (argc > 5) timesPath = argv[5];
        datagrams = true;
    } else if (mode == "tcp") {
        const int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) return 1;
        socklen_t len = sizeof a;
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
        std::printf("%u\n", ntohs(a.sin_port));
        std::fflush(stdout);
        fd = accept(l, nullptr, nullptr);
        close(l);
    } else if (mode == "pty" && argc > 4) {
        int slave = -1;
        char name[128];
        if (openpty(&fd, &slave, name, nullptr, nullptr) != 0) return 1;
        std::printf("%s\n", name);
        std::fflush(stdout);
        usleep(static_cast<useconds_t>(std::atoi(argv[4])) * 1000);
        // The slave stays open here too, so the line never hangs up.
    } else {
        return 2;
    }
    if (fd < 0) return 1;
    signal(SIGPIPE, SIG_IGN);

    const double start = now();
    double worstLag = 0;
    size_t sent = 0;
    std::string chunk;
    std::vector<double> sentAt;
    if (timesPath) sentAt.reserve(lines.size());
    while (sent < lines.size()) {
        const double t = now();
        const size_t due = std::min(lines.size(), static_cast<size_t>((t - start) * rate) + 1);
        if (due > sent) {
            worstLag = std::max(worstLag, t - (start + static_cast<double>(sent) / rate));
            if (worstLag > 5.0) break;
            if (datagrams) {
                for (; sent < due; ++sent) {
                    if (timesPath) sentAt.push_back(now());
                    for (const int out : ports) send(out, lines[sent].data(), lines[sent].size(), 0);
                }
            } else {
                chunk.clear();
                for (size_t i = sent; i < due; ++i) chunk += lines[i];
                if (!writeAll(fd, chunk)) break;
                sent = due;
            }
        }
        const double next = start + static_cast<double>(sent) / rate;
        const double wait = next - now();
        if (wait > 0) {
            timespec ts{0, static_cast<long>(std::min(wait, 0.001) * 1e9)};
            nanosleep(&ts, nullptr);
        }
    }
    const double took = now() - start;
    if (timesPath) {
        FILE* f = std::fopen(timesPath, "w");
        if (!f) return 1;
        for (const double t : sentAt) std::fprintf(f, "%lld\n", static_cast<long long>(t * 1e9));
        if (std::fclose(f) != 0) return 1;
    }
    std::printf("%zu %.3f %.1f\n", sent, took, worstLag * 1000);
    std::fflush(stdout);
    pause();
    return 0;
}
