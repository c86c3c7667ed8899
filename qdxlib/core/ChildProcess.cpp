/*
 * Starts programs with posix_spawn, which does not search PATH, so argv[0] has to be a path such
 * as Find returns. Run connects the requested streams to the child, moves data in a poll loop
 * until the outputs have ended and the input is sent, and then collects the exit status. Launch
 * puts the child in its own session, checks for its end up to a time limit and hands a
 * longer-lived child to a detached thread for reaping. The methods share no state.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace {

// Folders usually carry the execute bit too, so access alone would accept them; hence the test for
// a regular file.
bool IsExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

std::string CChildProcess::Find(const std::string& name) {
    if (name.empty()) return std::string();
    if (name.find('/') != std::string::npos) return IsExecutable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    const std::string dirs = path ? path : "";
    size_t start = 0;
    // "/usr/bin::bin" yields the parts "/usr/bin", "" and "bin", of which only the first is tried.
    // After the last part start is size + 1, which ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        if (IsExecutable(dir + "/" + name)) return dir + "/" + name;
    }
    return std::string();
}

int CChildProcess::Run(const std::vector<std::string>& argv, const std::string* input, std::string* out,
                       std::string* err) {
    if (argv.empty()) return -1;
    int in[2] = {-1, -1}, o[2] = {-1, -1}, e[2] = {-1, -1};
    // CloseFd leaves -1 behind, so this can run when some ends were never opened or are closed
    // already.
    auto closeAll = [&] {
        for (int* p : {in, o, e})
            for (int i = 0; i < 2; ++i) CloseFd(p[i]);
    };
    // Close-on-exec keeps these descriptors out of the child; the dup2 copies at 0, 1 and 2 do not
    // inherit the flag and stay open there. Input uses a socket because MSG_NOSIGNAL is a flag of
    // send, which pipes do not support.
    if ((input && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) ||
        (out && pipe2(o, O_CLOEXEC) != 0) || (err && pipe2(e, O_CLOEXEC) != 0)) {
        closeAll();
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    if (out) posix_spawn_file_actions_adddup2(&actions, o[1], 1);
    if (err) posix_spawn_file_actions_adddup2(&actions, e[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: a write end still open in this process would keep read
    // from ever reporting end of file.
    CloseFd(in[1]);
    CloseFd(o[1]);
    CloseFd(e[1]);
    if (rc != 0) {
        closeAll();
        return -1;
    }
    size_t sent = 0;
    bool inputOpen = input && !input->empty();
    // Empty input never enters the sending branch of the loop, so its end of file is signalled
    // here.
    if (input && !inputOpen) shutdown(in[0], SHUT_WR);
    // Output and input side by side, so that a program that writes much before it reads cannot stall.
    while (o[0] >= 0 || e[0] >= 0 || inputOpen) {
        pollfd fds[3];
        int n = 0;
        if (o[0] >= 0) fds[n++] = {o[0], POLLIN, 0};
        if (e[0] >= 0) fds[n++] = {e[0], POLLIN, 0};
        if (inputOpen) fds[n++] = {in[0], POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // A hangup without data sets revents as well; the read below then returns 0 and the
            // stream is closed, which takes it out of the next poll.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[0]) {
                const ssize_t w = send(in[0], input->data() + sent, input->size() - sent, MSG_NOSIGNAL);
                if (w > 0) sent += static_cast<size_t>(w);
                // When the child no longer reads, the rest of the input is dropped by counting it
                // as sent. Its output is still collected.
                if (w < 0 && errno != EINTR && errno != EAGAIN) sent = input->size();
                if (sent >= input->size()) {
                    shutdown(in[0], SHUT_WR);
                    inputOpen = false;
                }
                continue;
            }
            char buf[4096];
            const ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            const bool isOut = fds[i].fd == o[0];
            if (r > 0)
                (isOut ? *out : *err).append(buf, static_cast<size_t>(r));
            else
                CloseFd(isOut ? o[0] : e[0]);
        }
    }
    // After a failed poll the read ends may still be open. Closing them before waitpid keeps a
    // child that writes to a full pipe from blocking forever.
    closeAll();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int CChildProcess::Launch(const std::vector<std::string>& argv, int limitMs,
                          const std::function<void()>& pause, int* signal) {
    if (argv.empty()) {
        errno = EINVAL;
        return kNotStarted;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // What we ignore (SIGPIPE) or block must not carry over into a browser that lives on.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The actions of SIGKILL and SIGSTOP cannot be changed, so both are left out of the set to
    // reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn returns its error number instead of setting errno; it is stored after the
        // cleanup calls so that they cannot overwrite it.
        errno = rc;
        return kNotStarted;
    }
    // A steady clock ignores changes of the system time. The child is checked before the deadline
    // is, so a limitMs of 0 still gives one look.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // Without WUNTRACED, waitpid reports only ended children, so one that did not exit was
            // killed by a signal.
            if (signal) *signal = WTERMSIG(status);
            return kKilled;
        }
        if (got < 0 && errno != EINTR) return kStillRunning;  // reaped elsewhere: nothing to tell
        if (std::chrono::steady_clock::now() >= deadline) break;
        if (pause)
            pause();
        else
            usleep(10000);
    }
    // An ended child stays a zombie until someone waits for it. pid is captured by value because
    // Launch returns while the thread still runs.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return kStillRunning;
}
