#pragma once
#include <netinet/in.h>

#include "UtilityTypes.h"

// Windows status numbers of the ICMP echo, kept so that callers read the same values.
enum : DWORD {
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_INVALID_HANDLE = 6,
    ERROR_UNEXP_NET_ERR = 59,
    ERROR_BAD_NET_NAME = 67,
    IP_SUCCESS = 0,
    IP_DEST_NET_UNREACHABLE = 11002,
    IP_DEST_HOST_UNREACHABLE = 11003,
    IP_DEST_PROT_UNREACHABLE = 11004,
    IP_DEST_PORT_UNREACHABLE = 11005,
    IP_PACKET_TOO_BIG = 11009,
    IP_REQ_TIMED_OUT = 11010,
    IP_TTL_EXPIRED_TRANSIT = 11013,
    IP_TTL_EXPIRED_REASSEM = 11014,
    IP_PARAM_PROBLEM = 11015,
    IP_SOURCE_QUENCH = 11016,
    IP_GENERAL_FAILURE = 11050,
};

// Opens the sockets for ICMP echo: an unprivileged datagram socket where the system's
// ping_group_range allows it, else a raw socket (root).
class QDX_API _CPING_ICMP {
public:
    _CPING_ICMP();
    ~_CPING_ICMP();
    // A socket ready for echo requests, and whether it is raw (replies then carry the IP header);
    // -1 when neither kind can be opened.
    int OpenSocket(bool& raw) const;
    bool IsAvailable() const { return m_bAvailable; }

private:
    bool m_bAvailable = true;
};

class QDX_API CPingReply {
public:
    CPingReply() : Address{}, RTT(0), EchoReplyStatus(0) {}
    in_addr Address;        // the host that answered
    ULONG RTT;              // round-trip time in milliseconds
    ULONG EchoReplyStatus;  // 0 = success
};

class QDX_API CPing {
public:
    // One echo request; TRUE and the reply filled when exactly one correct echo came back, otherwise
    // FALSE with the reason in QdxGetLastError().
    BOOL PingUsingICMP(const char* host, CPingReply& reply, BYTE ttl = 10, DWORD timeout = 5000,
                       int packetSize = 32, BYTE tos = 0, BOOL dontFragment = FALSE) const;

protected:
    // Waits up to the time-out for the socket to become readable; FALSE on a bad socket.
    static BOOL IsSocketReadible(int socket, DWORD timeout, BOOL& readable);
};
