/*
 * Runs CPing against the loopback address, an unanswered veth link and a forged reply, and checks
 * the return value, the last error and the reply fields. The network tests ask for a private
 * network first, because they change kernel settings and add interfaces. Timing checks use a
 * steady clock, with lower bounds slightly under the requested wait.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "NetNamespace.h"
#include "Ping.h"

namespace {
bool WriteSysctl(const std::string& name, const std::string& value) {
    std::ofstream f("/proc/sys/net/ipv4/" + name);
    f << value;
    // Flushing hands the value to the kernel now, so a refused write shows in the stream state
    // that is returned.
    f.flush();
    return bool(f);
}

class PingProbe : public CPing {
public:
    using CPing::IsSocketReadible;
};

using Clock = std::chrono::steady_clock;
long ElapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}
}  // namespace

TEST(Ping, LoopbackEchoForSeveralSizesBothSocketKinds) {
    REQUIRE_PRIVATE_NETWORK();
    // Datagram sockets first (allowed for every group), then the raw fallback (datagram refused).
    for (const char* range : {"0 2147483647", "1 0"}) {
        // In "1 0" the lower bound is above the upper one, so no group matches and the kernel
        // refuses ICMP datagram sockets.
        ASSERT_TRUE(WriteSysctl("ping_group_range", range));
        for (int size : {0, 32, 300, 10000}) {
            CPingReply reply;
            // Cleared so that an error printed below comes from this call, not from an earlier
            // round.
            QdxSetLastError(0);
            ASSERT_TRUE(CPing().PingUsingICMP("127.0.0.1", reply, 64, 2000, size))
                << range << " size " << size << " error " << QdxGetLastError();
            EXPECT_EQ(std::string(inet_ntoa(reply.Address)), "127.0.0.1");
            EXPECT_EQ(reply.EchoReplyStatus, 0u);
            EXPECT_LT(reply.RTT, 1000u);
        }
    }
    CPingReply reply;
    EXPECT_TRUE(CPing().PingUsingICMP("localhost", reply, 64, 2000, 32, 0, TRUE));
}

TEST(Ping, UnresolvedHostLeavesReplyUnchanged) {
    REQUIRE_PRIVATE_NETWORK();  // no route anywhere: the lookup fails locally
    CPingReply reply;
    // A marker value: it survives only if the failed lookup leaves the reply alone.
    reply.RTT = 1234;
    EXPECT_FALSE(CPing().PingUsingICMP("no-such-host.invalid", reply));
    EXPECT_EQ(QdxGetLastError(), ERROR_BAD_NET_NAME);
    EXPECT_EQ(reply.RTT, 1234u);
}

TEST(Ping, TimeOutThroughVethPeerWithoutHost) {
    REQUIRE_PRIVATE_NETWORK();
    std::string ip = FindProgram("ip");
    if (ip.empty()) GTEST_SKIP() << "ip (iproute2) missing";
    WriteSysctl("ping_group_range", "0 2147483647");
    // Both ends live in this private namespace; the peer answers nothing.
    ASSERT_EQ(RunAndWait({ip, "link", "add", "vt0", "type", "veth", "peer", "name", "vt1"}), 0);
    ASSERT_EQ(RunAndWait({ip, "addr", "add", "10.213.0.1/30", "dev", "vt0"}), 0);
    ASSERT_EQ(RunAndWait({ip, "link", "set", "vt0", "up"}), 0);
    // A veth end has carrier only while its peer is up as well.
    ASSERT_EQ(RunAndWait({ip, "link", "set", "vt1", "up"}), 0);
    CPingReply reply;
    auto start = Clock::now();
    EXPECT_FALSE(CPing().PingUsingICMP("10.213.0.2", reply, 64, 400));
    long elapsed = ElapsedMs(start);
    EXPECT_EQ(QdxGetLastError(), IP_REQ_TIMED_OUT);
    EXPECT_GE(elapsed, 390);
    EXPECT_LT(elapsed, 1500);
    EXPECT_EQ(reply.RTT, 0u);
}

TEST(Ping, AlteredEchoDataIsRejected) {
    REQUIRE_PRIVATE_NETWORK();
    WriteSysctl("ping_group_range", "0 2147483647");
    WriteSysctl("icmp_echo_ignore_all", "1");  // the kernel stays silent; a fake responder answers
    // Opened before the ping is sent, so the request waits in this socket even if the thread
    // starts late.
    int raw = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_GE(raw, 0);
    std::thread responder([raw] {
        BYTE packet[2048];
        pollfd pfd{raw, POLLIN, 0};
        // The 2000 ms wait outlasts the ping's 1500 ms; without a request the loop still ends and
        // join returns.
        while (poll(&pfd, 1, 2000) > 0) {
            ssize_t n = recv(raw, packet, sizeof packet, 0);
            // A raw IPv4 socket delivers the IP header too. Its length is the low four bits in
            // 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
            size_t ihl = size_t(packet[0] & 0x0F) * 4;
            if (n < ssize_t(ihl + 8) || packet[ihl] != ICMP_ECHO) continue;
            BYTE* icmp = packet + ihl;
            size_t len = size_t(n) - ihl;
            // The request is turned into its own reply, keeping identifier and sequence number, so
            // apart from the last byte it still matches what was sent.
            icmp[0] = ICMP_ECHOREPLY;
            icmp[len - 1] = 'F';
            // The checksum field has to be zero while the sum is taken. A correct checksum leaves
            // the altered byte as the reason for rejection.
            icmp[2] = icmp[3] = 0;
            std::uint32_t sum = 0;
            for (size_t i = 0; i + 1 < len; i += 2) sum += (icmp[i] << 8) | icmp[i + 1];
            if (len & 1) sum += icmp[len - 1] << 8;
            while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
            icmp[2] = BYTE(~sum >> 8);
            icmp[3] = BYTE(~sum);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sendto(raw, icmp, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            return;
        }
    });
    CPingReply reply;
    EXPECT_FALSE(CPing().PingUsingICMP("127.0.0.1", reply, 64, 1500, 40));
    EXPECT_EQ(QdxGetLastError(), ERROR_UNEXP_NET_ERR);
    // The thread uses the raw socket, so it must end before the socket is closed.
    responder.join();
    close(raw);

    // The responder is gone and the kernel still ignores echoes, so the same address now times
    // out.
    auto start = Clock::now();
    EXPECT_FALSE(CPing().PingUsingICMP("127.0.0.1", reply, 64, 200));
    EXPECT_EQ(QdxGetLastError(), IP_REQ_TIMED_OUT);
    EXPECT_GE(ElapsedMs(start), 190);
}

TEST(Ping, IsSocketReadible) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // 7 is neither TRUE nor FALSE, so it shows whether the call wrote the result.
    BOOL readable = 7;
    auto start = Clock::now();
    EXPECT_TRUE(PingProbe::IsSocketReadible(fds[0], 100, readable));
    EXPECT_FALSE(readable);
    EXPECT_GE(ElapsedMs(start), 95);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(PingProbe::IsSocketReadible(fds[0], 2500, readable));
    EXPECT_TRUE(readable);
    close(fds[0]);
    close(fds[1]);
    readable = 7;
    // The descriptor is closed by now: the call itself fails and leaves the output value
    // untouched, unlike a timeout, which succeeds with FALSE in it.
    EXPECT_FALSE(PingProbe::IsSocketReadible(fds[0], 10, readable));
    EXPECT_EQ(readable, 7);
}
