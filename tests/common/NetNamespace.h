#pragma once
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

struct sockaddr_in;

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
// Another loopback address (127.0.0.2) may be given; -1 when it cannot be bound.
int ListenOnLoopback(int* port, int backlog = 8, const char* address = "127.0.0.1");
// The IPv4 address and port as a socket address.
sockaddr_in LoopbackAddress(const char* address, int port);
// The hand-made servers' socket steps. SendAll: false when the peer is gone. CloseFd and ResetFd
// (an abortive close, RST) leave fd at -1.
bool SendAll(int fd, const char* bytes, size_t size);
inline bool SendAll(int fd, const std::string& bytes) { return SendAll(fd, bytes.data(), bytes.size()); }
void CloseFd(int& fd);
void ResetFd(int& fd);
// Whether the peer has closed its end of control (or broken it); data it sends meanwhile is dropped.
bool PeerGone(int control);
// Waits until fd is readable; false on time-out, on stop, or when the peer drops the control
// connection meanwhile (control < 0: not watched).
bool WaitReadable(int fd, int timeoutMs, const std::atomic<bool>& stop, int control = -1);
// Full path of a program found in PATH or the sbin folders, "" when absent.
std::string FindProgram(const std::string& name);
// Runs a program from an argument list (no shell) to its end: its exit status (-1 when it did not
// run or was killed), its standard error in *errors.
int RunAndWait(const std::vector<std::string>& argv, std::string* errors = nullptr);
