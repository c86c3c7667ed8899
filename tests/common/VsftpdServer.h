#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "NetNamespace.h"
#include "TestDirs.h"

// A real vsftpd on 127.0.0.1:21 for one test. Call after REQUIRE_PRIVATE_NETWORK(): port 21 must be ours.
//
// The server runs in its own mount namespace where /etc/passwd, /etc/shadow and /etc/pam.d are
// replaced by generated copies that add one throw-away local user, so the machine's user database is
// never touched and parallel tests cannot collide. The user's home is a temporary folder, writable;
// passive and active mode and real ASCII conversion are enabled. Everything is removed by Stop() or
// the destructor.
class VsftpdServer {
public:
    VsftpdServer();
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    // "" when vsftpd can run here, else why not (for GTEST_SKIP).
    static std::string WhyUnavailable();

    // Extra "name=value" lines appended to the generated configuration (later lines win). Before Start().
    void AddConfig(const std::string& line) { extraConfig_.push_back(line); }

    // Starts the server and waits until it accepts connections. False with the reason on failure.
    bool Start(std::string* error = nullptr);
    void Stop();
    bool IsRunning() { return process_.IsRunning(); }

    const std::string& host() const { return host_; }
    int port() const { return 21; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    // The user's home folder (the login folder, no trailing "/").
    const std::string& home() const { return home_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // Full local path of a path relative to the home folder.
    std::string PathOf(const std::string& relative) const { return home_ + "/" + relative; }
    // Writes (or appends to) a file below the home folder, creating folders, owned by the FTP user.
    bool WriteFile(const std::string& relative, const std::string& content, bool append = false) const;
    bool MakeDir(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    // Whole file below the home folder; "" when missing.
    std::string ReadFile(const std::string& relative) const;
    // The server's protocol log (commands and replies of every session so far).
    std::string Log() const;

private:
    bool WriteConfigFiles(std::string* error);

    TempDir dir_;
    std::string host_ = "127.0.0.1";
    std::string user_ = "vtftp";
    std::string password_;
    std::string home_;
    uid_t uid_ = 61721;
    gid_t gid_ = 61721;
    std::vector<std::string> extraConfig_;
    ChildProcess process_;
};

// Skips the test unless a private network can be entered and vsftpd is installed.
#define REQUIRE_VSFTPD()                                             \
    do {                                                             \
        REQUIRE_PRIVATE_NETWORK();                                   \
        std::string whyNot_ = VsftpdServer::WhyUnavailable();        \
        if (!whyNot_.empty()) GTEST_SKIP() << "vsftpd: " << whyNot_; \
    } while (0)
