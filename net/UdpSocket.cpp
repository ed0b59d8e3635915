/*
 * Implements an IPv4 datagram socket on top of Socket: binding over a port range, connecting to
 * one peer, sending and receiving. Every SendTo and SendToBuf form ends in
 * SendToBuf(SocketAddress&), which wraps one Datagram and passes it to SendBatch; SendBuf on a
 * connected socket calls send directly. OnRead either reads one time-stamped datagram through
 * ReadTS or loops recvmmsg into a ReadBatch that the socket keeps and reuses across reads. The
 * descriptor is made lazily by CreateConnection, Bind or Open, and m_last_size_written is shared
 * by every sending thread.
 */
#include "net/UdpSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/Exception.h"
#include "net/Ipv4Address.h"
#include "net/Utility.h"

namespace {
// Length given for every address slot and header, and the least address length SendToBuf accepts,
// since Datagram::to is a sockaddr_in.
constexpr socklen_t kIpv4Len = sizeof(sockaddr_in);
}

// Room for one recvmmsg call: a buffer, an address and a header per slot.
struct UdpSocket::ReadBatch {
    // All buffers are one block of slots * bufferSize bytes, for example 32 * 16384 = 524288; both
    // factors are widened to size_t before multiplying so the product can't overflow int.
    ReadBatch(int slots, int bufferSize)
        : buffers(new char[static_cast<size_t>(slots) * static_cast<size_t>(bufferSize)]),
          addresses(new sockaddr_in[slots]),
          vectors(new iovec[slots]),
          headers(new mmsghdr[slots]),
          size(slots) {
        for (int i = 0; i < slots; ++i) {
            // Slot i's vector points at offset i * bufferSize, so slot 2 of 16384-byte slots
            // starts at byte 32768.
            vectors[i].iov_base = buffers.get() + static_cast<size_t>(i) * static_cast<size_t>(bufferSize);
            vectors[i].iov_len = static_cast<size_t>(bufferSize);
        }
    }
    // Readies the first n headers for a call.
    void Arm(int n) {
        // Each header is cleared and msg_namelen set back to kIpv4Len because recvmmsg writes the
        // name length, flags and msg_len back into it; only the n headers passed to the call are
        // reset.
        for (int i = 0; i < n; ++i) {
            memset(&headers[i], 0, sizeof headers[i]);
            headers[i].msg_hdr.msg_name = &addresses[i];
            headers[i].msg_hdr.msg_namelen = kIpv4Len;
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
    }
    std::unique_ptr<char[]> buffers;
    std::unique_ptr<sockaddr_in[]> addresses;
    std::unique_ptr<iovec[]> vectors;
    std::unique_ptr<mmsghdr[]> headers;
    // Slot count; OnRead replaces the batch only when it needs more slots than this, so later
    // smaller calls reuse it.
    int size;
};

// A non-positive ibufsz becomes 1; the bool argument is ignored. m_ibuf serves only the
// time-stamped read; batch reads use ReadBatch slots of the same size.
UdpSocket::UdpSocket(ISocketHandler& handler, int ibufsz, bool, int retries)
    : Socket(handler), m_ibufsz(ibufsz > 0 ? ibufsz : 1), m_retries(retries) {
    m_ibuf.reset(new char[m_ibufsz]);
}

UdpSocket::~UdpSocket() {
    // Closes only when a descriptor is held.
    if (GetSocket() != -1) Socket::Close();
}

void UdpSocket::CreateConnection() {
    // A second call keeps the existing descriptor.
    if (GetSocket() != -1) return;
    int s = CreateSocket(AF_INET, SOCK_DGRAM, "udp");
    SetNonblocking(true, s);
    Attach(s);
}

void UdpSocket::OnOptions(int, int, int, int) {}

// --- Binding ---

int UdpSocket::Bind(SocketAddress& address, int range) {
    // With no descriptor yet, one is made in the address's own family.
    if (GetSocket() == -1) Attach(CreateSocket(address.GetFamily(), SOCK_DGRAM, "udp"));
    if (GetSocket() == -1) return -1;
    SetNonblocking(true);
    if (range < 0) range = 0;
    // Port 0 asks the kernel for any free port: one attempt is all it takes.
    // A range ends at 65535; it never wraps to 0.
    int n = bind(GetSocket(), address, address);
    int err = n == -1 ? errno : 0;
    // Example: port 5000 with range 2 tries 5000, 5001 and 5002; port 65534 with range 5 tries
    // only 65534 and 65535. Port 0 gets one bind and no retries, and err always holds the errno of
    // the latest attempt.
    for (int tried = 0; n == -1 && tried < range && address.GetPort() != 0 && address.GetPort() < 65535; ++tried) {
        address.SetPort(static_cast<unsigned short>(address.GetPort() + 1));
        n = bind(GetSocket(), address, address);
        err = n == -1 ? errno : 0;
    }
    // Every port was refused: the socket is logged, marked for close and delete, and an exception
    // is thrown, so -1 is returned only when no descriptor could be had.
    if (n == -1) {
        Handler().LogError(this, "bind", err, strerror(err), loglevel_fatal);
        SetCloseAndDelete();
        throw Exception("bind() failed for UdpSocket, port:range: " + Utility::l2string(address.GetPort()) + ":" +
                        Utility::l2string(range));
    }
    m_bind_ok = true;
    // The kernel's choice for port 0; for any other port the same number.
    unsigned short real = GetSockPort();
    // When GetSockPort gives 0 the port that was bound is kept as it was.
    if (real != 0) address.SetPort(real);
    m_port = address.GetPort();
    return 0;
}

int UdpSocket::Bind(const std::string& host, unsigned short& port, int range) {
    Ipv4Address address(host, port);
    if (!address.IsValid()) {
        SetCloseAndDelete();
        return -1;
    }
    int n = Bind(address, range);
    // The caller's port changes only when the socket is bound.
    if (m_bind_ok) port = m_port;
    return n;
}

int UdpSocket::Bind(unsigned short& port, int range) {
    Ipv4Address address(static_cast<unsigned long>(INADDR_ANY), port);
    int n = Bind(address, range);
    if (m_bind_ok) port = m_port;
    return n;
}

int UdpSocket::Bind(unsigned long a, unsigned short& port, int range) {
    Ipv4Address address(a, port);
    int n = Bind(address, range);
    if (m_bind_ok) port = m_port;
    return n;
}

bool UdpSocket::IsBound() const { return m_bind_ok; }

unsigned short UdpSocket::GetPort() { return m_port; }

// --- Connecting ---

bool UdpSocket::Open(SocketAddress& address) {
    if (GetSocket() == -1) Attach(CreateSocket(address.GetFamily(), SOCK_DGRAM, "udp"));
    if (GetSocket() == -1) return false;
    SetNonblocking(true);
    // Connecting a datagram socket fixes the peer that SendBuf and Send reach; a refusal logs and
    // marks the socket for close and delete.
    if (connect(GetSocket(), address, address) == -1) {
        int err = errno;
        Handler().LogError(this, "connect", err, strerror(err), loglevel_fatal);
        SetCloseAndDelete();
        return false;
    }
    SetConnected(true);
    return true;
}

bool UdpSocket::Open(const std::string& host, unsigned short port) {
    Ipv4Address address(host, port);
    // An unresolvable host returns false without marking the socket for close and delete, unlike
    // Bind(host, ...).
    if (!address.IsValid()) return false;
    return Open(address);
}

bool UdpSocket::Open(unsigned long a, unsigned short port) {
    Ipv4Address address(a, port);
    return Open(address);
}

// --- Sending ---

void UdpSocket::SendToBuf(SocketAddress& address, const char* data, int len, int flags) {
    // A negative length, or a null pointer with a positive length, is rejected before any send and
    // leaves GetLastSizeWritten at -1.
    if (len < 0 || (data == nullptr && len > 0)) {
        m_last_size_written = -1;
        Handler().LogError(this, "sendto", EINVAL, "invalid buffer length", loglevel_error);
        return;
    }
    const sockaddr* sa = address;
    // Only AF_INET addresses of at least sizeof(sockaddr_in) bytes go on, since exactly that many
    // bytes are copied into Datagram::to.
    if (sa->sa_family != AF_INET || static_cast<socklen_t>(address) < kIpv4Len) {
        m_last_size_written = -1;
        Handler().LogError(this, "sendto", EAFNOSUPPORT, strerror(EAFNOSUPPORT), loglevel_error);
        return;
    }
    Datagram one{};
    memcpy(&one.to, sa, kIpv4Len);
    one.data = data;
    one.length = static_cast<size_t>(len);
    int error = 0;
    SendBatch(&one, 1, error, flags);  // throws when no descriptor can be had
    // A single send has no one to keep the datagram: a full buffer is
    // reported like any other refusal.
    if (BufferFull(error)) Handler().LogError(this, "sendto", error, strerror(error), loglevel_error);
}

bool UdpSocket::BufferFull(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

unsigned UdpSocket::SendBatch(const Datagram* datagrams, unsigned count, int& error, int flags) {
    error = 0;
    // An empty batch returns before any descriptor is made, and GetLastSizeWritten keeps its
    // previous value.
    if (count == 0) return 0;
    CreateConnection();
    // The headers live on this call's stack, a chunk at a time: threads
    // sending on one socket never share them.
    mmsghdr headers[kSendChunk];
    iovec vectors[kSendChunk];
    unsigned sent = 0;
    int last = -1;
    // The loop ends at the first error, so the count returned always covers a leading run of
    // datagrams.
    while (sent < count && error == 0) {
        // Example: 150 datagrams go in chunks of 64, 64 and 22.
        const unsigned chunk = count - sent < kSendChunk ? count - sent : kSendChunk;
        for (unsigned i = 0; i < chunk; ++i) {
            const Datagram& d = datagrams[sent + i];
            vectors[i].iov_base = const_cast<char*>(d.data);
            vectors[i].iov_len = d.length;
            msghdr& h = headers[i].msg_hdr;
            // The headers are reused for every chunk, so each one is reset before it is filled.
            h = msghdr{};
            h.msg_name = const_cast<sockaddr_in*>(&d.to);
            h.msg_namelen = kIpv4Len;
            h.msg_iov = &vectors[i];
            h.msg_iovlen = 1;
            headers[i].msg_len = 0;
        }
        unsigned done = 0;
        while (done < chunk) {
            // MSG_DONTWAIT keeps every send non-blocking without a fcntl() per
            // call, whatever mode others put the descriptor in.
            const int n = sendmmsg(GetSocket(), headers + done, chunk - done, flags | MSG_DONTWAIT);
            // sendmmsg may take fewer headers than offered; the next call starts at the first one
            // not sent, and last is the byte count of the latest datagram that left.
            if (n > 0) {
                done += static_cast<unsigned>(n);
                last = static_cast<int>(headers[done - 1].msg_len);
                continue;
            }
            // An interrupted call is simply repeated.
            if (n == -1 && errno == EINTR) continue;
            // A zero result is turned into EIO so the inner loop ends instead of spinning.
            error = n == -1 ? errno : EIO;
            if (!BufferFull(error)) Handler().LogError(this, "sendto", error, strerror(error), loglevel_error);
            break;
        }
        sent += done;
    }
    // The store is relaxed and records -1 when this call sent nothing.
    m_last_size_written.store(last, std::memory_order_relaxed);
    return sent;
}

void UdpSocket::SendToBuf(const std::string& host, unsigned short port, const char* data, int len, int flags) {
    Ipv4Address address(host, port);
    if (!address.IsValid()) return;
    SendToBuf(address, data, len, flags);
}

void UdpSocket::SendToBuf(unsigned long a, unsigned short port, const char* data, int len, int flags) {
    Ipv4Address address(a, port);
    SendToBuf(address, data, len, flags);
}

void UdpSocket::SendTo(SocketAddress& address, const std::string& data, int flags) {
    SendToBuf(address, data.data(), static_cast<int>(data.size()), flags);
}

void UdpSocket::SendTo(const std::string& host, unsigned short port, const std::string& data, int flags) {
    SendToBuf(host, port, data.data(), static_cast<int>(data.size()), flags);
}

void UdpSocket::SendTo(unsigned long a, unsigned short port, const std::string& data, int flags) {
    SendToBuf(a, port, data.data(), static_cast<int>(data.size()), flags);
}

void UdpSocket::SendBuf(const char* data, size_t len, int flags) {
    if (!IsConnected()) {
        Handler().LogError(this, "SendBuf", 0, "not connected", loglevel_error);
        return;
    }
    // Like SendToBuf: a send never blocks, whatever the descriptor's mode.
    const int n = static_cast<int>(send(GetSocket(), data, len, flags | MSG_DONTWAIT));
    // errno is read at once, before logging can change it.
    const int err = errno;
    // Stored even on failure, so GetLastSizeWritten reads -1 after a refused send.
    m_last_size_written = n;
    if (n == -1) {
        Handler().LogError(this, "send", err, strerror(err), loglevel_error);
    }
}

void UdpSocket::Send(const std::string& data, int flags) { SendBuf(data.data(), data.size(), flags); }

int UdpSocket::GetLastSizeWritten() const { return m_last_size_written; }

// --- Receiving ---

void UdpSocket::SetTimestamp(bool x) { m_b_read_ts = x; }

void UdpSocket::LogDatagramTooLong(long len) {
    // The datagram's length travels in the error-number argument of the log call.
    Handler().LogError(this, "recvfrom", static_cast<int>(len), "datagram larger than input buffer, dropped",
                       loglevel_warning);
}

int UdpSocket::ReadTS(char* buf, int len, sockaddr* from, socklen_t fromlen, timeval* ts) {
    // The address and the buffer are zeroed first, so bytes past a short datagram read as 0.
    memset(from, 0, fromlen);
    memset(buf, 0, static_cast<size_t>(len));
    iovec vec;
    vec.iov_base = buf;
    vec.iov_len = static_cast<size_t>(len);
    // Aligned for cmsghdr so that CMSG_FIRSTHDR and CMSG_NXTHDR can read the control messages in
    // place.
    alignas(cmsghdr) char control[32];
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = from;
    msg.msg_namelen = fromlen;
    msg.msg_iov = &vec;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_TRUNC: the result is the datagram's real length, so a caller can
    // tell a datagram that didn't fit.
    int n = static_cast<int>(recvmsg(GetSocket(), &msg, MSG_DONTWAIT | MSG_TRUNC));
    if (n == -1) return n;
    // Whenever the kernel flags truncation, the result is forced above len (for example 101 for a
    // 100-byte buffer) so that n > len always means the datagram didn't fit.
    if ((msg.msg_flags & MSG_TRUNC) && n <= len) n = len + 1;
    // Control data that is missing or cut leaves ts untouched, keeping whatever time the caller
    // put there.
    if (msg.msg_controllen >= sizeof(cmsghdr) && !(msg.msg_flags & MSG_CTRUNC)) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP &&
                c->cmsg_len >= CMSG_LEN(sizeof(timeval)))
                memcpy(ts, CMSG_DATA(c), sizeof(timeval));
        }
    }
    return n;
}

void UdpSocket::OnRead() {
    sockaddr_in sa;
    if (m_b_read_ts) {
        timeval ts;
        // The current time is the fallback stamp when the kernel attaches none.
        Utility::GetTime(&ts);
        int n = ReadTS(m_ibuf.get(), m_ibufsz, reinterpret_cast<sockaddr*>(&sa), kIpv4Len, &ts);
        // A truncated datagram is logged and dropped, never delivered cut.
        if (n > m_ibufsz) {
            LogDatagramTooLong(n);
        } else if (n > 0) {
            OnRawData(m_ibuf.get(), static_cast<size_t>(n), reinterpret_cast<sockaddr*>(&sa), kIpv4Len, &ts);
        } else if (n == -1) {
            LogReceiveError(errno);
        }
        return;
    }
    // Every datagram queued now, or retries + 1 of them: a negative count
    // never reaches its limit.
    const long long limit = m_retries < 0 ? -1 : static_cast<long long>(m_retries) + 1;
    long long delivered = 0;
    for (;;) {
        const long long left = limit < 0 ? kReadBatch : limit - delivered;
        const int want = static_cast<int>(left < kReadBatch ? left : kReadBatch);
        // The batch only grows; a larger one replaces it, and a smaller request reuses the current
        // one.
        if (!m_batch || m_batch->size < want) m_batch.reset(new ReadBatch(want, m_ibufsz));
        ReadBatch& batch = *m_batch;
        batch.Arm(want);
        // MSG_TRUNC makes each length the datagram's real length; MSG_DONTWAIT
        // keeps the call from blocking on a descriptor made blocking by others.
        const int got = recvmmsg(GetSocket(), batch.headers.get(), static_cast<unsigned>(want),
                                 MSG_DONTWAIT | MSG_TRUNC, nullptr);
        if (got == -1) {
            LogReceiveError(errno);
            return;
        }
        for (int i = 0; i < got; ++i) {
            const mmsghdr& h = batch.headers[i];
            const size_t n = h.msg_len;
            // Empty datagrams still count towards the limit.
            if (n == 0) continue;  // an empty datagram carries nothing
            // MSG_TRUNC makes msg_len the real length, so either test catches a datagram longer
            // than its slot.
            if ((h.msg_hdr.msg_flags & MSG_TRUNC) || n > static_cast<size_t>(m_ibufsz)) {
                LogDatagramTooLong(static_cast<long>(n));
                continue;
            }
            const socklen_t sa_len = h.msg_hdr.msg_namelen;
            // A name of another size is logged, but the datagram is still delivered with the
            // length reported.
            if (sa_len != kIpv4Len)
                Handler().LogError(this, "recvfrom", 0, "unexpected address struct size", loglevel_warning);
            OnRawData(static_cast<const char*>(batch.vectors[i].iov_base), n,
                      reinterpret_cast<sockaddr*>(&batch.addresses[i]), sa_len);
            // Stops at once, since the batch belongs to a socket that OnRawData has closed.
            if (GetSocket() == -1) return;  // closed by OnRawData
        }
        delivered += got;
        // Fewer datagrams than asked for means the queue is empty for now; otherwise the loop
        // reads the next share.
        if (got < want || delivered == limit) return;  // drained, or this call's share read
    }
}

void UdpSocket::LogReceiveError(int err) {
    // EAGAIN or EWOULDBLOCK only means nothing is queued, so it is not logged.
    if (err != EAGAIN && err != EWOULDBLOCK) Handler().LogError(this, "recvfrom", err, strerror(err), loglevel_error);
}

// Default handlers do nothing; received data is consumed only by overriding these.
void UdpSocket::OnRawData(const char*, size_t, sockaddr*, socklen_t) {}

void UdpSocket::OnRawData(const char*, size_t, sockaddr*, socklen_t, timeval*) {}

// --- Broadcast and multicast ---

void UdpSocket::SetBroadcast(bool b) {
    CreateConnection();
    SetIntOpt(SOL_SOCKET, SO_BROADCAST, b ? 1 : 0, "SetBroadcast", loglevel_warning);
}

bool UdpSocket::IsBroadcast() {
    CreateConnection();
    return GetIntOpt(SOL_SOCKET, SO_BROADCAST, "IsBroadcast", loglevel_warning) != 0;
}

void UdpSocket::SetMulticastTTL(int ttl) {
    CreateConnection();
    SetIntOpt(IPPROTO_IP, IP_MULTICAST_TTL, ttl, "SetMulticastTTL", loglevel_warning);
}

int UdpSocket::GetMulticastTTL() {
    CreateConnection();
    return GetIntOpt(IPPROTO_IP, IP_MULTICAST_TTL, "GetMulticastTTL", loglevel_warning);
}

void UdpSocket::SetMulticastLoop(bool x) {
    CreateConnection();
    SetIntOpt(IPPROTO_IP, IP_MULTICAST_LOOP, x ? 1 : 0, "SetMulticastLoop(ipv4)", loglevel_warning);
}

bool UdpSocket::IsMulticastLoop() {
    CreateConnection();
    return GetIntOpt(IPPROTO_IP, IP_MULTICAST_LOOP, "IsMulticastLoop(ipv4)", loglevel_warning) != 0;
}

void UdpSocket::Membership(int option, const char* label, const std::string& group, const std::string& intf) {
    CreateConnection();
    ip_mreq x;
    memset(&x, 0, sizeof x);
    unsigned long addr = 0;
    // A group that doesn't resolve ends the call with no option set.
    if (!Utility::u2ip(group, addr)) return;
    x.imr_multiaddr.s_addr = static_cast<in_addr_t>(addr);
    Utility::u2ip(intf, addr);  // 0 (the kernel's choice) when it doesn't resolve
    x.imr_interface.s_addr = static_cast<in_addr_t>(addr);
    SetOpt(IPPROTO_IP, option, &x, sizeof x, label, loglevel_warning);
}

void UdpSocket::AddMulticastMembership(const std::string& group, const std::string& intf, int) {
    Membership(IP_ADD_MEMBERSHIP, "AddMulticastMembership(ipv4)", group, intf);
}

void UdpSocket::DropMulticastMembership(const std::string& group, const std::string& intf, int) {
    Membership(IP_DROP_MEMBERSHIP, "DropMulticastMembership(ipv4)", group, intf);
}

// Sets the option on the current descriptor only; unlike the other multicast setters it makes
// none.
void UdpSocket::SetMulticastDefaultInterface(unsigned long a, int) {
    in_addr_t x = static_cast<in_addr_t>(a);
    SetOpt(IPPROTO_IP, IP_MULTICAST_IF, &x, sizeof x, "SetMulticastDefaultInterface(ipv4)", loglevel_warning);
}

void UdpSocket::SetMulticastDefaultInterface(const std::string& intf, int if_index) {
    unsigned long a = 0;
    // Nothing is set when the interface text doesn't resolve.
    if (Utility::u2ip(intf, a)) SetMulticastDefaultInterface(a, if_index);
}
