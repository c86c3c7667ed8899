/*
 * Gives tests a loopback network of their own, child processes and plain TCP helpers. The
 * namespace has to be entered before a server is started, because a child inherits the network of
 * the process that starts it. ChildProcess then holds the server's pid, and WaitForPort polls both
 * the port and that process, so a server that exits early ends the wait. The socket helpers work
 * on descriptors the caller owns.
 */
#include "NetNamespace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "TestFiles.h"

extern char** environ;

bool EnterPrivateNetwork(std::string* reason) {
    // Set only on full success. Later calls then return at once; a second unshare would move the
    // process to another empty network, away from servers already listening in the first.
    static bool entered = false;
    if (entered) return true;
    if (geteuid() != 0) {
        if (reason) *reason = "needs root to create a network namespace";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        if (reason) *reason = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
        return false;
    }
    // The socket is only a handle for the interface ioctls. It must be opened after unshare, so
    // that "lo" means the new namespace's loopback, which starts out down.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) close(fd);
    if (!ok) {
        if (reason) *reason = std::string("cannot bring up loopback: ") + std::strerror(errno);
        return false;
    }
    entered = true;
    return true;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& stdoutPath,
                         const std::string& stderrPath, const std::vector<std::string>& extraEnv) {
    // Ends an earlier child first; overwriting pid_ would leave that one running with nobody to
    // reap it.
    Stop();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    for (const std::string& e : extraEnv) envStore.push_back(e);
    // Pointers are taken only once envStore is complete, since growing it could move the strings.
    // Both arrays are built before fork so that the child need not allocate memory, which can
    // deadlock if another thread held the allocator's lock.
    std::vector<char*> env;
    for (std::string& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // A test that aborts or is killed runs no destructor: the child ends with it all the same.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died between fork and prctl, its death signal will not come any more. The
        // changed parent pid shows this.
        if (getppid() != parent) _exit(127);
        // A process group of its own lets Stop() reach the child's descendants through -pid_.
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (!stdoutPath.empty()) {
            int fd = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 1);
        }
        if (!stderrPath.empty()) {
            int fd = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) dup2(fd, 2);
        }
        // execve does not search PATH, so argv[0] must be a path. A failure here shows up as exit
        // status 127 after Start() has already returned true; IsRunning() is what reveals it.
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    return true;
}

bool ChildProcess::IsRunning() {
    if (pid_ <= 0) return false;
    int status;
    // A successful waitpid also reaps the child, after which the system may reuse its number.
    // Clearing pid_ keeps Stop() from signalling a stranger.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::Stop() {
    if (pid_ <= 0) return;
    // Signals the group and then the child itself, because the group does not exist until the
    // child has reached setpgid. The loop below allows 100 × 20 ms, about two seconds, before
    // SIGKILL.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

bool WaitForPort(int port, ChildProcess* server) {
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (ok) return true;
        if (!server->IsRunning()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

sockaddr_in LoopbackAddress(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

int ListenOnLoopback(int* port, int backlog, const char* address) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = LoopbackAddress(address, 0);
    socklen_t len = sizeof addr;
    // Port 0 lets the kernel choose, and getsockname reads the choice back into addr. With backlog
    // 0 the socket stays bound without listening.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        (backlog > 0 && listen(fd, backlog) != 0)) {
        CloseFd(fd);
        return -1;
    }
    if (port) *port = ntohs(addr.sin_port);
    return fd;
}

bool SendAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE that would kill the test.
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void ResetFd(int& fd) {
    if (fd < 0) return;
    // Lingering for zero seconds makes close drop unsent data and send RST instead of the normal
    // FIN.
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    CloseFd(fd);
}

bool PeerGone(int control) {
    char buffer[512];
    ssize_t n = recv(control, buffer, sizeof buffer, MSG_DONTWAIT);
    // 0 is an orderly close. EAGAIN, EWOULDBLOCK and EINTR only mean that nothing was read now;
    // other errors count as a broken connection.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool WaitReadable(int fd, int timeoutMs, const std::atomic<bool>& stop, int control) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop && std::chrono::steady_clock::now() < deadline) {
        pollfd p[2] = {{fd, POLLIN, 0}, {control, POLLIN, 0}};
        // Sleeps at most 50 ms at a time so that stop is noticed soon. Without a control
        // connection only the first entry is polled and p[1].revents stays 0.
        if (poll(p, control >= 0 ? 2 : 1, 50) <= 0) continue;
        // fd is looked at first, so it wins when both are ready. An error or hang-up on fd also
        // counts as readable, leaving the caller's next call to report it.
        if (p[0].revents) return true;
        if (p[1].revents && PeerGone(control)) return false;
    }
    return false;
}

int FreePort() {
    int port = 0;
    close(ListenOnLoopback(&port, 0));
    return port;
}

std::string FindProgram(const std::string& name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string candidate = path.substr(start, end - start) + "/" + name;
        // An empty PATH entry (end == start) is skipped; it would otherwise yield "/name" in the
        // root folder.
        if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

int RunAndWait(const std::vector<std::string>& argv, std::string* errors) {
    char tmpl[] = "/tmp/vantrel-test-err-XXXXXX";
    const int fd = mkstemp(tmpl);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error goes to a file, not a pipe, so a program that writes a lot cannot block while
    // waitpid waits for it.
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int status = 0;
    const bool ran = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
                     waitpid(pid, &status, 0) == pid;
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (errors) *errors = ReadTextFile(tmpl);
    unlink(tmpl);
    return ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
