// Reverse (address to host name) look-ups on c-ares, many in flight, results taken in request order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kpv {

struct CResolverSettings {
    std::string servers;       // "host:port,..." in place of the system's resolver configuration; "" = system
    int timeoutMs = 3000;      // first try of one query; c-ares doubles it per round
    int tries = 2;             // rounds over the servers per query
    size_t maxInFlight = 32;   // look-ups started ahead of the one awaited
    bool useHostsFile = true;  // look in the hosts file before asking DNS
    std::string hostsFile = "/etc/hosts";
};

class CReverseResolver {
public:
    explicit CReverseResolver(const CResolverSettings& settings);
    ~CReverseResolver();
    CReverseResolver(const CReverseResolver&) = delete;
    CReverseResolver& operator=(const CReverseResolver&) = delete;

    // FALSE with the reason when the resolver cannot be set up.
    bool Init(std::string* error);
    // Queues the IPv4 addresses (network byte order) to look up, in the order they will be awaited.
    void SetAddresses(std::vector<uint32_t> addresses);
    // Waits for look-up `index` (started ahead as the window allows). While it waits, `keepWaiting` is
    // asked every `checkEveryMs`; FALSE from it stops everything. Result: the host name, or "" when
    // there was no answer, valid until the next SetAddresses. `cancelled` is set when keepWaiting said
    // stop.
    std::string_view Wait(size_t index, const std::function<bool()>& keepWaiting, int checkEveryMs,
                          bool& cancelled);
    // Time Wait spent on answers that were not in yet.
    std::chrono::steady_clock::duration WaitedTime() const;
    // Stops every look-up in flight at once.
    void CancelAll();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kpv
