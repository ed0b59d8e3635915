#include "app/net_inputs.h"

#include "app/debug_line.h"
#include "app/fatal.h"
#include "app/intake.h"
#include "app/live_output.h"
#include "app/options.h"
#include "app/pipeline.h"
#include "net/Exception.h"
#include "net/SocketHandler.h"
#include "net/Utility.h"

#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <string>

tcpSock::tcpSock(ISocketHandler& handler, TcpConnectionState& state, uint64_t generation)
    : TcpSocket(handler), state_(state), generation_(generation) {
    // Raw blocks, and none of them kept in the input ring, which nothing reads.
    SetLineProtocol(false);
    DisableInputBuffer(true);
    state_.current = generation_;
    state_.exists = true;
    state_.connected = false;
    state_.lastData = Utility::Now();
}

tcpSock::~tcpSock() {
    if (IsCurrent()) {
        state_.exists = false;
        state_.connected = false;
    }
}

void tcpSock::OnConnect() {
    if (!IsCurrent()) return;
    state_.connected = true;
    state_.lastData = Utility::Now();
    if (params.debug) DebugLine("Connected\n");
}

void tcpSock::OnConnectFailed() {
    if (params.debug) DebugLine("Connection failed\n");
    if (IsCurrent()) state_.connected = false;
}

void tcpSock::OnDelete() {
    // The stream ended: a last piece without a line end is complete, as at
    // the end of standard input.
    lines_.Finish(SentenceRule());
    if (params.debug) DebugLine("Connection closed\n");
    if (IsCurrent()) state_.connected = false;
}

void tcpSock::OnRead() {
    const HeldMessages held;
    TcpSocket::OnRead();
}

void tcpSock::OnRawData(const char* data, size_t length) {
    if (IsCurrent()) state_.lastData = Utility::Now();
    lines_.Feed(data, length, SentenceRule());
}

udpSock::udpSock(ISocketHandler& handler) : UdpSocket(handler, 16384, false, kUdpReadsPerTurn - 1) {}

udpSock::~udpSock() = default;

void udpSock::OnRead() {
    const HeldMessages held;
    UdpSocket::OnRead();
}

void udpSock::OnRawData(const char* data, size_t length, struct sockaddr*, socklen_t) {
    lines_.Feed(data, length, SentenceRule());
}

namespace {

bool stopped(const NetLoopControl& c) { return c.stop && c.stop->load(); }

// select() holds descriptors below FD_SETSIZE only, and the handler refuses
// any other: such an input would never be read, so the run ends and says why.
void RequireWatchable(const Socket& socket) {
    const int fd = socket.GetSocket();
    if (fd < FD_SETSIZE) return;
    std::fprintf(stderr,
                 "Input socket descriptor %d is too high for select() (below %d only): too many descriptors open\n", fd,
                 FD_SETSIZE);
    FatalExit();
}

}  // namespace

void RunTcpClient(const NetLoopControl& control) {
    SocketHandler handler;
    LiveOutput live(&handler);  // the handler's turns serve the destinations too
    TcpConnectionState state;
    tcpSock* socket = nullptr;  // valid only while state.exists
    uint64_t generation = 0;
    const auto port = static_cast<unsigned short>(params.port);
    std::string openFailure;  // the last attempt's, while attempts fail so

    while (!stopped(control)) {
        if (state.current == 0) {
            socket = new tcpSock(handler, state, ++generation);
            socket->SetDeleteByHandler(true);
            if (params.debug) DebugLine("%s %s:%u\n", "Connecting to", params.host, port);
            try {
                socket->Open(params.host, port);
                openFailure.clear();
            } catch (const Exception& e) {
                // No descriptor to be had (out of descriptors): the socket is
                // marked for closing, the handler frees it, and the wait for
                // the reconnect follows as after any failed attempt. The cause
                // is said once, not at every attempt while it lasts.
                if (e.ToString() != openFailure) {
                    openFailure = e.ToString();
                    std::fprintf(stderr, "Can't connect to %s:%u: %s\n", params.host, port, openFailure.c_str());
                }
            }
            RequireWatchable(*socket);
            handler.Add(socket);
            handler.Select(1, 0);
        } else if (!state.connected) {
            // Failed, closed, given up, or not connected by now: close it at
            // the handler's next turn and start afresh after the wait.
            if (state.exists) socket->SetCloseAndDelete(true);
            if (params.debug) DebugLine("Waiting %u seconds for reconnect\n", params.reconnectWait);
            live.Pause(params.reconnectWait, control.stop);
            state.current = 0;
            socket = nullptr;
        } else {
            handler.Select(1, 0);
            if (Utility::Now() - state.lastData > static_cast<time_t>(params.dataTimeout)) {
                if (params.debug)
                    DebugLine("No data for %u seconds. Disconnecting\n",
                              static_cast<unsigned>(params.dataTimeout));
                state.connected = false;
            }
        }
        handler.Select(1, 0);
    }
    // Stopped: let the handler close and free what it owns.
    if (state.current != 0 && state.exists) socket->SetCloseAndDelete(true);
    state.current = 0;
    handler.Select(0, 0);
}

void RunUdpListener(const NetLoopControl& control) {
    if (params.debug) DebugLine("Start in UDP mode\n");
    SocketHandler handler;
    udpSock socket(handler);
    const auto asked = static_cast<unsigned short>(params.port);
    unsigned short port = asked;
    try {
        if (socket.Bind(params.host, port, 10) == -1) {
            std::fprintf(stderr, "Invalid host: %s\n", params.host);
            FatalExit();
        }
    } catch (const Exception& e) {
        // Standard output is the sentence dump's (-g): diagnostics go to
        // standard error.
        std::fprintf(stderr, "%s\n", e.ToString().c_str());
        FatalExit();
    }
    RequireWatchable(socket);
    // A feeder that sends to -p reaches nothing: say where we listen.
    if (port != asked) std::fprintf(stderr, "Listening on port %u instead of %u\n", port, asked);
    // Beyond the system's cap when the process may (as root), else up to it.
    if (!socket.SetSoRcvbufforce(kUdpReceiveBuffer)) socket.SetSoRcvbuf(kUdpReceiveBuffer);
    handler.Add(&socket);
    LiveOutput live(&handler);  // the handler's turns serve the destinations too
    // No sleep between turns: a turn waits only while nothing is queued.
    while (!stopped(control)) handler.Select(1, 0);
}
