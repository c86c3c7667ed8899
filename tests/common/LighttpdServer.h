#pragma once
#include <string>
#include <vector>

#include "NetNamespace.h"
#include "TestDirs.h"

// A real lighttpd on 127.0.0.1:80 for one test. Call after REQUIRE_PRIVATE_NETWORK(): port 80 must be ours.
//
// The document root is a folder the test names (typically the FTP user's home, so that what is uploaded
// over FTP is what the web server runs). mod_cgi runs ".cgi" files with Perl and ".php" files with
// php-cgi; every other file is served as it is. Requests may carry up to 64 kB of headers, and
// encoded control characters in the URL reach the scripts.
class LighttpdServer {
public:
    explicit LighttpdServer(const std::string& documentRoot) : root_(documentRoot) {}
    ~LighttpdServer() { Stop(); }
    LighttpdServer(const LighttpdServer&) = delete;
    LighttpdServer& operator=(const LighttpdServer&) = delete;

    // "" when lighttpd with mod_cgi and Perl can run here, else why not (for GTEST_SKIP).
    static std::string WhyUnavailable();
    // "" when php-cgi is installed too.
    static std::string WhyNoPhp();

    // URL paths below this prefix (e.g. "/static/") serve scripts as plain files. Before Start().
    void NoScriptsBelow(const std::string& urlPrefix) { noScripts_.push_back(urlPrefix); }
    // Extra configuration lines appended to the generated file. Before Start().
    void AddConfig(const std::string& line) { extraConfig_.push_back(line); }

    // Starts the server and waits until it accepts connections. False with the reason on failure.
    bool Start(std::string* error = nullptr);
    void Stop() { process_.Stop(); }
    bool IsRunning() { return process_.IsRunning(); }

    const std::string& host() const { return host_; }
    int port() const { return 80; }
    // "http://127.0.0.1" + path.
    std::string Url(const std::string& path) const { return "http://" + host_ + path; }
    // What lighttpd and the scripts wrote to standard error so far.
    std::string ErrorLog() const;

private:
    std::string root_;
    std::string host_ = "127.0.0.1";
    std::vector<std::string> noScripts_;
    std::vector<std::string> extraConfig_;
    TempDir dir_;
    ChildProcess process_;
};

// Skips the test unless a private network can be entered and lighttpd with Perl is installed.
#define REQUIRE_LIGHTTPD()                                             \
    do {                                                               \
        REQUIRE_PRIVATE_NETWORK();                                     \
        std::string whyNot_ = LighttpdServer::WhyUnavailable();        \
        if (!whyNot_.empty()) GTEST_SKIP() << "lighttpd: " << whyNot_; \
    } while (0)
