#include "ReverseResolver.h"

#include <ares.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "HostsFile.h"

namespace kpv {

namespace {
std::once_flag g_aresInit;
int g_aresInitStatus = ARES_SUCCESS;
}  // namespace

struct CReverseResolver::Impl {
    struct Query {
        Impl* owner = nullptr;
        bool started = false;
        bool done = false;
        std::string name;
    };

    CResolverSettings settings;
    ares_channel channel = nullptr;
    std::vector<uint32_t> addresses;
    std::vector<Query> queries;
    size_t nextToStart = 0;
    // Asked to look in the file, the resolver would open and parse it for every address.
    CHostsFile hosts;

    static void OnHost(void* arg, int status, int, struct hostent* host) {
        auto* q = static_cast<Query*>(arg);
        q->done = true;
        if (status == ARES_SUCCESS && host && host->h_name) q->name = host->h_name;
    }

    void StartUpTo(size_t limit) {
        while (nextToStart < limit && nextToStart < queries.size()) {
            Query& q = queries[nextToStart];
            const uint32_t addr = addresses[nextToStart];
            ++nextToStart;
            if (q.done) continue;  // answered by the hosts file
            q.started = true;
            ares_gethostbyaddr(channel, &addr, sizeof addr, AF_INET, &Impl::OnHost, &q);
        }
    }

    // One round of waiting for socket events or a time-out, at most maxMs.
    void Pump(int maxMs) {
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
        int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS;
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
            }
        }
        options.lookups = lookups;
        status = ares_init_options(&m_impl->channel, &options, mask);
        if (status == ARES_SUCCESS && !m_impl->settings.servers.empty())
            status = ares_set_servers_ports_csv(m_impl->channel, m_impl->settings.servers.c_str());
    }
    if (status != ARES_SUCCESS) {
        if (error) *error = ares_strerror(status);
        return false;
    }
    return true;
}

void CReverseResolver::SetAddresses(std::vector<uint32_t> addresses) {
    m_impl->addresses = std::move(addresses);
    m_impl->queries.assign(m_impl->addresses.size(), Impl::Query{});
    for (size_t i = 0; i < m_impl->queries.size(); ++i) {
        Impl::Query& q = m_impl->queries[i];
        q.owner = m_impl.get();
        if (const std::string* name = m_impl->hosts.Find(m_impl->addresses[i])) {
            q.done = true;
            q.name = *name;
        }
    }
    m_impl->nextToStart = 0;
}

std::string_view CReverseResolver::Wait(size_t index, const std::function<bool()>& keepWaiting,
                                        int checkEveryMs, bool& cancelled) {
    cancelled = false;
    Impl& d = *m_impl;
    d.StartUpTo(index + 1 + d.settings.maxInFlight);
    auto lastCheck = std::chrono::steady_clock::now();
    while (!d.queries[index].done) {
        d.Pump(checkEveryMs);
        const auto now = std::chrono::steady_clock::now();
        if (!d.queries[index].done && now - lastCheck >= std::chrono::milliseconds(checkEveryMs)) {
            lastCheck = now;
            if (keepWaiting && !keepWaiting()) {
                CancelAll();
                cancelled = true;
                return {};
            }
        }
    }
    return d.queries[index].name;
}

void CReverseResolver::CancelAll() {
    if (m_impl->channel) ares_cancel(m_impl->channel);
    m_impl->nextToStart = m_impl->queries.size();
}

}  // namespace kpv
