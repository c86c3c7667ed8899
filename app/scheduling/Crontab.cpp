#include "Crontab.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string_view>

extern char** environ;

namespace {

bool IsExecutable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A program name as the shell would find it, but only in absolute folders of PATH.
std::string LookUp(const std::string& name) {
    if (name.find('/') != std::string::npos) return IsExecutable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        if (IsExecutable(dir + "/" + name)) return dir + "/" + name;
    }
    return std::string();
}

bool HasLineBreakOrNul(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string CronList(int first, int last, int step) {
    if (step <= 1) return "*";
    return std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(step);
}

}  // namespace

std::string CCrontab::FindProgram() {
    const char* named = std::getenv("VANTREL_CRONTAB");
    if (named && *named) return LookUp(named);
    std::string found = LookUp("crontab");
    if (found.empty() && IsExecutable("/usr/bin/crontab")) found = "/usr/bin/crontab";
    return found;
}

int CCrontab::Run(const std::vector<std::string>& args, const std::string* input, std::string& out,
                  std::string& err) const {
    // Standard input through a socket, so that a program that stops reading cannot raise SIGPIPE.
    int in[2] = {-1, -1}, o[2] = {-1, -1}, e[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {in, o, e})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0) close(p[i]), p[i] = -1;
    };
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || pipe2(o, O_CLOEXEC) != 0 ||
        pipe2(e, O_CLOEXEC) != 0) {
        closeAll();
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[1], 0);
    posix_spawn_file_actions_adddup2(&actions, o[1], 1);
    posix_spawn_file_actions_adddup2(&actions, e[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[1]), in[1] = -1;
    close(o[1]), o[1] = -1;
    close(e[1]), e[1] = -1;
    if (rc != 0) {
        closeAll();
        return -1;
    }
    size_t sent = 0;
    if (!input || input->empty()) shutdown(in[0], SHUT_WR);
    bool inputOpen = input && !input->empty();
    while (o[0] >= 0 || e[0] >= 0) {
        pollfd fds[3];
        int n = 0;
        if (o[0] >= 0) fds[n++] = {o[0], POLLIN, 0};
        if (e[0] >= 0) fds[n++] = {e[0], POLLIN, 0};
        if (inputOpen) fds[n++] = {in[0], POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[0]) {
                ssize_t w = send(in[0], input->data() + sent, input->size() - sent, MSG_NOSIGNAL);
                if (w > 0) sent += static_cast<size_t>(w);
                if (w < 0 && errno != EINTR && errno != EAGAIN) sent = input->size();
                if (sent >= input->size()) {
                    shutdown(in[0], SHUT_WR);
                    inputOpen = false;
                }
                continue;
            }
            char buf[4096];
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r < 0 && errno == EINTR) continue;
            std::string& sink = fds[i].fd == o[0] ? out : err;
            if (r > 0) {
                sink.append(buf, static_cast<size_t>(r));
            } else {
                int& fd = fds[i].fd == o[0] ? o[0] : e[0];
                close(fd);
                fd = -1;
            }
        }
    }
    closeAll();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BOOL CCrontab::Read(std::string& content, std::string& error) const {
    content.clear();
    std::string err;
    const int status = Run({m_strProgram, "-l"}, nullptr, content, err);
    if (status == 0) return TRUE;
    // Only the one answer that means "no table yet" counts as empty: anything else must not lead to
    // the user's table being replaced.
    if (status == 1 && content.empty() && err.find("no crontab for") != std::string::npos) return TRUE;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    error = "Cannot read the crontab (" + m_strProgram + " -l" + (err.empty() ? "" : ": " + err) + ").";
    content.clear();
    return FALSE;
}

BOOL CCrontab::Write(const std::string& content, std::string& error) const {
    std::string out, err;
    const int status = Run({m_strProgram, "-"}, &content, out, err);
    if (status == 0) return TRUE;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    error = "Cannot install the crontab (" + m_strProgram + " -" + (err.empty() ? "" : ": " + err) + ").";
    return FALSE;
}

std::string CCrontab::QuoteArgument(const std::string& arg) {
    // Single quotes keep everything literal for /bin/sh except the quote itself. Cron turns an
    // unescaped "%" into a line end and keeps a backslash that precedes any other character, so "%"
    // goes in as "\%" and a backslash is always followed by a quote that cannot pair with the next
    // character.
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'')
            quoted += "'\\''";
        else if (c == '%')
            quoted += "\\%";
        else if (c == '\\')
            quoted += "\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string CCrontab::Schedule(const TASK_TRIGGER* t) {
    if (!t) return "* * * * *";
    const int m = t->wStartMinute, h = t->wStartHour;
    const DWORD every = t->MinutesInterval;
    if (every == 0)
        return std::to_string(m) + " " + std::to_string(h) + " " + std::to_string(t->wBeginDay) + " " +
               std::to_string(t->wBeginMonth) + " *";
    if (every < 60 && 60 % every == 0)
        return CronList(static_cast<int>(m % every), 59, static_cast<int>(every)) + " * * * *";
    if (every % 60 != 0) return "* * * * *";
    const DWORD hours = every / 60;
    if (hours < 24 && 24 % hours == 0)
        return std::to_string(m) + " " + CronList(static_cast<int>(h % hours), 23, static_cast<int>(hours)) +
               " * * *";
    if (every % 1440 != 0) return std::to_string(m) + " * * * *";
    if (every % 10080 == 0) {
        std::tm tm{};
        tm.tm_year = t->wBeginYear - 1900;
        tm.tm_mon = t->wBeginMonth - 1;
        tm.tm_mday = t->wBeginDay;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        if (std::mktime(&tm) != -1)
            return std::to_string(m) + " " + std::to_string(h) + " * * " + std::to_string(tm.tm_wday);
    }
    return std::to_string(m) + " " + std::to_string(h) + " * * *";
}

std::string CCrontab::MakeJobLine(const TASK_TRIGGER* trigger, const std::string& program,
                                  const std::string& jobId) {
    if (program.empty() || jobId.empty() || HasLineBreakOrNul(program) || HasLineBreakOrNul(jobId)) return "";
    return Schedule(trigger) + " " + QuoteArgument(program) + " --run-job " + QuoteArgument(jobId);
}

std::string CCrontab::SetJobLine(const std::string& content, const std::string& jobId,
                                 const std::string& line) {
    const std::string tail = " --run-job " + QuoteArgument(jobId);
    std::string result;
    bool placed = false;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        const size_t next = end == std::string::npos ? content.size() : end + 1;
        if (end == std::string::npos) end = content.size();
        const std::string_view text(content.data() + pos, end - pos);
        const bool ours = !text.empty() && text[0] != '#' && text.size() >= tail.size() &&
                          text.substr(text.size() - tail.size()) == tail;
        if (!ours) {
            result.append(content, pos, next - pos);
        } else if (!placed && !line.empty()) {
            result += line + "\n";
            placed = true;
        }
        pos = next;
    }
    if (!placed && !line.empty()) {
        if (!result.empty() && result.back() != '\n') result += '\n';
        result += line + "\n";
    }
    return result;
}

BOOL CCrontab::ReplaceJobLine(const std::string& jobId, const std::string& line, std::string& error) const {
    std::string content;
    if (!Read(content, error)) return FALSE;
    const std::string changed = SetJobLine(content, jobId, line);
    return changed == content || Write(changed, error);
}
