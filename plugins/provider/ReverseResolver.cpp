#include "ReverseResolver.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <numeric>
#include <random>

#include "HostsFile.h"

namespace kpv {

namespace {
std::once_flag g_aresInit;

// Fills the buffer from the kernel's random source (std::random_device where getrandom fails).
void FillRandom(void* buffer, size_t size) {
    auto* at = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t n = getrandom(at, size, 0);
        if (n > 0) {
            at += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            std::random_device device;
            for (; size > 0; --size) *at++ = static_cast<unsigned char>(device());
        }
    }
}

int g_aresInitStatus = ARES_SUCCESS;

// Texts that stay where they are until the arena goes: answers are views into it.
class CNameArena {
public:
    std::string_view Store(std::string_view text) {
        if (m_used + text.size() > m_size) {
            m_size = std::max(kBlock, text.size());
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_size));
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        std::memcpy(at, text.data(), text.size());
        m_used += text.size();
        return std::string_view(at, text.size());
    }
    void Clear() {
        m_blocks.clear();
        m_used = m_size = 0;
    }

private:
    static constexpr size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    size_t m_used = 0, m_size = 0;
};

// The channel's UDP sockets: queries are sent in batches (one sendmmsg for all those started since the
// last wait) and answers read in batches, instead of one system call per packet each way. TCP passes
// straight through.
class CBatchedSockets {
public:
    static const ares_socket_functions kFunctions;

    // Sends what was queued on every socket.
    void Flush() {
        for (const auto& s : m_sockets) Flush(*s);
    }
    // A socket whose batched send failed: its error is due to the resolver, as a read would have seen it.
    ares_socket_t PendingError() const {
        for (const auto& s : m_sockets)
            if (s->error) return s->fd;
        return ARES_SOCKET_BAD;
    }
    // Drops an error the resolver did not read, so that it is not offered again and again.
    void ClearError(ares_socket_t fd) {
        if (Socket* s = Find(fd)) s->error = 0;
    }

private:
    // Above the usual window of look-ups out, so that a round takes one call each way.
    static constexpr size_t kBatch = 128;
    static constexpr size_t kQuerySize = 512;
    static constexpr size_t kAnswerSize = 4097;  // c-ares reads UDP answers into a buffer of this size

    struct Socket {
        ares_socket_t fd = ARES_SOCKET_BAD;
        bool udp = false;
        int error = 0;
        size_t queued = 0;
        std::unique_ptr<char[]> out;  // kBatch queries of kQuerySize bytes
        size_t outLength[kBatch] = {};
        std::unique_ptr<char[]> in;  // kBatch answers of kAnswerSize bytes
        mmsghdr inHeaders[kBatch] = {};
        iovec inVectors[kBatch] = {};
        sockaddr_storage inFrom[kBatch] = {};
        size_t inCount = 0, inNext = 0;
        bool drained = false;
    };

    Socket* Find(ares_socket_t fd) {
        for (const auto& s : m_sockets)
            if (s->fd == fd) return s.get();
        return nullptr;
    }

    static void Flush(Socket& s) {
        size_t sent = 0;
        while (sent < s.queued) {
            mmsghdr headers[kBatch] = {};
            iovec vectors[kBatch];
            const size_t n = s.queued - sent;
            for (size_t i = 0; i < n; ++i) {
                vectors[i] = iovec{s.out.get() + (sent + i) * kQuerySize, s.outLength[sent + i]};
                headers[i].msg_hdr.msg_iov = &vectors[i];
                headers[i].msg_hdr.msg_iovlen = 1;
            }
            const int r = sendmmsg(s.fd, headers, static_cast<unsigned>(n), 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                // The rest is lost, as a failed send would lose it; the resolver hears of it on its next
                // read and moves the socket's queries on.
                if (errno != EAGAIN && errno != EWOULDBLOCK) s.error = errno;
                break;
            }
            sent += static_cast<size_t>(r);
        }
        s.queued = 0;
    }

    static ares_socket_t Open(int domain, int type, int protocol, void* self) {
        auto& d = *static_cast<CBatchedSockets*>(self);
        const int fd = socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        if (fd < 0) return ARES_SOCKET_BAD;
        Socket& s = *d.m_sockets.emplace_back(std::make_unique<Socket>());
        s.fd = fd;
        s.udp = type == SOCK_DGRAM;
        if (!s.udp) {
            // Set here too, since the resolver may leave sockets it did not make as they are: a small
            // query must not wait for more data to fill a segment.
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        if (s.udp) {
            s.out = d.m_spareOut ? std::move(d.m_spareOut)
                                 : std::make_unique_for_overwrite<char[]>(kBatch * kQuerySize);
            s.in = d.m_spareIn ? std::move(d.m_spareIn)
                               : std::make_unique_for_overwrite<char[]>(kBatch * kAnswerSize);
        }
        return fd;
    }

    static int Close(ares_socket_t fd, void* self) {
        auto& d = *static_cast<CBatchedSockets*>(self);
        if (Socket* s = d.Find(fd); s && s->udp) {
            // Kept for the next socket: without a network the resolver opens and closes one per try.
            d.m_spareOut = std::move(s->out);
            d.m_spareIn = std::move(s->in);
        }
        std::erase_if(d.m_sockets, [fd](const auto& s) { return s->fd == fd; });
        return close(fd);
    }

    static int Connect(ares_socket_t fd, const sockaddr* address, ares_socklen_t length, void*) {
        return connect(fd, address, length);
    }

    static ares_ssize_t Receive(ares_socket_t fd, void* buffer, size_t length, int flags, sockaddr* from,
                                ares_socklen_t* fromLength, void* self) {
        Socket* s = static_cast<CBatchedSockets*>(self)->Find(fd);
        if (!s || !s->udp) return recvfrom(fd, buffer, length, flags, from, fromLength);
        if (s->error) {
            errno = s->error;
            s->error = 0;
            return -1;
        }
        if (s->inNext == s->inCount) {
            // A short batch emptied the socket: the resolver reads until told so, and the next poll
            // wakes it for what comes later.
            if (s->drained) {
                s->drained = false;
                errno = EAGAIN;
                return -1;
            }
            for (size_t i = 0; i < kBatch; ++i) {
                s->inVectors[i] = iovec{s->in.get() + i * kAnswerSize, kAnswerSize};
                s->inHeaders[i].msg_hdr = msghdr{};
                s->inHeaders[i].msg_hdr.msg_name = &s->inFrom[i];
                s->inHeaders[i].msg_hdr.msg_namelen = sizeof s->inFrom[i];
                s->inHeaders[i].msg_hdr.msg_iov = &s->inVectors[i];
                s->inHeaders[i].msg_hdr.msg_iovlen = 1;
            }
            const int r = recvmmsg(fd, s->inHeaders, kBatch, MSG_DONTWAIT, nullptr);
            if (r <= 0) return r;
            s->inCount = static_cast<size_t>(r);
            s->drained = s->inCount < kBatch;
            s->inNext = 0;
        }
        const mmsghdr& m = s->inHeaders[s->inNext];
        const size_t n = std::min<size_t>(m.msg_len, length);
        std::memcpy(buffer, s->inVectors[s->inNext].iov_base, n);
        if (from && fromLength) {
            const ares_socklen_t k = std::min<ares_socklen_t>(*fromLength, m.msg_hdr.msg_namelen);
            std::memcpy(from, m.msg_hdr.msg_name, k);
            *fromLength = m.msg_hdr.msg_namelen;
        }
        ++s->inNext;
        return static_cast<ares_ssize_t>(n);
    }

    static ares_ssize_t Send(ares_socket_t fd, const iovec* vectors, int count, void* self) {
        Socket* s = static_cast<CBatchedSockets*>(self)->Find(fd);
        size_t total = 0;
        for (int i = 0; i < count; ++i) total += vectors[i].iov_len;
        if (!s || !s->udp || total > kQuerySize) {
            if (s && s->udp) Flush(*s);
            return writev(fd, vectors, count);
        }
        if (s->error) {
            errno = s->error;
            s->error = 0;
            return -1;
        }
        char* at = s->out.get() + s->queued * kQuerySize;
        for (int i = 0; i < count; ++i) {
            std::memcpy(at, vectors[i].iov_base, vectors[i].iov_len);
            at += vectors[i].iov_len;
        }
        s->outLength[s->queued++] = total;
        if (s->queued == kBatch) Flush(*s);
        return static_cast<ares_ssize_t>(total);
    }

    std::vector<std::unique_ptr<Socket>> m_sockets;  // the headers point into their own socket
    std::unique_ptr<char[]> m_spareOut, m_spareIn;   // the buffers of the last UDP socket closed
};

const ares_socket_functions CBatchedSockets::kFunctions = {&CBatchedSockets::Open, &CBatchedSockets::Close,
                                                           &CBatchedSockets::Connect,
                                                           &CBatchedSockets::Receive, &CBatchedSockets::Send};

}  // namespace

struct CReverseResolver::Impl {
    struct Query {
        Impl* owner = nullptr;
        uint32_t address = 0;
        bool done = false;
        std::string_view name;
    };

    CResolverSettings settings;
    ares_channel channel = nullptr;
    std::vector<Query> queries;
    size_t nextToStart = 0;
    size_t started = 0, completed = 0;
    std::chrono::steady_clock::duration waited{};
    static constexpr size_t kCoalesceInFlight = 16;
    static constexpr long kCoalesceNs = 100'000;
    // Asked to look in the file, the resolver would open and parse it for every address.
    CHostsFile hosts;
    // The resolver reads the hosts file itself: whole address look-ups go to it.
    bool resolverReadsHosts = false;
    CNameArena names;
    CBatchedSockets sockets;
    std::vector<uint16_t> ids;
    size_t nextId = 0;

    static void OnHost(void* arg, int status, int, struct hostent* host) {
        auto* q = static_cast<Query*>(arg);
        q->done = true;
        ++q->owner->completed;
        if (status == ARES_SUCCESS && host && host->h_name) q->name = q->owner->names.Store(host->h_name);
    }

    static unsigned Read16(const unsigned char* at) { return static_cast<unsigned>(at[0] << 8 | at[1]); }

    // The host name of the usual answer: one PTR record whose owner points at the question and whose
    // name has only letters, digits, '-' and '_'. FALSE for anything else, which c-ares's parser reads.
    // What this accepts the parser reads to the same name.
    static bool PlainPtrName(const unsigned char* a, size_t length, char* out, size_t capacity,
                             size_t& outLength) {
        if (length < 12 || Read16(a + 4) != 1 || Read16(a + 6) != 1) return false;
        size_t p = 12;
        for (;;) {
            if (p >= length || a[p] > 63) return false;
            if (a[p] == 0) break;
            p += 1u + a[p];
        }
        p += 1 + 4;  // the question's type and class
        if (p + 2 + 10 > length || a[p] != 0xC0 || a[p + 1] != 12) return false;
        p += 2;
        if (Read16(a + p) != ns_t_ptr || Read16(a + p + 2) != ns_c_in || p + 10 + Read16(a + p + 8) > length)
            return false;
        p += 10;
        // Compression pointers only backwards from where the current run of labels began: no loops.
        size_t floor = p, n = 0;
        for (;;) {
            if (p >= length) return false;
            const unsigned c = a[p];
            if (c == 0) break;
            if ((c & 0xC0) == 0xC0) {
                if (p + 1 >= length) return false;
                const size_t to = (c & 0x3F) << 8 | a[p + 1];
                if (to >= floor) return false;
                p = floor = to;
                continue;
            }
            if (c > 63 || p + 1 + c > length || n + 1 + c > capacity) return false;
            if (n) out[n++] = '.';
            for (size_t i = 1; i <= c; ++i) {
                const unsigned char ch = a[p + i];
                if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                      ch == '-' || ch == '_'))
                    return false;
                out[n++] = static_cast<char>(ch);
            }
            p += 1 + c;
        }
        outLength = n;
        return n > 0;
    }

    // The answer read as the resolver's own address look-up reads it. Sent with ares_send, the answer's
    // code is checked here as ares_query would.
    static void OnPtr(void* arg, int status, int, unsigned char* answer, int length) {
        auto* q = static_cast<Query*>(arg);
        q->done = true;
        ++q->owner->completed;
        if (status != ARES_SUCCESS || length < 12 || (answer[3] & 0x0F) != ns_r_noerror ||
            Read16(answer + 6) == 0)
            return;
        char name[256];
        size_t n = 0;
        if (PlainPtrName(answer, static_cast<size_t>(length), name, sizeof name, n)) {
            q->name = q->owner->names.Store(std::string_view(name, n));
            return;
        }
        hostent* host = nullptr;
        in_addr address{q->address};
        if (ares_parse_ptr_reply(answer, length, &address, sizeof address, AF_INET, &host) == ARES_SUCCESS &&
            host && host->h_name)
            q->name = q->owner->names.Store(host->h_name);
        if (host) ares_free_hostent(host);
    }

    // The PTR query for an address in network byte order, as ares_query would write it
    // ("d.c.b.a.in-addr.arpa", recursion desired); the ID is set by the caller. Returns its length.
    static size_t PtrQuery(uint32_t address, unsigned char* out) {
        static constexpr unsigned char kHeader[12] = {0, 0, 0x01, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        static constexpr unsigned char kTail[] = {7,   'i', 'n', '-', 'a', 'd', 'd',      'r', 4,
                                                  'a', 'r', 'p', 'a', 0,   0,   ns_t_ptr, 0,   ns_c_in};
        std::memcpy(out, kHeader, sizeof kHeader);
        unsigned char* at = out + sizeof kHeader;
        const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
        for (int i = 3; i >= 0; --i) {
            const unsigned v = bytes[i];
            unsigned char* len = at++;
            if (v >= 100) *at++ = static_cast<unsigned char>('0' + v / 100);
            if (v >= 10) *at++ = static_cast<unsigned char>('0' + v / 10 % 10);
            *at++ = static_cast<unsigned char>('0' + v % 10);
            *len = static_cast<unsigned char>(at - len - 1);
        }
        std::memcpy(at, kTail, sizeof kTail);
        return static_cast<size_t>(at + sizeof kTail - out);
    }

    // Query IDs in a random order (as unguessable as the resolver's own), none repeated within 65,536
    // queries: far more than are ever out at once.
    uint16_t NextId() {
        if (ids.empty()) {
            ids.resize(65536);
            std::iota(ids.begin(), ids.end(), uint16_t{0});
            // Every swap from the kernel's random source: a generator seeded once would let a few
            // observed ids give away the rest to whoever forges answers.
            std::vector<uint32_t> random(ids.size());
            FillRandom(random.data(), random.size() * sizeof random[0]);
            for (size_t i = ids.size() - 1; i > 0; --i) std::swap(ids[i], ids[random[i] % (i + 1)]);
        }
        const uint16_t id = ids[nextId];
        nextId = (nextId + 1) & 0xFFFF;
        return id;
    }

    void StartUpTo(size_t limit) {
        while (nextToStart < limit && nextToStart < queries.size()) {
            Query& q = queries[nextToStart++];
            if (q.done) continue;  // answered by the hosts file
            ++started;
            if (resolverReadsHosts) {
                ares_gethostbyaddr(channel, &q.address, sizeof q.address, AF_INET, &Impl::OnHost, &q);
            } else {
                unsigned char packet[64];
                const size_t length = PtrQuery(q.address, packet);
                const uint16_t id = NextId();
                packet[0] = static_cast<unsigned char>(id >> 8);
                packet[1] = static_cast<unsigned char>(id);
                ares_send(channel, packet, static_cast<int>(length), &Impl::OnPtr, &q);
            }
        }
    }

    // One round of waiting for socket events or a time-out, at most maxMs.
    void Pump(int maxMs) {
        sockets.Flush();
        if (const ares_socket_t failed = sockets.PendingError(); failed != ARES_SOCKET_BAD) {
            ares_process_fd(channel, failed, ARES_SOCKET_BAD);
            sockets.ClearError(failed);
            return;
        }
        ares_socket_t socks[ARES_GETSOCK_MAXNUM];
        const int mask = ares_getsock(channel, socks, ARES_GETSOCK_MAXNUM);
        pollfd fds[ARES_GETSOCK_MAXNUM];
        nfds_t n = 0;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            short events = 0;
            if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
            if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
            if (events) fds[n++] = pollfd{socks[i], events, 0};
        }
        timeval limit{maxMs / 1000, (maxMs % 1000) * 1000};
        timeval tv{};
        const timeval* next = ares_timeout(channel, &limit, &tv);
        const int waitMs = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
        const int ready = poll(fds, n, waitMs);
        // With many look-ups out, answers come one behind the other: a moment's pause lets a round
        // read a run of them instead of waking once per answer.
        if (ready > 0 && started - completed >= kCoalesceInFlight) {
            const timespec pause{0, kCoalesceNs};
            nanosleep(&pause, nullptr);
        }
        if (ready <= 0) {
            ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs and retries
            return;
        }
        for (nfds_t i = 0; i < n; ++i) {
            const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
            const bool writable = fds[i].revents & POLLOUT;
            if (readable || writable)
                ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                                writable ? fds[i].fd : ARES_SOCKET_BAD);
        }
    }
};

CReverseResolver::CReverseResolver(const CResolverSettings& settings) : m_impl(std::make_unique<Impl>()) {
    m_impl->settings = settings;
}

CReverseResolver::~CReverseResolver() {
    // Destroying the channel completes the queries still open; their records are still alive here.
    if (m_impl->channel) ares_destroy(m_impl->channel);
}

bool CReverseResolver::Init(std::string* error) {
    std::call_once(g_aresInit, [] { g_aresInitStatus = ares_library_init(ARES_LIB_INIT_ALL); });
    int status = g_aresInitStatus;
    if (status == ARES_SUCCESS) {
        ares_options options{};
        int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
        // Each time the last answer out is read the resolver would close its socket, and open a new one
        // for the next query: with answers read in runs that is most rounds.
        options.flags = ARES_FLAG_STAYOPEN;
        options.timeout = m_impl->settings.timeoutMs;
        options.tries = m_impl->settings.tries;
        // The hosts file is read here once; only a file the resolver reads in its own way is left to
        // it, at one reading per address.
        char lookups[3] = "b";
        if (m_impl->settings.useHostsFile) {
            m_impl->hosts.Load(m_impl->settings.hostsFile);
            if (!m_impl->hosts.IsExact()) {
                m_impl->hosts = CHostsFile();
                std::strcpy(lookups, "fb");
                m_impl->resolverReadsHosts = true;
            }
        }
        options.lookups = lookups;
        status = ares_init_options(&m_impl->channel, &options, mask);
        if (status == ARES_SUCCESS && !m_impl->settings.servers.empty())
            status = ares_set_servers_ports_csv(m_impl->channel, m_impl->settings.servers.c_str());
        if (status == ARES_SUCCESS)
            ares_set_socket_functions(m_impl->channel, &CBatchedSockets::kFunctions, &m_impl->sockets);
    }
    if (status != ARES_SUCCESS) {
        if (error) *error = ares_strerror(status);
        return false;
    }
    return true;
}

void CReverseResolver::SetAddresses(std::vector<uint32_t> addresses) {
    Impl& d = *m_impl;
    d.names.Clear();
    d.queries.assign(addresses.size(), Impl::Query{});
    for (size_t i = 0; i < addresses.size(); ++i) {
        Impl::Query& q = d.queries[i];
        q.owner = &d;
        q.address = addresses[i];
        if (const std::string* name = d.hosts.Find(q.address)) {
            q.done = true;
            q.name = *name;
        }
    }
    d.nextToStart = 0;
    d.started = d.completed = 0;
}

std::string_view CReverseResolver::Wait(size_t index, const std::function<bool()>& keepWaiting,
                                        int checkEveryMs, bool& cancelled) {
    cancelled = false;
    Impl& d = *m_impl;
    d.StartUpTo(index + 1 + d.settings.maxInFlight);
    if (d.queries[index].done) return d.queries[index].name;
    const auto start = std::chrono::steady_clock::now();
    auto lastCheck = start;
    while (!d.queries[index].done) {
        d.Pump(checkEveryMs);
        const auto now = std::chrono::steady_clock::now();
        if (!d.queries[index].done && now - lastCheck >= std::chrono::milliseconds(checkEveryMs)) {
            lastCheck = now;
            if (keepWaiting && !keepWaiting()) {
                CancelAll();
                cancelled = true;
                d.waited += std::chrono::steady_clock::now() - start;
                return {};
            }
        }
    }
    d.waited += std::chrono::steady_clock::now() - start;
    return d.queries[index].name;
}

std::chrono::steady_clock::duration CReverseResolver::WaitedTime() const {
    return m_impl->waited;
}

void CReverseResolver::CancelAll() {
    if (m_impl->channel) ares_cancel(m_impl->channel);
    m_impl->nextToStart = m_impl->queries.size();
}

}  // namespace kpv
