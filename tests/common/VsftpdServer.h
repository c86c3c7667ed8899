#pragma once
#include <string>
#include <vector>

#include "LocalFtpServer.h"

// A real vsftpd (see LocalFtpServer) with passive and active mode and real ASCII conversion.
// AddConfig() takes "name=value" lines; later lines win.
class VsftpdServer : public LocalFtpServer {
public:
    VsftpdServer() : LocalFtpServer(61721) {}

    // "" when vsftpd can run here, else why not (for GTEST_SKIP).
    static std::string WhyUnavailable();
    const char* Name() const override { return "vsftpd"; }

private:
    bool WriteServerConfig(std::string* error) override;
    std::vector<std::string> Command() const override;
    std::string LogPath() const override { return dir() / "vsftpd.log"; }
};

// Skips the test unless a private network can be entered and vsftpd is installed.
#define REQUIRE_VSFTPD()                                             \
    do {                                                             \
        REQUIRE_PRIVATE_NETWORK();                                   \
        std::string whyNot_ = VsftpdServer::WhyUnavailable();        \
        if (!whyNot_.empty()) GTEST_SKIP() << "vsftpd: " << whyNot_; \
    } while (0)
