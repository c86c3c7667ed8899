#include "FaultyFtpServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include "NetNamespace.h"
#include "TestFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdleMs = 30000;     // a client silent this long is gone
constexpr int kDataWaitMs = 5000;  // for the client's data connection
constexpr int kLongestStallMs = 20000;

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void ResetFd(int& fd) {
    if (fd < 0) return;
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    CloseFd(fd);
}

bool SendAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Whether the client has closed its end (or broken it); data it sends meanwhile is dropped.
bool ClientGone(int control) {
    char buffer[512];
    ssize_t n = recv(control, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Waits until fd is readable; false on time-out, on stop, or when the client drops the control
// connection meanwhile (control < 0: not watched).
bool WaitReadable(int fd, int control, int timeoutMs, const std::atomic<bool>& stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop && Clock::now() < deadline) {
        pollfd p[2] = {{fd, POLLIN, 0}, {control, POLLIN, 0}};
        if (poll(p, control >= 0 ? 2 : 1, 50) <= 0) continue;
        if (p[0].revents) return true;
        if (p[1].revents && ClientGone(control)) return false;
    }
    return false;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string ListLine(const std::string& name, const struct stat& st) {
    char when[32];
    std::tm tm{};
    gmtime_r(&st.st_mtime, &tm);
    strftime(when, sizeof when, "%b %d %H:%M", &tm);
    char line[512];
    snprintf(line, sizeof line, "%s    1 ftp      ftp      %10lld %s %s\r\n",
             S_ISDIR(st.st_mode) ? "drwxr-xr-x" : "-rw-r--r--", static_cast<long long>(st.st_size), when,
             name.c_str());
    return line;
}

}  // namespace

const char* FaultyFtpServer::Name(Phase phase) {
    switch (phase) {
        case FaultyFtpServer::Phase::Before:
            return "before";
        case FaultyFtpServer::Phase::After:
            return "after";
        case FaultyFtpServer::Phase::Open:
            return "open";
        case FaultyFtpServer::Phase::Mid:
            return "mid";
        case FaultyFtpServer::Phase::End:
            return "end";
    }
    return "";
}

const char* FaultyFtpServer::Name(Action action) {
    switch (action) {
        case FaultyFtpServer::Action::Drop:
            return "drop";
        case FaultyFtpServer::Action::Stall:
            return "stall";
        case FaultyFtpServer::Action::Refuse:
            return "refuse";
        case FaultyFtpServer::Action::ResetData:
            return "reset data";
        case FaultyFtpServer::Action::CutShort:
            return "cut short";
    }
    return "";
}

struct FaultyFtpServer::Session {
    int index = 0;
    int control = -1;
    int dataListen = -1;
    int data = -1;
    sockaddr_in portTarget{};
    bool ascii = true;
    bool loggedIn = false;
    bool ended = false;
    std::string user;
    std::string renameFrom;
    std::map<std::string, int> seen;
    int occurrence = 0;  // of the command being served

    void Reply(const std::string& line) {
        const std::string out = line + "\r\n";
        if (!SendAll(control, out.data(), out.size())) ended = true;
    }
};

FaultyFtpServer::FaultyFtpServer(std::string root, std::string user, std::string password)
    : root_(std::move(root)), user_(std::move(user)), password_(std::move(password)) {}

FaultyFtpServer::~FaultyFtpServer() {
    stop_ = true;
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions.swap(sessions_);
    }
    for (std::thread& t : sessions) t.join();
    CloseFd(listenFd_);
}

bool FaultyFtpServer::Start(std::string* error) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(21);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listenFd_, 8) != 0) {
        if (error) *error = std::string("cannot listen on 127.0.0.1:21: ") + std::strerror(errno);
        CloseFd(listenFd_);
        return false;
    }
    acceptThread_ = std::thread(&FaultyFtpServer::AcceptLoop, this);
    return true;
}

void FaultyFtpServer::Arm(const Fault& fault, Hook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    hook_ = std::move(hook);
    nextSession_ = 0;
    transcript_.clear();
    fired_ = false;
}

bool FaultyFtpServer::WaitIdle(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (active_ == 0) break;
        }
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished.swap(sessions_);
    }
    for (std::thread& t : finished) t.join();
    return true;
}

std::string FaultyFtpServer::Transcript() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    for (const std::string& line : transcript_) text += line + "\n";
    return text;
}

void FaultyFtpServer::AcceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        ++active_;
        sessions_.emplace_back(&FaultyFtpServer::Serve, this, fd, nextSession_++);
    }
}

void FaultyFtpServer::Note(const Session& s, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string entry = "s";  // appended: GCC's -O3 takes "s" + ... for an overlapping copy
    entry += std::to_string(s.index);
    entry += ' ';
    entry += line;
    transcript_.push_back(std::move(entry));
}

void FaultyFtpServer::Call(const Session& s, const std::string& point) {
    Hook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = hook_;
    }
    if (hook) hook(s.index, point);
}

FaultyFtpServer::Outcome FaultyFtpServer::Break(Session& s, const std::string& verb, Phase phase,
                                                int dataFd) {
    Fault f;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fired_ || fault_.session != s.index || fault_.command != verb ||
            fault_.occurrence != s.occurrence || fault_.phase != phase)
            return Outcome::NotHere;
        fired_ = true;
        f = fault_;
    }
    Note(s,
         std::string("! ") + Name(f.action) + " " + Name(phase) + " " + (verb.empty() ? "greeting" : verb));
    switch (f.action) {
        case Action::Drop:
            return Outcome::End;
        case Action::Stall: {
            const int ms = f.stallMs < 0 ? kLongestStallMs : f.stallMs;
            const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
            while (!stop_ && Clock::now() < deadline) {
                pollfd p{s.control, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && ClientGone(s.control)) break;
            }
            return Outcome::End;
        }
        case Action::Refuse:
            if (verb.empty()) {
                s.Reply("421 Service not available, closing control connection.");
                return Outcome::End;
            }
            s.Reply("450 Requested file action not taken.");
            return Outcome::Continue;
        case Action::ResetData:
            if (dataFd < 0) return Outcome::End;
            ResetFd(s.data);
            s.Reply("426 Connection closed; transfer aborted.");
            return Outcome::Continue;
        case Action::CutShort:
            if (dataFd < 0) return Outcome::End;
            CloseFd(s.data);
            s.Reply("226 Transfer complete.");
            return Outcome::Continue;
    }
    return Outcome::End;
}

void FaultyFtpServer::Serve(int fd, int index) {
    Session s;
    s.index = index;
    s.control = fd;
    Call(s, "greeting");
    if (Break(s, "", Phase::Before) == Outcome::NotHere) {
        s.Reply("220 Faulty FTP server ready.");
        std::string line;
        while (!s.ended && !stop_) {
            // One command line, CR LF or LF.
            line.clear();
            bool ok = false;
            while (WaitReadable(s.control, -1, kIdleMs, stop_)) {
                char c;
                if (recv(s.control, &c, 1, 0) != 1) break;
                if (c == '\n') {
                    ok = true;
                    break;
                }
                if (c != '\r') line += c;
            }
            if (!ok) {
                Note(s, "closed by the client");
                break;
            }
            const size_t space = line.find(' ');
            const std::string verb = Upper(line.substr(0, space));
            const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
            Note(s, "> " + (verb == "PASS" ? std::string("PASS ***") : line));
            s.occurrence = s.seen[verb]++;
            Call(s, verb);
            const Outcome before = Break(s, verb, Phase::Before);
            if (before == Outcome::End) break;
            if (before == Outcome::Continue) continue;
            Command(s, verb, argument);
        }
    }
    CloseFd(s.data);
    CloseFd(s.dataListen);
    CloseFd(s.control);
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
}

std::string FaultyFtpServer::Local(const std::string& path) const {
    // The session stays in the root folder.
    std::string full = !path.empty() && path[0] == '/' ? path : "/" + path;
    // Nothing above the root.
    for (size_t start = 0; start <= full.size();) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        if (full.compare(start, end - start, "..") == 0 && end - start == 2) return "";
        start = end + 1;
    }
    return root_ + full;
}

void FaultyFtpServer::Command(Session& s, const std::string& verb, const std::string& argument) {
    // The reply, unless the fault after the command takes its place.
    auto finish = [&](const std::string& reply) {
        const Outcome after = Break(s, verb, Phase::After);
        if (after == Outcome::End)
            s.ended = true;
        else if (after == Outcome::NotHere)
            s.Reply(reply);
    };
    if (verb == "QUIT") {
        finish("221 Goodbye.");
        s.ended = true;
        return;
    }
    if (verb == "USER") {
        s.user = argument;
        s.loggedIn = false;
        return finish("331 Please specify the password.");
    }
    if (verb == "PASS") {
        s.loggedIn = s.user == user_ && argument == password_;
        return finish(s.loggedIn ? "230 Login successful." : "530 Login incorrect.");
    }
    if (!s.loggedIn) return finish("530 Please login with USER and PASS.");

    if (verb == "TYPE") {
        const std::string type = Upper(argument);
        if (type == "A" || type == "A N") {
            s.ascii = true;
            return finish("200 Switching to ASCII mode.");
        }
        if (type == "I" || type == "L 8") {
            s.ascii = false;
            return finish("200 Switching to Binary mode.");
        }
        return finish("504 Bad TYPE command.");
    }
    if (verb == "PASV") {
        CloseFd(s.dataListen);
        s.portTarget = {};
        int port = 0;
        s.dataListen = ListenOnLoopback(&port, 1);
        char reply[96];
        if (verb == "PASV")
            snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d).", port / 256,
                     port % 256);
        else
            snprintf(reply, sizeof reply, "229 Entering Extended Passive Mode (|||%d|).", port);
        return finish(reply);
    }
    if (verb == "PORT") {
        unsigned h[4], p[2];
        if (sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p[0], &p[1]) != 6 ||
            h[0] != 127 || p[0] > 255 || p[1] > 255)
            return finish("501 Illegal PORT command.");
        CloseFd(s.dataListen);
        s.portTarget = {};
        s.portTarget.sin_family = AF_INET;
        s.portTarget.sin_port = htons(static_cast<uint16_t>(p[0] * 256 + p[1]));
        s.portTarget.sin_addr.s_addr = htonl(h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3]);
        return finish("200 PORT command successful.");
    }
    if (verb == "LIST") {
        std::string target = argument;
        while (!target.empty() && target[0] == '-') {  // options such as -a
            const size_t space = target.find(' ');
            target = space == std::string::npos ? "" : target.substr(space + 1);
        }
        std::string listing;
        {
            std::lock_guard<std::mutex> lock(folderMutex_);
            const std::string path = Local(target);
            struct stat st;
            if (!path.empty() && stat(path.c_str(), &st) == 0) {
                std::vector<std::pair<std::string, struct stat>> entries;
                if (S_ISDIR(st.st_mode)) {
                    if (DIR* dir = opendir(path.c_str())) {
                        while (dirent* e = readdir(dir)) {
                            struct stat est;
                            if (e->d_name[0] != '.' && stat((path + "/" + e->d_name).c_str(), &est) == 0)
                                entries.emplace_back(e->d_name, est);
                        }
                        closedir(dir);
                    }
                } else {
                    entries.emplace_back(path.substr(path.rfind('/') + 1), st);
                }
                for (const auto& [name, est] : entries) listing += ListLine(name, est);
            }
        }
        return Transfer(s, verb, listing);
    }
    if (verb == "RETR") {
        std::string content;
        bool found;
        {
            std::lock_guard<std::mutex> lock(folderMutex_);
            const std::string path = Local(argument);
            struct stat st;
            found = !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            if (found) content = ReadTextFile(path);
        }
        if (!found) return finish("550 Failed to open file.");
        return Transfer(s, verb, s.ascii ? WithCrLf(content) : content);
    }
    if (verb == "DELE") {
        bool done;
        {
            std::lock_guard<std::mutex> lock(folderMutex_);
            const std::string path = Local(argument);
            done = !path.empty() && unlink(path.c_str()) == 0;
        }
        return finish(done ? "250 Delete operation successful." : "550 Delete operation failed.");
    }
    if (verb == "RNFR") {
        struct stat st;
        const std::string path = Local(argument);
        bool found;
        {
            std::lock_guard<std::mutex> lock(folderMutex_);
            found = !path.empty() && stat(path.c_str(), &st) == 0;
        }
        s.renameFrom = found ? path : "";
        return finish(found ? "350 Ready for RNTO." : "550 RNFR command failed.");
    }
    if (verb == "RNTO") {
        if (s.renameFrom.empty()) return finish("503 RNFR required first.");
        bool done;
        {
            std::lock_guard<std::mutex> lock(folderMutex_);
            const std::string path = Local(argument);
            done = !path.empty() && rename(s.renameFrom.c_str(), path.c_str()) == 0;
        }
        s.renameFrom.clear();
        return finish(done ? "250 Rename successful." : "550 Rename failed.");
    }
    finish("502 Command not implemented.");
}

bool FaultyFtpServer::OpenData(Session& s) {
    CloseFd(s.data);
    if (s.dataListen >= 0) {
        if (WaitReadable(s.dataListen, s.control, kDataWaitMs, stop_))
            s.data = accept4(s.dataListen, nullptr, nullptr, SOCK_CLOEXEC);
        CloseFd(s.dataListen);
    } else if (s.portTarget.sin_family == AF_INET) {
        s.data = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect(s.data, reinterpret_cast<sockaddr*>(&s.portTarget), sizeof s.portTarget) != 0)
            CloseFd(s.data);
        s.portTarget = {};
    }
    return s.data >= 0;
}

void FaultyFtpServer::Transfer(Session& s, const std::string& verb, const std::string& bytes) {
    if (!OpenData(s)) {
        if (ClientGone(s.control)) {
            s.ended = true;
            return;
        }
        return s.Reply("425 Can't open data connection.");
    }
    s.Reply("150 Here comes the data.");
    // At each point a fault may end the session or answer in place of the rest of the transfer.
    auto broken = [&](Phase phase, const char* point) {
        if (s.ended) return true;
        Call(s, verb + ">" + point);
        const Outcome o = Break(s, verb, phase, s.data);
        if (o == Outcome::End) s.ended = true;
        return o != Outcome::NotHere;
    };
    auto sent = [&](size_t from, size_t to) {
        if (SendAll(s.data, bytes.data() + from, to - from)) return true;
        CloseFd(s.data);
        s.Reply("426 Connection closed; transfer aborted.");
        return false;
    };
    const size_t half = bytes.size() / 2;
    if (broken(Phase::Open, "open") || !sent(0, half) || broken(Phase::Mid, "mid") ||
        !sent(half, bytes.size())) {
        CloseFd(s.data);
        return;
    }
    CloseFd(s.data);
    if (broken(Phase::End, "end")) return;
    s.Reply("226 Transfer complete.");
}
