/*
 * Runs an FTP server on loopback port 21 that serves a real folder and misbehaves as a test asks.
 * Arm sets a fault that fires once, at a given session, command, occurrence and phase, and a
 * character that shapes a session's answers throughout. AcceptLoop gives each connection a thread
 * in Serve, which reads commands and offers each to Break before Command carries it out; Answer
 * and Transfer offer the later phases. Sessions share the armed state and transcript under mutex_
 * and the folder under folderMutex_. Hooks run at named points without either lock.
 */
#include "FaultyFtpServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>

#include "NetNamespace.h"
#include "TestFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdleMs = 30000;     // a client silent this long is gone
constexpr int kDataWaitMs = 5000;  // for the client's data connection
// Applies when a fault gives a negative stallMs.
constexpr int kLongestStallMs = 20000;

std::string Upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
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

// Whether a run's choice of some files falls on this name; what tells one use of the choice from another.
bool Strikes(unsigned salt, const std::string& name, unsigned what) {
    // Depends only on its arguments, so within a run a file gets the same verdict each time it is
    // asked about. Callers pass 1 for LIST, 2 for SIZE and 3 for RETR, so a file hidden from a
    // listing may still be fetched.
    return std::hash<std::string>{}(name + "/" + std::to_string(salt) + "/" + std::to_string(what)) % 2 == 0;
}

std::string BaseName(const std::string& path) {
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole name is returned.
    return path.substr(path.rfind('/') + 1);
}

std::string ListLine(const std::string& name, const struct stat& st) {
    char when[32];
    std::tm tm{};
    // Times are listed in UTC. The _r form writes to the caller's buffer, which matters because
    // sessions list in parallel threads.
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

// The 125 reply, multi-line replies and listing a file by its path are not looked at: a character
// with one of these still counts as honest, although Describe names it.
bool FaultyFtpServer::Character::Honest() const {
    return size == Size::Honest && list == List::Honest && !refuseRnfr && !refuseRnto &&
           retr == Retr::Honest && dele == Dele::Honest && rest == Rest::Honoured;
}

std::string FaultyFtpServer::Character::Describe() const {
    std::string out;
    auto add = [&out](const std::string& part) {
        // An empty text adds nothing, not even a comma. With refuseRnfr and multiLine as the only
        // parts that have a text, the result is "RNFR 550, multi-line replies".
        if (!part.empty()) out += (out.empty() ? "" : ", ") + part;
    };
    // The enum value is the row number, so the rows of each table must stay in the order of their
    // enum.
    auto text = [](const auto& rows, auto value) { return std::string(rows[static_cast<size_t>(value)].text); };
    add(text(kSizes, size));
    if (list == List::Refused)
        add("LIST " + std::to_string(listRefusal));
    else if (list == List::Capped)
        add("LIST capped at " + std::to_string(listCap));
    else
        add(text(kLists, list));
    if (listWithPath) add("LIST of a file by its path");
    if (refuseRnfr) add("RNFR 550");
    if (refuseRnto) add("RNTO 553");
    add(text(kRetrs, retr));
    add(text(kDeles, dele));
    add(text(kRests, rest));
    if (preliminary125) add("125");
    if (multiLine) add("multi-line replies");
    return out.empty() ? "honest" : out;
}

// The state of one connection. It lives on the stack of the thread running Serve and is used by
// that thread alone, so it needs no lock.
struct FaultyFtpServer::Session {
    FaultyFtpServer* server = nullptr;
    Character character;
    int index = 0;
    int control = -1;
    int dataListen = -1;
    int data = -1;
    // Holds the address from PORT; a family other than AF_INET means that none is pending.
    sockaddr_in portTarget{};
    bool ascii = true;
    bool loggedIn = false;
    bool ended = false;
    std::string user;
    // Local path from the last accepted RNFR, empty when RNTO has nothing to rename.
    std::string renameFrom;
    uint64_t restAt = 0;
    // How often each command has come in this session, from which occurrence is taken.
    std::map<std::string, int> seen;
    std::string verb;  // the command being served
    std::string argument;
    int occurrence = 0;  // of that command

    void Reply(const std::string& line) { server->Send(*this, line); }
};

FaultyFtpServer::FaultyFtpServer(std::string root, std::string user, std::string password)
    : root_(std::move(root)), user_(std::move(user)), password_(std::move(password)) {}

FaultyFtpServer::~FaultyFtpServer() {
    // The accept thread is joined first so that no session can be added after the swap. Sessions
    // are joined without the lock, because each takes mutex_ before it ends and would otherwise
    // wait forever.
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
    // Also catches a failed socket call, whose result has not been checked until here. Port 21 is
    // privileged on Linux, so a process without that right normally fails in bind.
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listenFd_, 8) != 0) {
        // errno is read before CloseFd, which may change it.
        if (error) *error = std::string("cannot listen on 127.0.0.1:21: ") + std::strerror(errno);
        CloseFd(listenFd_);
        return false;
    }
    acceptThread_ = std::thread(&FaultyFtpServer::AcceptLoop, this);
    return true;
}

// Sessions count from 0 again after this call, and fault.session refers to that count. A session
// still running keeps its old index and character but is checked against the new fault, so wait
// with WaitIdle first.
void FaultyFtpServer::Arm(const Fault& fault, Hook hook, const Character& character) {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = fault;
    hook_ = std::move(hook);
    character_ = character;
    // With the same salt, the random cuts of listings come out the same in the same order of
    // requests.
    cuts_.seed(character.salt);
    refused_.clear();
    nextSession_ = 0;
    transcript_.clear();
    fired_ = false;
}

void FaultyFtpServer::Arm(const Fault& fault, Hook hook) {
    Arm(fault, std::move(hook), Character());
}

// Returns false at the deadline and then joins nothing. On success the ended threads are joined
// too, as their objects stay in sessions_ after Serve returns.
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

std::set<std::string> FaultyFtpServer::Refused() {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

void FaultyFtpServer::AcceptLoop() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The short timeout lets the loop notice stop_ even when nobody connects.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The count goes up before the thread exists, so Serve cannot lower it first. Holding the
        // lock over both steps keeps WaitIdle from seeing the count without the thread.
        std::lock_guard<std::mutex> lock(mutex_);
        ++active_;
        sessions_.emplace_back(&FaultyFtpServer::Serve, this, fd, nextSession_++);
    }
}

// Takes mutex_, which is not recursive, so callers must not hold it.
void FaultyFtpServer::Note(const Session& s, const std::string& line) {
    std::string text = "s";
    text += std::to_string(s.index);
    text += ' ';
    text += line;
    std::lock_guard<std::mutex> lock(mutex_);
    transcript_.push_back(std::move(text));
}

void FaultyFtpServer::Send(Session& s, const std::string& reply) {
    std::string out;
    // With multiLine, "250 Rename successful." goes out as "250-Rename successful.", an indented
    // text line and then the plain reply. A client has to read on until the code is followed by a
    // space.
    if (s.character.multiLine && reply.size() > 4)
        out = reply.substr(0, 3) + "-" + reply.substr(4) + "\r\n As the last line says.\r\n";
    out += reply + "\r\n";
    // A failed send ends the session once the current command returns. The reply is noted in the
    // transcript either way.
    if (!SendAll(s.control, out.data(), out.size())) s.ended = true;
    Note(s, "< " + reply);
}

void FaultyFtpServer::Refusing(const Session& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Records the command, not the file, so Refused returns a set of command names.
    refused_.insert(s.verb);
}

bool FaultyFtpServer::Exists(const std::string& path) {
    // Break calls this for refused commands, so Break must not be called with folderMutex_ held.
    std::lock_guard<std::mutex> lock(folderMutex_);
    const std::string local = Local(path);
    struct stat st;
    return !local.empty() && stat(local.c_str(), &st) == 0;
}

void FaultyFtpServer::Call(const Session& s, const std::string& point) {
    Hook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The hook is copied and then run without the lock, so it may take its time or call
        // methods such as Transcript that lock mutex_ themselves.
        hook = hook_;
    }
    if (hook) hook(s.index, point);
}

// Tells the caller how to go on: NotHere means no fault and normal service, Continue that the
// fault has already answered, End that the session is over. An empty verb stands for the greeting.
// A fault for RETR with occurrence 1 and phase Mid fires halfway through the session's second
// RETR.
FaultyFtpServer::Outcome FaultyFtpServer::Break(Session& s, const std::string& verb, Phase phase,
                                                int dataFd) {
    Fault f;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Testing and setting fired_ under one lock lets a fault fire once per Arm, whichever
        // sessions are running.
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
            // Ends early when the client hangs up or the server stops. The client gets no answer
            // in any case, because the session ends afterwards.
            while (!stop_ && Clock::now() < deadline) {
                pollfd p{s.control, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && PeerGone(s.control)) break;
            }
            return Outcome::End;
        }
        case Action::Refuse:
            if (verb.empty()) {
                s.Reply("421 Service not available, closing control connection.");
                return Outcome::End;
            }
            // Only refusals for something that exists are recorded. In the Before phase the
            // command is never carried out; in the After phase it has already taken effect when
            // the client reads 450.
            if (Exists(s.argument)) Refusing(s);
            s.Reply("450 Requested file action not taken.");
            return Outcome::Continue;
        case Action::ResetData:
            // A negative dataFd means that no data connection is open, so there is nothing to
            // reset and the session just ends. The same holds for CutShort.
            if (dataFd < 0) return Outcome::End;
            ResetFd(s.data);
            s.Reply("426 Connection closed; transfer aborted.");
            return Outcome::Continue;
        case Action::CutShort:
            if (dataFd < 0) return Outcome::End;
            CloseFd(s.data);
            // Claims success although bytes are missing: in the Mid phase of a 1000-byte transfer
            // only 500 were sent, and the reply gives no hint of it.
            s.Reply("226 Transfer complete.");
            return Outcome::Continue;
    }
    return Outcome::End;
}

void FaultyFtpServer::Serve(int fd, int index) {
    Session s;
    s.server = this;
    s.index = index;
    s.control = fd;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied once, so a later Arm does not change the behaviour of a running session.
        s.character = character_;
    }
    Call(s, "greeting");
    if (Break(s, "", Phase::Before) == Outcome::NotHere) {
        s.Reply("220 Faulty FTP server ready.");
        Call(s, "greeting>reply");
        std::string line;
        while (!s.ended && !stop_) {
            // One command line, CR LF or LF.
            line.clear();
            bool ok = false;
            while (WaitReadable(s.control, kIdleMs, stop_)) {
                char c;
                // Zero means the client closed and a negative value an error; both leave ok false
                // and end the session. Reading single bytes leaves the next command in the socket.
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
            // Splits at the first space only, so file names may contain spaces. Without a space,
            // substr takes the whole line as the verb.
            const size_t space = line.find(' ');
            const std::string verb = Upper(line.substr(0, space));
            const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
            // Keeps the password out of the transcript.
            Note(s, "> " + (verb == "PASS" ? std::string("PASS ***") : line));
            s.verb = verb;
            s.argument = argument;
            // Starts at 0 for the first use of a verb, and counts commands that a fault then
            // answers.
            s.occurrence = s.seen[verb]++;
            if (verb != "RETR") s.restAt = 0;  // REST holds for the next command only
            Call(s, verb);
            const Outcome before = Break(s, verb, Phase::Before);
            if (before == Outcome::End) break;
            // The fault has replied in place of the command, which is therefore not carried out.
            if (before == Outcome::Continue) continue;
            Command(s, verb, argument);
        }
    }
    // The sockets are closed before active_ drops, so once WaitIdle succeeds the connections are
    // closed as well.
    CloseFd(s.data);
    CloseFd(s.dataListen);
    CloseFd(s.control);
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
}

// Maps a client's path into root_, or returns an empty string when a component is "..", which
// callers must check for. With root "/r", "logs/a" gives "/r/logs/a", while "/a/../b" gives the
// empty string.
std::string FaultyFtpServer::Local(const std::string& path) const {
    // The session stays in the root folder.
    std::string full = !path.empty() && path[0] == '/' ? path : "/" + path;
    // Nothing above the root.
    for (size_t start = 0; start <= full.size();) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        // Compares whole components, so a name such as "a..b" is still accepted.
        if (full.compare(start, end - start, "..") == 0 && end - start == 2) return "";
        start = end + 1;
    }
    return root_ + full;
}

// The reply, unless the fault after the command takes its place.
void FaultyFtpServer::Answer(Session& s, const std::string& reply) {
    // Asked after the command has done its work, so a fault here makes the client lose the reply
    // to a change that has really happened.
    const Outcome after = Break(s, s.verb, Phase::After);
    if (after == Outcome::End)
        s.ended = true;
    else if (after == Outcome::NotHere)
        s.Reply(reply);
    if (!s.ended) Call(s, s.verb + ">reply");
}

void FaultyFtpServer::Command(Session& s, const std::string& verb, const std::string& argument) {
    auto finish = [&](const std::string& reply) { Answer(s, reply); };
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
    // The commands above work without a login; those below need one.
    if (!s.loggedIn) return finish("530 Please login with USER and PASS.");

    const Character& c = s.character;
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
        // PASV and PORT cancel each other, so the later of the two decides how the data connection
        // is made.
        CloseFd(s.dataListen);
        s.portTarget = {};
        int port = 0;
        s.dataListen = ListenOnLoopback(&port, 1);
        char reply[96];
        // The port is sent as two bytes: 50000 becomes 195,80, since 195 * 256 + 80 = 50000. PORT
        // below reverses this.
        snprintf(reply, sizeof reply, "227 Entering Passive Mode (127,0,0,1,%d,%d).", port / 256, port % 256);
        return finish(reply);
    }
    if (verb == "PORT") {
        unsigned h[4], p[2];
        // Only addresses starting with 127 are accepted, so data connections stay on the loopback
        // network.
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
    if (verb == "LIST") return ListCommand(s, argument);
    if (verb == "SIZE") return SizeCommand(s, argument);
    if (verb == "DELE") return DeleCommand(s, argument);
    if (verb == "REST") {
        // A row with a reply text is a fixed answer that replaces the handling below. The SIZE and
        // DELE tables are used in the same way.
        if (*Character::kRests[static_cast<size_t>(c.rest)].reply)
            return finish(Character::kRests[static_cast<size_t>(c.rest)].reply);
        char* end = nullptr;
        const unsigned long long at = std::strtoull(argument.c_str(), &end, 10);
        if (argument.empty() || *end != '\0') return finish("501 Bad REST parameter.");
        // A character that does not honour REST still answers 350 but sends the file from its
        // start. After REST 500, a client expecting the last 500 of 1000 bytes receives all 1000.
        s.restAt = c.rest == Character::Rest::Honoured ? at : 0;
        return finish("350 Restart position accepted (" + argument + ").");
    }
    if (verb == "RETR") {
        std::string content;
        bool found;
        {
            std::lock_guard<std::mutex> lock(folderMutex_);
            const std::string path = Local(argument);
            struct stat st;
            found = !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            // The whole file is read under the lock, so no other session can rename or delete it
            // halfway. It is sent without the lock, so a slow client does not hold up the others.
            if (found) content = ReadTextFile(path);
        }
        // An offset past the end is cut to the file's size and gives an empty transfer.
        const uint64_t from = std::min<uint64_t>(s.restAt, content.size());
        s.restAt = 0;
        if (!found) return finish("550 Failed to open file.");
        if (c.retr == Character::Retr::RefusedForSome && BaseName(argument).rfind("trafalyx.log.", 0) == 0 &&
            Strikes(c.salt, BaseName(argument), 3)) {
            Refusing(s);
            return finish(Character::kRetrs[static_cast<size_t>(c.retr)].reply);
        }
        // Cut before line ends are converted, so the offset counts bytes of the stored file even
        // in ASCII mode.
        content.erase(0, from);
        return Transfer(s, verb, s.ascii ? WithCrLf(content) : content);
    }
    if (verb == "RNFR") {
        struct stat st;
        const std::string path = Local(argument);
        bool found;
        {
            std::lock_guard<std::mutex> lock(folderMutex_);
            found = !path.empty() && stat(path.c_str(), &st) == 0;
        }
        // A failed or refused RNFR also forgets an earlier one.
        s.renameFrom = found && !c.refuseRnfr ? path : "";
        if (found && c.refuseRnfr) {
            Refusing(s);
            return finish("550 Permission denied.");
        }
        return finish(found ? "350 Ready for RNTO." : "550 RNFR command failed.");
    }
    if (verb == "RNTO") {
        if (s.renameFrom.empty()) return finish("503 RNFR required first.");
        bool done = false;
        if (!c.refuseRnto) {
            std::lock_guard<std::mutex> lock(folderMutex_);
            const std::string path = Local(argument);
            done = !path.empty() && rename(s.renameFrom.c_str(), path.c_str()) == 0;
        }
        // Cleared whatever the result, so another RNTO needs a new RNFR.
        s.renameFrom.clear();
        if (c.refuseRnto) {
            Refusing(s);
            return finish("553 Requested action not taken.");
        }
        return finish(done ? "250 Rename successful." : "550 Rename failed.");
    }
    finish("502 Command not implemented.");
}

void FaultyFtpServer::ListCommand(Session& s, const std::string& argument) {
    const Character& c = s.character;
    if (c.list == Character::List::Refused) {
        Refusing(s);
        return Answer(s, c.listRefusal == 450 ? "450 Listing not available now." : "550 Permission denied.");
    }
    std::string target = argument;
    // "-a -l logs" leaves "logs", and "-a" alone leaves an empty target, which Local maps to the
    // root folder.
    while (!target.empty() && target[0] == '-') {  // options such as -a
        const size_t space = target.find(' ');
        target = space == std::string::npos ? "" : target.substr(space + 1);
    }
    std::vector<std::pair<std::string, struct stat>> entries;
    bool there;
    {
        std::lock_guard<std::mutex> lock(folderMutex_);
        const std::string path = Local(target);
        struct stat st;
        there = !path.empty() && stat(path.c_str(), &st) == 0;
        if (there && S_ISDIR(st.st_mode)) {
            if (DIR* dir = opendir(path.c_str())) {
                while (dirent* e = readdir(dir)) {
                    struct stat est;
                    // Leaves out names starting with a dot and entries that cannot be examined,
                    // such as dangling links.
                    if (e->d_name[0] != '.' && stat((path + "/" + e->d_name).c_str(), &est) == 0)
                        entries.emplace_back(e->d_name, est);
                }
                closedir(dir);
            }
        } else if (there && c.list != Character::List::OneFileEmpty) {
            entries.emplace_back(c.listWithPath ? target : BaseName(path), st);
        }
    }
    // Without listWithPath, a missing target gets an empty listing and a normal transfer instead
    // of an error.
    if (!there && c.listWithPath) return Answer(s, "450 " + target + ": No such file or directory");
    // readdir gives no fixed order; sorting makes it predictable which entries a cap or cut keeps.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string listing;
    size_t shown = 0;
    size_t keep = entries.size();
    if (c.list == Character::List::Capped) keep = std::min<size_t>(keep, static_cast<size_t>(c.listCap));
    if (c.list == Character::List::CutShort) {
        // The lock is for cuts_, which all sessions share. Both ends of the range are possible, so
        // a cut may leave nothing or everything.
        std::lock_guard<std::mutex> lock(mutex_);
        keep = std::uniform_int_distribution<size_t>(0, keep)(cuts_);
    }
    for (const auto& [name, st] : entries) {
        if (shown == keep) break;
        // Hidden entries do not count as shown.
        if (c.list == Character::List::Hidden && Strikes(c.salt, BaseName(name), 1)) continue;
        listing += ListLine(c.list == Character::List::UpperCase ? Upper(name) : name, st);
        ++shown;
    }
    // Only the transcript tells of the missing entries; the client sees an ordinary transfer.
    if (shown < entries.size())
        Note(s, ". " + std::to_string(shown) + " of " + std::to_string(entries.size()) + " entries listed");
    Transfer(s, "LIST", listing);
}

void FaultyFtpServer::SizeCommand(Session& s, const std::string& argument) {
    using Size = Character::Size;
    const Character& c = s.character;
    if (*Character::kSizes[static_cast<size_t>(c.size)].reply)
        return Answer(s, Character::kSizes[static_cast<size_t>(c.size)].reply);
    if (c.size == Size::RefusedInAscii && s.ascii) return Answer(s, "550 SIZE not allowed in ASCII mode.");
    struct stat st;
    bool found;
    {
        std::lock_guard<std::mutex> lock(folderMutex_);
        const std::string path = Local(argument);
        found = !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (found && c.size == Size::RefusedForSome && Strikes(c.salt, BaseName(argument), 2))
        return Answer(s, "550 " + argument + ": Permission denied.");
    if (!found) return Answer(s, "550 Could not get file size.");
    // This is the stored size in either mode. For "a\nb\n" it is 4, while RETR in ASCII mode sends
    // 6 bytes.
    Answer(s, "213 " + std::to_string(static_cast<long long>(st.st_size)));
}

void FaultyFtpServer::DeleCommand(Session& s, const std::string& argument) {
    using Dele = Character::Dele;
    const Dele how = s.character.dele;
    if ((how == Dele::Refused || how == Dele::Busy) && Exists(argument)) Refusing(s);
    if (*Character::kDeles[static_cast<size_t>(how)].reply)
        return Answer(s, Character::kDeles[static_cast<size_t>(how)].reply);
    // The client sees the same as with LostAfter below, a dropped connection without a reply. Only
    // the folder and the transcript show whether the file was deleted.
    if (how == Dele::LostBefore) {
        Note(s, ". connection dropped, nothing deleted");
        s.ended = true;
        return;
    }
    bool done;
    {
        std::lock_guard<std::mutex> lock(folderMutex_);
        const std::string path = Local(argument);
        done = !path.empty() && unlink(path.c_str()) == 0;
    }
    if (how == Dele::LostAfter) {
        Note(s, done ? ". deleted, connection dropped" : ". nothing to delete, connection dropped");
        s.ended = true;
        return;
    }
    Answer(s, done ? "250 Delete operation successful." : "550 Delete operation failed.");
}

// Uses up what PASV or PORT has set, so each transfer needs a new one of them.
bool FaultyFtpServer::OpenData(Session& s) {
    CloseFd(s.data);
    if (s.dataListen >= 0) {
        if (WaitReadable(s.dataListen, kDataWaitMs, stop_, s.control))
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
        // If only the data connection failed, the session goes on after a 425; if the client
        // itself is gone, nobody is left to answer.
        if (PeerGone(s.control)) {
            s.ended = true;
            return;
        }
        return s.Reply("425 Can't open data connection.");
    }
    s.Reply(s.character.preliminary125 ? "125 Data connection already open; transfer starting."
                                       : "150 Here comes the data.");
    // At each point a fault may end the session or answer in place of the rest of the transfer.
    auto broken = [&](Phase phase, const char* point) {
        // A reply that could not be sent has already ended the session, so neither the hook nor
        // the fault is tried.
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
    // With 5 bytes, 2 go before the Mid phase and 3 after it. With a single byte, Mid comes before
    // anything is sent.
    const size_t half = bytes.size() / 2;
    // The steps run from left to right, and the first that breaks off skips the rest. By then a
    // reply has been sent or the session is ending, so only the data socket is left to close.
    if (broken(Phase::Open, "open") || !sent(0, half) || broken(Phase::Mid, "mid") ||
        !sent(half, bytes.size())) {
        CloseFd(s.data);
        return;
    }
    // In this transfer mode closing the connection marks the end of the data. It comes before the
    // End phase, so a data fault there finds no open connection and ends the session.
    CloseFd(s.data);
    if (broken(Phase::End, "end")) return;
    s.Reply("226 Transfer complete.");
    Call(s, verb + ">reply");
}
