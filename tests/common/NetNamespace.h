#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// Moves the calling process into a new network namespace with only loopback, brought up, so that
// servers can bind ports 21, 25 and 80 on 127.0.0.1 without touching the machine's network.
// Call before starting threads. False (with the reason) when not permitted (not root).
bool EnterPrivateNetwork(std::string* reason = nullptr);

// GTest fixture helper: enters the private network or skips the test with the reason.
#define REQUIRE_PRIVATE_NETWORK()                                                     \
    do {                                                                              \
        std::string why_;                                                             \
        if (!EnterPrivateNetwork(&why_)) GTEST_SKIP() << "private network: " << why_; \
    } while (0)

// A child process started from an argument list (no shell). Stopped (SIGTERM, then SIGKILL) on destruction,
// and sent SIGTERM when the thread that started it ends (a test that aborts or is killed).
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // stdoutPath/stderrPath: files to receive the output ("" keeps the test's own).
    bool Start(const std::vector<std::string>& argv, const std::string& stdoutPath = "",
               const std::string& stderrPath = "", const std::vector<std::string>& extraEnv = {});
    void Stop();
    bool IsRunning();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Waits until something accepts TCP connections on 127.0.0.1:port; false as soon as `server`, the
// process meant to listen there, has ended. No deadline of its own: CTest's timeout bounds the test.
bool WaitForPort(int port, ChildProcess* server);
// A free TCP port on 127.0.0.1 (bound and released).
int FreePort();
// A socket bound to a free port of 127.0.0.1 (the port in *port), listening when backlog > 0.
int ListenOnLoopback(int* port, int backlog = 8);
// Full path of a program found in PATH or the sbin folders, "" when absent.
std::string FindProgram(const std::string& name);
// Runs a program from an argument list (no shell) to its end: its exit status (-1 when it did not
// run or was killed), its standard error in *errors.
int RunAndWait(const std::vector<std::string>& argv, std::string* errors = nullptr);
