#pragma once
// A dnsmasq that answers every reverse look-up of IPv4 with a synthesised name: 32 provider domains,
// one per /5 network ("host-<address>.net<k>.provider<k % 7>.test"). Loopback only; run it inside a
// private network.
#include <string>
#include <vector>

// A dnsmasq on 127.0.0.1:port that answers only from what its arguments add (no files, no upstream).
inline std::vector<std::string> DnsmasqArguments(const std::string& dnsmasq, int port) {
    return {dnsmasq,
            "--keep-in-foreground",
            "--no-resolv",
            "--no-hosts",
            "--conf-file=/dev/null",
            "--listen-address=127.0.0.1",
            "--bind-interfaces",
            "--port=" + std::to_string(port),
            "--pid-file",
            "--log-facility=/dev/null"};
}

inline std::vector<std::string> SynthDnsArguments(const std::string& dnsmasq, int port) {
    std::vector<std::string> argv = DnsmasqArguments(dnsmasq, port);
    for (int net = 0; net < 32; ++net)
        argv.push_back("--synth-domain=net" + std::to_string(net) + ".provider" + std::to_string(net % 7) +
                       ".test," + std::to_string(net * 8) + ".0.0.0/5,host-");
    return argv;
}
