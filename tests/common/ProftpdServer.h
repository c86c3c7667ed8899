#pragma once
#include <string>
#include <vector>

#include "LocalFtpServer.h"

// A real proftpd (see LocalFtpServer), a second server whose replies differ from vsftpd's: passive
// and active mode, real ASCII conversion, no chroot. AddConfig() takes directives, several lines in
// one string where a block needs them (e.g. "<Limit DELE>\n  DenyAll\n</Limit>").
//
// Debian's proftpd and vsftpd packages exclude each other, so scripts/setup.sh --tests unpacks proftpd-core
// into a cache folder beside the installed vsftpd; an installed proftpd is used first.
class ProftpdServer : public LocalFtpServer {
public:
    ProftpdServer() : LocalFtpServer(61722) {}

    // "" when proftpd can run here, else why not (for GTEST_SKIP).
    static std::string WhyUnavailable();
    // The proftpd program: the installed one, else the unpacked one; "" when neither is there.
    static std::string Program();
    const char* Name() const override { return "proftpd"; }

private:
    bool WriteServerConfig(std::string* error) override;
    std::vector<std::string> Command() const override;
    std::string LogPath() const override { return dir() / "protocol.log"; }
};

// Skips the test unless a private network can be entered and proftpd can run.
#define REQUIRE_PROFTPD()                                             \
    do {                                                              \
        REQUIRE_PRIVATE_NETWORK();                                    \
        std::string whyNot_ = ProftpdServer::WhyUnavailable();        \
        if (!whyNot_.empty()) GTEST_SKIP() << "proftpd: " << whyNot_; \
    } while (0)
