#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "NetNamespace.h"
#include "TestDirs.h"

// A real FTP server on 127.0.0.1:21 for one test, with one throw-away local user. Call after
// REQUIRE_PRIVATE_NETWORK(): port 21 must be ours.
//
// The server runs in its own mount namespace where /etc/passwd, /etc/shadow and /etc/pam.d are
// replaced by generated copies that add the user, so the machine's user database is never touched and
// parallel tests cannot collide. The user's home is a temporary folder, writable, and the login
// folder. Everything is removed by Stop() or the destructor. Each server program derives its own.
class LocalFtpServer {
public:
    virtual ~LocalFtpServer();
    LocalFtpServer(const LocalFtpServer&) = delete;
    LocalFtpServer& operator=(const LocalFtpServer&) = delete;

    // Extra lines appended to the generated configuration, in the server's own syntax. Before Start().
    void AddConfig(const std::string& line) { extraConfig_.push_back(line); }
    // Back to the plain configuration at the next Start(); the files below the home stay.
    void ClearConfig() { extraConfig_.clear(); }

    // Starts the server and waits until it accepts connections. False with the reason on failure.
    bool Start(std::string* error = nullptr);
    void Stop();
    bool IsRunning() { return process_.IsRunning(); }

    // The program's name, for messages and test names.
    virtual const char* Name() const = 0;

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

protected:
    explicit LocalFtpServer(uid_t uid);

    // "" when the programs every server needs are here and we may use them, else why not.
    static std::string WhyNoNamespace();

    // Writes the server's configuration into dir() (extraConfig() at its end); false with the reason.
    virtual bool WriteServerConfig(std::string* error) = 0;
    // The server program in the foreground, as run inside the mount namespace.
    virtual std::vector<std::string> Command() const = 0;
    // Where the server writes its protocol log.
    virtual std::string LogPath() const = 0;

    const TempDir& dir() const { return dir_; }
    // Writes a file of dir() with the mode given; false when any step fails.
    static bool WriteAll(const std::string& path, const std::string& content, bool append, mode_t mode);
    const std::vector<std::string>& extraConfig() const { return extraConfig_; }

private:
    bool WriteUserFiles(std::string* error);

    TempDir dir_;
    std::string host_ = "127.0.0.1";
    std::string user_ = "vtftp";
    std::string password_;
    std::string home_;
    uid_t uid_;
    gid_t gid_;
    std::vector<std::string> extraConfig_;
    ChildProcess process_;
};
