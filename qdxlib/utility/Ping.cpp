/*
 * Sends one ICMP echo request over IPv4 and waits for the matching answer until a deadline.
 * PingUsingICMP resolves the host, takes a socket from OpenSocket, sends the packet and then
 * polls. The kind of socket decides how errors arrive: a raw socket reads them as packets in
 * ReadPacket, while a datagram socket has them queued for ReadErrorQueue. Both readers return an
 * EchoResult, and kind None sends the loop back to waiting. Failure reasons go to QdxSetLastError.
 */
#include "Ping.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {
_CPING_ICMP g_icmp;

// Failure traces of diagnostic builds.
template <typename... Args>
void Trace(const char* format, Args... args) {
#ifndef NDEBUG
    std::fprintf(stderr, format, args...);
#else
    ((void)args, ...);
    (void)format;
#endif
}

// Internet checksum: adds big-endian 16-bit words, folds the carries back in and inverts the sum.
// The checksum field must be zero on entry. For example 08 00 00 00 00 01 00 02 adds up to 0x0803,
// which inverts to 0xF7FC; htons makes it lie in memory as F7 FC.
std::uint16_t Checksum(const BYTE* data, size_t length) {
    std::uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += (std::uint32_t(data[i]) << 8) | data[i + 1];
    // An odd last byte is the high half of a word padded with zero, so a trailing 'E' adds 0x4500.
    if (length & 1) sum += std::uint32_t(data[length - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum));
}

// ICMP error type and code as the Windows echo status.
DWORD StatusOfIcmpError(int type, int code) {
    switch (type) {
        case ICMP_DEST_UNREACH:
            switch (code) {
                case ICMP_NET_UNREACH:
                    return IP_DEST_NET_UNREACHABLE;
                case ICMP_PROT_UNREACH:
                    return IP_DEST_PROT_UNREACHABLE;
                case ICMP_PORT_UNREACH:
                    return IP_DEST_PORT_UNREACHABLE;
                case ICMP_FRAG_NEEDED:
                    return IP_PACKET_TOO_BIG;
                // Host unreachable itself and the remaining codes share this status.
                default:
                    return IP_DEST_HOST_UNREACHABLE;
            }
        case ICMP_TIME_EXCEEDED:
            // Code 0 means the TTL ran out on the way, code 1 that the fragments were not
            // reassembled in time.
            return code == 0 ? IP_TTL_EXPIRED_TRANSIT : IP_TTL_EXPIRED_REASSEM;
        case ICMP_PARAMETERPROB:
            return IP_PARAM_PROBLEM;
        case ICMP_SOURCE_QUENCH:
            return IP_SOURCE_QUENCH;
        default:
            return IP_GENERAL_FAILURE;
    }
}

// Closes the descriptor on every return path of PingUsingICMP after the socket was opened.
class SocketCloser {
public:
    explicit SocketCloser(int fd) : m_fd(fd) {}
    ~SocketCloser() { close(m_fd); }

private:
    int m_fd;
};

// The random start and atomic step give concurrent pings in this process different numbers until
// the 16 bits wrap. Datagram sockets depend on this number for matching, since their identifier is
// not compared.
std::uint16_t NextSequence() {
    static std::atomic<std::uint16_t> sequence{static_cast<std::uint16_t>(std::random_device{}())};
    return sequence++;
}

// from and data are filled only for Echo, status only for Error.
struct EchoResult {
    enum Kind { None, Echo, Error } kind = None;
    in_addr from{};
    std::vector<BYTE> data;
    DWORD status = 0;
};

// Reads one packet and classifies it as our echo reply, an ICMP error about our request, or
// something else (None).
EchoResult ReadPacket(int fd, bool raw, std::uint16_t id, std::uint16_t sequence, in_addr target) {
    EchoResult result;
    // Larger than the biggest IPv4 packet (65535 bytes), so no reply is cut short and then
    // mistaken for a damaged one.
    std::vector<BYTE> buffer(65536 + 64);
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // Must not block: a packet that poll announced can still be dropped before it is read, and
    // waiting here would overrun the caller's deadline.
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                         &fromLen);
    if (n <= 0) return result;
    const BYTE* p = buffer.data();
    size_t length = static_cast<size_t>(n);
    if (raw) {
        if (length < 20) return result;
        // The low four bits give the IP header length in 32-bit words: a first byte of 0x45 means
        // 5 * 4 = 20 bytes.
        size_t ihl = size_t(p[0] & 0x0F) * 4;
        if (ihl < 20 || length < ihl) return result;
        p += ihl;
        length -= ihl;
    }
    // An ICMP header takes 8 bytes. This check also keeps the later length - 8 from wrapping
    // around.
    if (length < 8) return result;
    int type = p[0];
    std::uint16_t gotId, gotSeq;
    std::memcpy(&gotId, p + 4, 2);
    std::memcpy(&gotSeq, p + 6, 2);
    if (type == ICMP_ECHOREPLY) {
        // The kernel filters datagram sockets by their identifier itself (and rewrites it).
        if ((raw && ntohs(gotId) != id) || ntohs(gotSeq) != sequence || from.sin_addr.s_addr != target.s_addr)
            return result;
        result.kind = EchoResult::Echo;
        result.from = from.sin_addr;
        result.data.assign(p + 8, p + length);
        return result;
    }
    if (raw && (type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED || type == ICMP_PARAMETERPROB ||
                type == ICMP_SOURCE_QUENCH)) {
        // The error quotes our request: its IP header and the first 8 bytes of our ICMP header.
        const BYTE* quoted = p + 8;
        size_t quotedLength = length - 8;
        if (quotedLength < 20) return result;
        size_t ihl = size_t(quoted[0] & 0x0F) * 4;
        // Byte 9 of the quoted IP header is the protocol. The 8 bytes required after the header
        // hold the identifier and sequence read below.
        if (ihl < 20 || quotedLength < ihl + 8 || quoted[9] != IPPROTO_ICMP) return result;
        in_addr dest;
        std::memcpy(&dest, quoted + 16, 4);
        const BYTE* icmp = quoted + ihl;
        std::memcpy(&gotId, icmp + 4, 2);
        std::memcpy(&gotSeq, icmp + 6, 2);
        // The error often comes from a router on the way, so its sender is not compared; the
        // quoted destination, identifier and sequence tie it to our request.
        if (icmp[0] != ICMP_ECHO || ntohs(gotId) != id || ntohs(gotSeq) != sequence ||
            dest.s_addr != target.s_addr)
            return result;
        result.kind = EchoResult::Error;
        result.status = StatusOfIcmpError(type, p[1]);
    }
    // Other packets stay None, such as our own request, which a raw socket also receives when the
    // target is this machine.
    return result;
}

// Errors queued on a datagram socket (IP_RECVERR): ICMP errors about our request or local failures.
EchoResult ReadErrorQueue(int fd) {
    // Stays None when the queue is empty. Identifier and sequence need no check, as the socket
    // carries a single request.
    EchoResult result;
    BYTE data[512];
    char control[512];
    iovec iov{data, sizeof data};
    sockaddr_in from{};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return result;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err err;
        std::memcpy(&err, CMSG_DATA(c), sizeof err);
        result.kind = EchoResult::Error;
        // Only errors of ICMP origin carry an ICMP type and code. A local one is told by its
        // errno, such as EMSGSIZE for a packet above the path MTU that may not be fragmented.
        if (err.ee_origin == SO_EE_ORIGIN_ICMP)
            result.status = StatusOfIcmpError(err.ee_type, err.ee_code);
        else
            result.status = err.ee_errno == EMSGSIZE ? IP_PACKET_TOO_BIG : IP_GENERAL_FAILURE;
    }
    return result;
}
}  // namespace

_CPING_ICMP::_CPING_ICMP() = default;
_CPING_ICMP::~_CPING_ICMP() {
    m_bAvailable = false;
}

// raw is left true when both attempts fail, so the descriptor has to be tested first.
int _CPING_ICMP::OpenSocket(bool& raw) const {
    raw = false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0) return fd;
    raw = true;
    return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
}

// reply is written only on success; on failure it keeps its earlier contents.
BOOL CPing::PingUsingICMP(const char* host, CPingReply& reply, BYTE ttl, DWORD timeout, int packetSize,
                          BYTE tos, BOOL dontFragment) const {
    if (!g_icmp.IsAvailable()) {
        Trace("CPing::PingUsingICMP, ICMP dll is not available\n");
        QdxSetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // An IPv4 packet holds at most 65507 data bytes beside 28 bytes of headers. Sizes from 65508
    // to 65535 pass here, but sendto refuses them with EMSGSIZE, reported as IP_PACKET_TOO_BIG.
    if (packetSize < 0 || packetSize > 65535 || !host) {
        QdxSetLastError(IP_GENERAL_FAILURE);
        return FALSE;
    }

    in_addr target{};
    target.s_addr = inet_addr(host);
    if (target.s_addr == INADDR_NONE) {
        addrinfo hints{};
        // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
        hints.ai_family = AF_INET;
        addrinfo* found = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) {
            Trace("CPing::PingUsingICMP, Could not resolve the host name %s\n", host);
            QdxSetLastError(ERROR_BAD_NET_NAME);
            return FALSE;
        }
        target = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }

    bool raw = false;
    int fd = g_icmp.OpenSocket(raw);
    if (fd < 0) {
        Trace("CPing::PingUsingICMP, Could not get a valid ICMP handle\n");
        QdxSetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SocketCloser closer(fd);
    int value = ttl;
    setsockopt(fd, IPPROTO_IP, IP_TTL, &value, sizeof value);
    value = tos;
    setsockopt(fd, IPPROTO_IP, IP_TOS, &value, sizeof value);
    // DO sets the don't-fragment bit and makes the kernel refuse packets above the known MTU; DONT
    // allows fragmenting.
    value = dontFragment ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &value, sizeof value);
    value = 1;
    // Without this a datagram socket would not report ICMP errors, and an unreachable host would
    // look like a time-out.
    if (!raw) setsockopt(fd, SOL_IP, IP_RECVERR, &value, sizeof value);

    std::uint16_t id = static_cast<std::uint16_t>(std::random_device{}());
    std::uint16_t sequence = NextSequence();
    // The reply must bring back this same fill byte, which is checked below.
    std::vector<BYTE> request(8 + size_t(packetSize), 'E');
    request[0] = ICMP_ECHO;
    request[1] = 0;
    // The checksum is computed over the packet with its own field at zero, then stored there.
    request[2] = request[3] = 0;
    std::uint16_t netId = htons(id), netSeq = htons(sequence);
    std::memcpy(&request[4], &netId, 2);
    std::memcpy(&request[6], &netSeq, 2);
    std::uint16_t sum = Checksum(request.data(), request.size());
    std::memcpy(&request[2], &sum, 2);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = target;
    auto start = std::chrono::steady_clock::now();
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        int error = errno;
        Trace("CPing::PingUsingICMP, Could not get a valid ICMP response\n");
        QdxSetLastError(error == EMSGSIZE ? IP_PACKET_TOO_BIG : IP_GENERAL_FAILURE);
        return FALSE;
    }

    auto deadline = start + std::chrono::milliseconds(timeout);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Rounded up: with 0.4 ms left, truncation would give poll 0 and end the wait early,
        // whereas this waits 1 ms.
        int waitMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        pollfd pfd{fd, POLLIN, 0};
        int ready = poll(&pfd, 1, waitMs);
        // A signal only interrupts the wait; the remaining time is worked out again from the fixed
        // deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        EchoResult result =
            (pfd.revents & POLLERR) ? ReadErrorQueue(fd) : ReadPacket(fd, raw, id, sequence, target);
        if (result.kind == EchoResult::Error) {
            Trace("CPing::PingUsingICMP, Could not get a valid ICMP response\n");
            QdxSetLastError(result.status);
            return FALSE;
        }
        if (result.kind != EchoResult::Echo) continue;
        // Whole milliseconds, rounded down: 0.7 ms gives 0, so an RTT of 0 is a valid result.
        ULONG rtt = static_cast<ULONG>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        // A matching reply with a wrong length or content ends the ping at once instead of waiting
        // for another.
        bool intact = result.data.size() == size_t(packetSize);
        for (BYTE b : result.data) intact = intact && b == 'E';
        if (!intact) {
            QdxSetLastError(ERROR_UNEXP_NET_ERR);
            return FALSE;
        }
        reply.Address = result.from;
        reply.RTT = rtt;
        reply.EchoReplyStatus = IP_SUCCESS;
        return TRUE;
    }
    // Reached at the deadline and also when poll fails for a reason other than a signal. A timeout
    // of 0 ends here without a poll, though the request was sent.
    Trace("CPing::PingUsingICMP, Could not get a valid ICMP response\n");
    QdxSetLastError(IP_REQ_TIMED_OUT);
    return FALSE;
}

// A time-out is no failure: it returns TRUE with readable FALSE. On a FALSE return readable is
// left unchanged.
BOOL CPing::IsSocketReadible(int socket, DWORD timeout, BOOL& readable) {
    // poll rather than select: select cannot take descriptors above FD_SETSIZE.
    if (socket < 0) return FALSE;
    pollfd pfd{socket, POLLIN, 0};
    int ready;
    do {
        // poll takes a signed int, where a larger value would turn negative and mean an endless
        // wait.
        ready = poll(&pfd, 1, static_cast<int>(timeout > 0x7FFFFFFF ? 0x7FFFFFFF : timeout));
    } while (ready < 0 && errno == EINTR);
    // poll reports a descriptor that is not open through POLLNVAL with a positive count, not by
    // returning -1.
    if (ready < 0 || (pfd.revents & POLLNVAL)) return FALSE;
    readable = ready > 0;
    return TRUE;
}
