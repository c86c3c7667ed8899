// Every hit exactly once: the built program retrieves as cron runs it, again and again, from a server
// whose character is drawn for each run (what it does with SIZE, REST, listings, renames and
// deletions) and that breaks a random step of either connection, while the tracking script logs at
// any moment and the program is killed at random moments. After every run no hit is stored twice, a
// hit not stored is still on the server, and a run whose deletion or listing was refused while logs
// stay there says so; a closing stretch of honest runs stores every hit once and leaves nothing.
// CI runs the fixed seeds below; VANTREL_FAULT_SEED (one seed) or VANTREL_FAULT_SOAK (minutes of
// random seeds) run the soak test instead, which prints every failing seed.
//
// The program waits up to its idle time-out (a minute) for a silent server and offers no way to
// shorten it, so every stall here ends soon: the server drops the connection after a short silence,
// or the program is killed during it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "FaultyFtpServer.h"
#include "NetNamespace.h"
#include "Notifier.h"
#include "ShellTestUtil.h"

using namespace shelltest;

namespace {

using Clock = std::chrono::steady_clock;
using Fault = FaultyFtpServer::Fault;
using Phase = FaultyFtpServer::Phase;
using Action = FaultyFtpServer::Action;
using Character = FaultyFtpServer::Character;

constexpr int kRunsPerSeed = 60;
constexpr int kClosingRuns = 3;  // honest, with nothing broken: they clear what is left
// The seeds CI runs, each with passive and active data connections.
const unsigned kSeeds[] = {1, 2, 3, 4};

// The built program, started as cron starts it; killed with SIGKILL at a set time or on demand.
class Client {
public:
    Client(const std::vector<std::string>& argv, const std::vector<std::string>& set,
           const std::string& errPath)
        : pid_(Spawn(argv, "/dev/null", errPath, set)), started_(Clock::now()) {}

    // From any thread; the earliest time wins.
    void KillAfter(int ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto at = Clock::now() + std::chrono::milliseconds(ms);
        if (!killAt_ || at < *killAt_) killAt_ = at;
    }
    void KillNow() {
        std::lock_guard<std::mutex> lock(mutex_);
        KillLocked();
    }

    // The exit status, or -signal; a program still running after the limit is killed and counted hung.
    int Wait(int limitMs, bool& killed, bool& hung, int& ranMs) {
        const auto limit = started_ + std::chrono::milliseconds(limitMs);
        hung = false;
        while (pid_ > 0) {
            siginfo_t info{};
            // Not reaped yet, so the pid cannot be reused while a kill may still come.
            if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_)
                break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto now = Clock::now();
                if (killAt_ && now >= *killAt_) KillLocked();
                if (now > limit) {
                    hung = true;
                    KillLocked();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ranMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
        std::lock_guard<std::mutex> lock(mutex_);
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1000;
        pid_ = -1;
        killed = killed_;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }

private:
    void KillLocked() {
        if (pid_ > 0 && !killed_) {
            kill(pid_, SIGKILL);
            killed_ = true;
        }
    }

    std::mutex mutex_;
    pid_t pid_;
    bool killed_ = false;
    std::optional<Clock::time_point> killAt_;
    Clock::time_point started_;
};

// The tracking script's request that opens the live log at one point and writes its hits at a later
// one, under the lock. A stale one writes into whatever file it opened, the renamed log if the
// rename came between; the others first see whether the file named "trafalyx.log" is still the one
// they opened, and reopen it when not.
struct Writer {
    bool stale = true;
    int openSession = -1;  // -1: opened before the run
    std::string openPoint;
    int writeSession = 0;
    std::string writePoint;
    int count = 1;
    int fd = -1;
    bool carried = false;  // its write point did not come in the run it opened in

    std::string Describe() const {
        std::ostringstream out;
        out << count << (stale ? " hits by a stale writer" : " hits by a reopening writer") << " opened "
            << (openSession < 0 ? std::string("before the run")
                                : "at s" + std::to_string(openSession) + " " + openPoint)
            << ", written at s" << writeSession << " " << writePoint;
        return out.str();
    }
};

// One unattended run: the server's character, what breaks, when the program dies, what the tracking
// script logs meanwhile.
struct Plan {
    Character character;
    Fault fault;
    enum class Kill { None, Timer, AtPoint, AtFileEvent } kill = Kill::None;
    int killSession = 0;
    std::string killPoint;
    int killDelayMs = 0;
    int killEvent = 0;       // the n-th file made, written, renamed or removed beside the profile
    int appendSession = -1;  // the tracking script logs during the run at this point
    std::string appendPoint;
    int appendCount = 0;
    std::vector<Writer> writers;    // requests that open the log now and write later
    bool report = false;            // a report follows the retrieval in the same run
    bool thenShortListing = false;  // the next run's listing is cut short (answered 226)

    bool NothingBroken() const {
        return character.Honest() && fault.session < 0 && kill == Kill::None && appendSession < 0 &&
               writers.empty();
    }

    std::string Describe() const {
        std::ostringstream out;
        out << "[" << character.Describe() << "] ";
        if (fault.session >= 0) {
            out << "fault s" << fault.session << " " << (fault.command.empty() ? "greeting" : fault.command)
                << "#" << fault.occurrence << " " << FaultyFtpServer::Name(fault.phase) << " "
                << FaultyFtpServer::Name(fault.action);
            if (fault.action == Action::Stall) out << " " << fault.stallMs << "ms";
            out << "; ";
        }
        if (kill == Kill::Timer) out << "kill after " << killDelayMs << "ms; ";
        if (kill == Kill::AtFileEvent) out << "kill at file event " << killEvent << " beside the profile; ";
        if (kill == Kill::AtPoint)
            out << "kill at s" << killSession << " " << killPoint << " +" << killDelayMs << "ms; ";
        if (report) out << "with a report; ";
        if (thenShortListing) out << "the next listing cut short; ";
        if (appendSession >= 0)
            out << appendCount << " hits logged at s" << appendSession << " " << appendPoint << "; ";
        for (const Writer& w : writers) out << w.Describe() << "; ";
        return out.str();
    }
};

// What the retrieval's first connection and the removal's second one send.
// (DATA stands for PASV or PORT, whichever the profile uses.)
const std::vector<std::string> kRetrievalCommands = {"",     "USER", "PASS", "TYPE", "DATA", "LIST",
                                                     "RNFR", "RNTO", "SIZE", "REST", "RETR", "QUIT"};
const std::vector<std::string> kRemovalCommands = {"",     "USER", "PASS", "TYPE", "SIZE",
                                                   "DELE", "DATA", "LIST", "QUIT"};

// Where a stale writer opens and writes, in the order a run passes them: it writes before the removal
// asks for the renamed log's size, as a request that ends while the log is fetched. (A line written
// after that question and before the deletion is lost whatever a client does; a reopening writer
// writes into the new live log there.)
const std::vector<std::pair<int, std::string>> kStalePoints = {
    {0, "greeting"}, {0, "USER"},     {0, "LIST"}, {0, "LIST>end"}, {0, "RNFR"}, {0, "RNTO"}, {0, "RETR"},
    {0, "RETR>mid"}, {0, "RETR>end"}, {0, "QUIT"}, {1, "greeting"}, {1, "USER"}, {1, "PASS"}};
constexpr int kStaleOpenPoints = 6;  // the first ones: up to the rename

// The lines of earlier runs' transcripts that name a renamed log the last one names, each with its reply.
std::string Earlier(const std::vector<std::string>& transcripts, const std::string& last) {
    std::set<std::string> names;
    for (size_t at = last.find("trafalyx.log."); at != std::string::npos;
         at = last.find("trafalyx.log.", at + 1))
        names.insert(last.substr(at, last.find_first_of(" :\n", at) - at));
    std::string text;
    for (size_t run = 0; run + 1 < transcripts.size(); ++run) {
        std::istringstream lines(transcripts[run]);
        bool reply = false;
        for (std::string line; std::getline(lines, line);) {
            bool named = false;
            for (const std::string& name : names) named = named || line.find(name) != std::string::npos;
            if (named || reply) text += "run " + std::to_string(run) + " " + line + "\n";
            reply = named && line.find(" > ") != std::string::npos;
        }
    }
    return text;
}

// A seed's server: what it usually does, and how often it refuses a rename.
struct Usual {
    Character character;
    int rnfrPercent = 0, rntoPercent = 0;
};

// One seed's loop of runs against one fault server; Run() says what went wrong first, "" when nothing.
class FaultLoop {
public:
    FaultLoop(unsigned seed, bool passive) : seed_(seed), passive_(passive), rng_(seed) {}

    std::string Run();

private:
    int Pick(int lower, int upper) { return std::uniform_int_distribution<int>(lower, upper)(rng_); }
    template <class T>
    T PickOf(const std::vector<T>& items) {
        return items[static_cast<size_t>(Pick(0, static_cast<int>(items.size()) - 1))];
    }
    std::string PickCommand(int session) {
        const std::string command = PickOf(session == 0 ? kRetrievalCommands : kRemovalCommands);
        return command != "DATA" ? command : passive_ ? "PASV" : "PORT";
    }
    std::string LivePath() const { return root_ + "/cgi-bin/trafalyx.log"; }

    // The tracking script: new numbered hit lines at the end of the live log.
    void LogHits(int count, const std::string& when) {
        std::lock_guard<std::mutex> lock(server_.FolderLock());
        std::ofstream log(LivePath(), std::ios::app | std::ios::binary);
        log << NewHits(count, when);
    }
    // The lines of count new hits, under the folder lock; the run's notes say which they are.
    std::string NewHits(int count, const std::string& how) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += NumberedHitLine(++logged_);
        if (count > 0)
            notes_.push_back("hits " + std::to_string(logged_ - count + 1) + "-" + std::to_string(logged_) +
                             " " + how);
        return lines;
    }
    void Open(Writer& w) {
        // As ">>" does: the log is made when it is not there.
        w.fd = open(LivePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    void Write(Writer& w) {
        std::lock_guard<std::mutex> lock(server_.FolderLock());
        struct stat opened, named;
        if (w.fd >= 0 && !w.stale &&
            (fstat(w.fd, &opened) != 0 || stat(LivePath().c_str(), &named) != 0 ||
             opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
            close(w.fd);
            w.fd = -1;
        }
        const bool renamed =
            w.fd >= 0 && (fstat(w.fd, &opened) != 0 || stat(LivePath().c_str(), &named) != 0 ||
                          opened.st_dev != named.st_dev || opened.st_ino != named.st_ino);
        if (w.fd < 0) Open(w);
        const std::string lines = NewHits(w.count, renamed ? "into a renamed log" : "into the live log");
        const bool written = write(w.fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
        close(w.fd);
        w.fd = -1;
        if (!written) ADD_FAILURE() << "a writer could not write";
    }
    // A stale writer whose point in the retrieval did not come (a step refused or skipped) writes as
    // the removal begins at the latest: a line written into a log after its deletion is lost to any client.
    static bool Late(const Writer& w, int session, const std::string& point) {
        return w.stale && w.writeSession == 0 && session == 1 && point == "greeting";
    }
    // The writers' steps at a point of a session.
    void Step(int session, const std::string& point) {
        std::lock_guard<std::mutex> lock(writersMutex_);
        for (Writer& w : writers_) {
            if (w.fd < 0 && w.openSession == session && w.openPoint == point) {
                Open(w);
            } else if (w.fd >= 0 &&
                       ((w.writeSession == session && w.writePoint == point) || Late(w, session, point))) {
                Write(w);
                w.count = 0;
            }
        }
        writers_.erase(
            std::remove_if(writers_.begin(), writers_.end(), [](const Writer& w) { return w.count == 0; }),
            writers_.end());
    }
    // After a run: the stale writers and those carried once write now; the others wait for a point of
    // the next run. What each did goes to the history line.
    void EndWriters(std::string& line, bool flushAll) {
        std::lock_guard<std::mutex> lock(writersMutex_);
        for (Writer& w : writers_) {
            if (w.fd < 0) Open(w);
            if (w.stale || w.carried || flushAll) {
                line += ", " + std::to_string(w.count) + " hits written after the run";
                Write(w);
                w.count = 0;
                continue;
            }
            w.carried = true;
            w.openSession = -1;
            w.writeSession = Pick(0, 1);
            w.writePoint = PickCommand(w.writeSession);
            if (w.writePoint.empty()) w.writePoint = "greeting";
            line += ", a writer carried to s" + std::to_string(w.writeSession) + " " + w.writePoint +
                    " of the next run";
        }
        writers_.erase(
            std::remove_if(writers_.begin(), writers_.end(), [](const Writer& w) { return w.count == 0; }),
            writers_.end());
    }

    Usual DrawServer();
    Character DrawCharacter(bool honest);
    Plan MakePlan(bool clean, int typicalMs);

    struct Outcome {
        int code = 0;
        bool killed = false, hung = false, faulted = false;
        int ranMs = 0;
        std::set<std::string> refused;
        std::string err, transcript, event;
    };
    std::string KillAtFileEvent(Client& client, int n, const std::atomic<bool>& over);
    Outcome RunOnce(const Plan& plan);
    // What the oracle finds wrong after a run; "" when nothing.
    // quiet: nothing broken and no writer at work, so the run must succeed.
    std::string Check(bool quiet, const Outcome& o);

    // Names in the folder that hold the text; at the start only with start.
    static std::vector<std::string> Named(const std::string& folder, const std::string& text,
                                          bool start = true) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            const size_t at = e.path().filename().string().find(text);
            if (start ? at == 0 : at != std::string::npos) names.push_back(e.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // The numbered hits in the server's logs, the live one and those renamed.
    std::set<int> HitsOnServer();

    unsigned seed_;
    bool passive_;
    std::mt19937 rng_;
    Usual usual_;
    TempDir app_, config_, work_, serverRoot_, io_;
    const std::string root_ = serverRoot_.path();
    const std::string profile_ = work_ / "garden.kpv";
    FaultyFtpServer server_{root_, "tracker", "garden-secret"};
    int logged_ = 0;
    std::vector<std::string> notes_;  // of the run: which hits were logged how; under the folder lock
    std::mutex writersMutex_;
    std::vector<Writer> writers_;  // of this run, and those carried from the run before
};

Usual FaultLoop::DrawServer() {
    using S = Character::Size;
    using L = Character::List;
    using D = Character::Dele;
    using R = Character::Rest;
    Usual u;
    Character& c = u.character;
    c.size = PickOf(
        std::vector<S>{S::Honest, S::NotImplemented, S::Unknown, S::RefusedInAscii, S::RefusedForSome});
    c.list = PickOf(std::vector<L>{L::Honest, L::Refused, L::CutShort, L::Capped, L::Hidden, L::UpperCase});
    c.listRefusal = Pick(0, 1) ? 450 : 550;
    c.listCap = Pick(1, 3);
    c.listWithPath = Pick(0, 1) == 1;
    c.dele = PickOf(std::vector<D>{D::Honest, D::Refused, D::Busy, D::LostAfter, D::LostBefore});
    c.rest = PickOf(std::vector<R>{R::Honoured, R::Refused, R::Ignored});
    c.preliminary125 = Pick(0, 1) == 1;
    c.multiLine = Pick(0, 1) == 1;
    c.salt = static_cast<unsigned>(rng_());
    u.rnfrPercent = PickOf(std::vector<int>{0, 15, 40, 70});
    u.rntoPercent = PickOf(std::vector<int>{0, 15, 40, 70});
    return u;
}

// The run's character: mostly what the seed's server usually does, sometimes honest, sometimes
// anything; the forms of its replies stay the server's.
Character FaultLoop::DrawCharacter(bool honest) {
    Character c = usual_.character;
    const Character plain;
    c.refuseRnfr = !honest && Pick(0, 99) < usual_.rnfrPercent;
    c.refuseRnto = !honest && Pick(0, 99) < usual_.rntoPercent;
    if (honest) {
        c.size = plain.size;
        c.list = plain.list;
        c.dele = plain.dele;
        c.rest = plain.rest;
        return c;
    }
    const Usual any = DrawServer();
    auto choose = [&](auto usual, auto honestValue, auto anyValue) {
        const int r = Pick(0, 9);
        return r < 6 ? usual : r < 8 ? honestValue : anyValue;
    };
    c.size = choose(c.size, plain.size, any.character.size);
    c.list = choose(c.list, plain.list, any.character.list);
    c.dele = choose(c.dele, plain.dele, any.character.dele);
    c.rest = choose(c.rest, plain.rest, any.character.rest);
    return c;
}

Plan FaultLoop::MakePlan(bool clean, int typicalMs) {
    Plan plan;
    plan.character = DrawCharacter(clean);
    if (clean) return plan;
    const int kind = Pick(0, 99);
    if (kind < 15) {
        // Nothing breaks.
    } else if (kind < 23) {
        // A log saved but not deleted, then a listing that does not show it: still held.
        plan.fault = Fault{1, "DELE", 0, Phase::Before, Action::Refuse, 0};
        plan.thenShortListing = true;
    } else if (kind < 70) {
        // A fault, in a third of the stalls until the program is killed during the silence.
        Fault& f = plan.fault;
        f.session = Pick(0, 99) < 65 ? 0 : 1;
        f.command = PickCommand(f.session);
        const bool data = f.command == "LIST" || f.command == "RETR";
        // Downloads, deletions and probes may repeat in a session; the rest comes once.
        const bool once = f.command.empty() || f.command == "USER" || f.command == "PASS" ||
                          f.command == "RNFR" || f.command == "RNTO" || f.command == "QUIT";
        f.occurrence = once || Pick(0, 99) < 75 ? 0 : 1;
        if (f.command.empty())
            f.phase = Phase::Before;
        else if (data)
            f.phase = PickOf(std::vector<Phase>{Phase::Before, Phase::Open, Phase::Mid, Phase::End});
        else
            f.phase = Pick(0, 1) ? Phase::After : Phase::Before;
        std::vector<Action> actions = {Action::Drop, Action::Stall};
        if (f.phase == Phase::Open || f.phase == Phase::Mid)
            actions.insert(actions.end(), {Action::ResetData, Action::CutShort});
        if ((f.command == "DELE" && f.phase == Phase::Before) || f.command.empty())
            actions.push_back(Action::Refuse);
        f.action = PickOf(actions);
        if (f.action == Action::Stall) {
            f.stallMs = Pick(20, 400);
            if (Pick(0, 2) == 0) {
                f.stallMs = -1;
                plan.kill = Plan::Kill::AtPoint;
                plan.killSession = f.session;
                plan.killPoint = f.command.empty()                  ? "greeting"
                                 : data && f.phase != Phase::Before ? f.command + ">" +
                                                                          (f.phase == Phase::Open  ? "open"
                                                                           : f.phase == Phase::Mid ? "mid"
                                                                                                   : "end")
                                                                    : f.command;
                plan.killDelayMs = Pick(30, 300);
            }
        }
    } else if (kind < 78) {
        plan.kill = Plan::Kill::Timer;
        plan.killDelayMs = Pick(0, typicalMs);
    } else if (kind < 88) {
        // During the save: its temporary files, the commit of the new profile.
        plan.kill = Plan::Kill::AtFileEvent;
        plan.killEvent = Pick(1, 6);
    } else {
        plan.kill = Plan::Kill::AtPoint;
        const int where = Pick(0, 9);
        if (where < 4) {  // the profile is saved: the removal's connection opens
            plan.killSession = 1;
            plan.killPoint = "greeting";
        } else if (where < 6) {  // the retrieval ends: the save is under way
            plan.killSession = 0;
            plan.killPoint = "QUIT";
            plan.killDelayMs = Pick(0, 20);
        } else {
            plan.killSession = Pick(0, 1);
            plan.killPoint = PickCommand(plan.killSession);
            if (plan.killPoint.empty()) plan.killPoint = "greeting";
            if (plan.killPoint == "RETR" || plan.killPoint == "LIST")
                plan.killPoint += PickOf(std::vector<std::string>{"", ">open", ">mid", ">end"});
            plan.killDelayMs = Pick(0, 5);
        }
    }
    if (Pick(0, 3) == 0) {
        plan.appendSession = Pick(0, 1);
        plan.appendPoint = PickCommand(plan.appendSession);
        if (plan.appendPoint.empty()) plan.appendPoint = "greeting";
        plan.appendCount = Pick(1, 5);
    }
    if (Pick(0, 2) == 0) {  // between the listing and the rename, after a download
        Writer w;
        const int open = Pick(-1, kStaleOpenPoints - 1);
        const int written = Pick(open + 1, static_cast<int>(kStalePoints.size()) - 1);
        if (open >= 0) std::tie(w.openSession, w.openPoint) = kStalePoints[static_cast<size_t>(open)];
        std::tie(w.writeSession, w.writePoint) = kStalePoints[static_cast<size_t>(written)];
        w.count = Pick(1, 5);
        plan.writers.push_back(w);
    }
    if (Pick(0, 3) == 0) {  // anywhere, also between the probe and the deletion
        Writer w;
        w.stale = false;
        w.openSession = Pick(-1, 1);
        if (w.openSession >= 0) w.openPoint = PickCommand(w.openSession);
        if (w.openSession >= 0 && w.openPoint.empty()) w.openPoint = "greeting";
        w.writeSession = Pick(std::max(w.openSession, 0), 1);
        w.writePoint = PickCommand(w.writeSession);
        if (w.writePoint.empty()) w.writePoint = "greeting";
        w.count = Pick(1, 5);
        plan.writers.push_back(w);
    }
    return plan;
}

// Kills the program at the n-th change in the profile's folder; the event as text.
std::string FaultLoop::KillAtFileEvent(Client& client, int n, const std::atomic<bool>& over) {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, work_.path().c_str(),
                                    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
        if (fd >= 0) close(fd);
        return "no inotify";
    }
    std::string seen;
    alignas(inotify_event) char buffer[4096];
    while (!over && n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) continue;
        const ssize_t size = read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < size && n > 0;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            const char* what = e->mask & IN_CREATE        ? "made"
                               : e->mask & IN_CLOSE_WRITE ? "written"
                               : e->mask & IN_MOVED_TO    ? "renamed to"
                                                          : "removed";
            seen = std::string(what) + " " + (e->len ? e->name : "");
            if (--n == 0) client.KillNow();
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(fd);
    return n == 0 ? seen : "";
}

FaultLoop::Outcome FaultLoop::RunOnce(const Plan& plan) {
    std::unique_ptr<Client> client;
    std::mutex clientMutex;
    std::atomic<bool> appended{false};
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        for (const Writer& w : plan.writers) writers_.push_back(w);
        for (Writer& w : writers_)
            if (w.openSession < 0 && w.fd < 0) Open(w);
    }
    server_.Arm(
        plan.fault,
        [&](int session, const std::string& point) {
            if (plan.appendSession == session && plan.appendPoint == point && !appended.exchange(true))
                LogHits(plan.appendCount, "at s" + std::to_string(session) + " " + point);
            Step(session, point);
            if (plan.kill != Plan::Kill::AtPoint || plan.killSession != session || plan.killPoint != point)
                return;
            std::lock_guard<std::mutex> lock(clientMutex);
            if (!client) return;
            if (plan.killDelayMs == 0)
                client->KillNow();  // before the server says another word
            else
                client->KillAfter(plan.killDelayMs);
        },
        plan.character);
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        std::vector<std::string> command = {app_ / "vantrel", "-profile", profile_, "-retrieve"};
        if (plan.report) command.insert(command.end(), {"-plugin", "debug log contents:", "-time", "all"});
        client = std::make_unique<Client>(
            command, std::vector<std::string>{"XDG_CONFIG_HOME=" + config_.path()}, io_ / "err");
        if (plan.kill == Plan::Kill::Timer) client->KillAfter(plan.killDelayMs);
    }
    std::atomic<bool> over{false};
    std::string event;
    std::thread watcher;
    if (plan.kill == Plan::Kill::AtFileEvent)
        watcher = std::thread([&] { event = KillAtFileEvent(*client, plan.killEvent, over); });
    Outcome o;
    o.code = client->Wait(90000, o.killed, o.hung, o.ranMs);
    over = true;
    if (watcher.joinable()) watcher.join();
    o.event = event;
    if (!server_.WaitIdle(30000)) ADD_FAILURE() << "the server's sessions did not end";
    o.faulted = server_.FaultFired();
    o.refused = server_.Refused();
    o.err = ReadTextFile(io_ / "err");
    o.transcript = server_.Transcript();
    server_.Arm(Fault{});
    std::lock_guard<std::mutex> lock(clientMutex);
    client.reset();
    return o;
}

std::set<int> FaultLoop::HitsOnServer() {
    std::set<int> hits;
    std::lock_guard<std::mutex> lock(server_.FolderLock());
    for (const std::string& name : Named(root_ + "/cgi-bin", "trafalyx.log")) {
        const std::string bytes = ReadTextFile(root_ + "/cgi-bin/" + name);
        for (size_t at = bytes.find("|/hit/"); at != std::string::npos; at = bytes.find("|/hit/", at + 1))
            hits.insert(atoi(bytes.c_str() + at + 6));
    }
    return hits;
}

std::string FaultLoop::Check(bool quiet, const Outcome& o) {
    std::ostringstream wrong;
    if (o.hung) wrong << "the program did not end\n";
    if (!o.killed && o.code != 0 && o.code != 1) wrong << "exit " << o.code << "\n";
    if (!o.killed && quiet && o.code != 0) wrong << "a run with nothing broken fails\n";
    HitTally tally;
    std::string why;
    if (!TallyNumberedHits(profile_, logged_, tally, why)) {
        wrong << "the profile cannot be loaded: " << why << "\n";
        return wrong.str();
    }
    auto some = [](const std::vector<int>& hits) {
        std::string text;
        for (size_t i = 0; i < hits.size() && i < 12; ++i) (text += ' ') += std::to_string(hits[i]);
        return text + (hits.size() > 12 ? " ..." : "");
    };
    std::vector<int> doubled, lost;
    const std::set<int> onServer = HitsOnServer();
    for (int n = 1; n <= logged_; ++n) {
        const auto it = tally.counts.find(n);
        if (it != tally.counts.end() && it->second > 1) doubled.push_back(n);
        if (it == tally.counts.end() && !onServer.count(n)) lost.push_back(n);
    }
    if (!doubled.empty()) wrong << doubled.size() << " hits stored twice or more:" << some(doubled) << "\n";
    if (!lost.empty())
        wrong << lost.size() << " hits neither stored nor on the server:" << some(lost) << "\n";
    if (tally.damaged > 0) wrong << tally.damaged << " hits whose fields are not as logged\n";
    const std::vector<std::string> renamed = Named(root_ + "/cgi-bin", "trafalyx.log.");
    if (!o.killed && o.code == 0 && o.err.empty() && !renamed.empty() &&
        (o.refused.count("DELE") || o.refused.count("LIST")))
        wrong << "the deletion or listing was refused, logs stay on the server, and the run ends 0 in "
                 "silence\n";
    return wrong.str();
}

std::string FaultLoop::Run() {
    MakeAppFolder(app_.path(), {true, true, true, true});
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    fs::create_directories(serverRoot_ / "cgi-bin");
    WriteTextFile(serverRoot_ / "cgi-bin/TRAFALYXtrack.pl", "#!/usr/bin/perl\n");  // the folder's script
    std::string error;
    if (!server_.Start(&error)) return error;

    CSite site = MakeSite("Fault Garden", 0);
    site.m_strDomain = "127.0.0.1";
    site.m_strUser = "tracker";
    site.m_strPassword = "garden-secret";
    site.m_strFolder = "/cgi-bin";
    site.m_bPassive = passive_ ? TRUE : FALSE;
    SaveSite(site, profile_);
    usual_ = DrawServer();

    std::vector<std::string> history = {
        "seed " + std::to_string(seed_) + (passive_ ? " passive" : " active") + ", the server usually [" +
        usual_.character.Describe() + "], RNFR refused " + std::to_string(usual_.rnfrPercent) +
        "%, RNTO refused " + std::to_string(usual_.rntoPercent) + "% of runs"};
    auto all = [&] {
        std::string text;
        for (const std::string& line : history) text += line + "\n";
        return text;
    };
    std::vector<std::string> transcripts;
    int typicalMs = 300;
    bool shortListingNext = false;
    for (int run = 0; run < kRunsPerSeed + kClosingRuns; ++run) {
        const bool closing = run >= kRunsPerSeed;
        LogHits(Pick(1, closing ? 5 : 50), "before the run");
        Plan plan = MakePlan(run == 0 || closing, typicalMs);
        if (shortListingNext && !closing) {
            const Character character = plan.character;
            plan = Plan{};
            plan.character = character;
            plan.fault = Fault{0, "LIST", 0, Pick(0, 1) ? Phase::Open : Phase::Mid, Action::CutShort, 0};
        }
        plan.report = run % 2 == 1;  // the report runs while the fetched hits are saved
        bool quiet = plan.NothingBroken();
        {
            std::lock_guard<std::mutex> lock(writersMutex_);
            quiet = quiet && writers_.empty();
        }
        const Outcome o = RunOnce(plan);
        shortListingNext = plan.thenShortListing && o.faulted;
        std::string line = "run " + std::to_string(run) + ": " + plan.Describe() + "exit " +
                           (o.killed ? std::string("killed") : std::to_string(o.code)) + " after " +
                           std::to_string(o.ranMs) + "ms" + (o.faulted ? "" : ", no fault");
        if (!o.event.empty()) line += " (" + o.event + ")";
        if (!o.refused.empty()) {
            line += ", refused";
            for (const std::string& verb : o.refused) line += " " + verb;
        }
        // What a killed run left for the next one to clear.
        for (const std::vector<std::string>& names :
             {Named(work_.path(), ".tmp", false), Named(app_.path(), "trafalyx.log.")})
            for (const std::string& name : names) line += ", left " + name;
        EndWriters(line, run + 1 == kRunsPerSeed);  // none wait into the closing stretch
        {
            std::lock_guard<std::mutex> lock(server_.FolderLock());
            for (const std::string& note : notes_) line += "; " + note;
            notes_.clear();
        }
        history.push_back(line);
        if (!o.killed && !o.faulted && o.code == 0) typicalMs = std::max(50, o.ranMs);  // the last whole run

        transcripts.push_back(o.transcript);
        const std::string wrong = Check(quiet, o);
        if (!wrong.empty())
            return "after run " + std::to_string(run) + ": " + wrong + "stderr:\n" + o.err + "transcript:\n" +
                   o.transcript + "earlier runs on the renamed logs of this one:\n" +
                   Earlier(transcripts, o.transcript) + "history:\n" + all();
    }

    // The closing stretch leaves nothing behind: every hit once, no half saves, no local copies, no
    // logs on the server.
    HitTally tally;
    std::string why;
    TallyNumberedHits(profile_, logged_, tally, why);
    std::ostringstream wrong;
    if (tally.lost > 0)
        wrong << tally.lost << " of " << logged_ << " hits not stored after the honest runs\n";
    for (const std::vector<std::string>& names :
         {Named(work_.path(), ".tmp", false), Named(app_.path(), "trafalyx.log."),
          Named(root_ + "/cgi-bin", "trafalyx.log")})
        for (const std::string& name : names) wrong << "left: " << name << "\n";
    if (!wrong.str().empty()) return "after the honest runs: " + wrong.str() + "history:\n" + all();
    return "";
}

struct LoopParam {
    bool passive;
    unsigned seed;
};

void PrintTo(const LoopParam& param, std::ostream* out) {
    *out << (param.passive ? "passive" : "active") << ", seed " << param.seed;
}

std::string Mode(bool passive) {
    return passive ? "Passive" : "Active";
}

class RetrievalUnderFaults : public ::testing::TestWithParam<LoopParam> {};

TEST_P(RetrievalUnderFaults, EveryHitExactlyOnce) {
    REQUIRE_PRIVATE_NETWORK();
    FaultLoop loop(GetParam().seed, GetParam().passive);
    const std::string wrong = loop.Run();
    if (!wrong.empty())
        ADD_FAILURE() << wrong << "again with VANTREL_FAULT_SEED=" << GetParam().seed
                      << " build/tests/shell_fault_tests --gtest_filter='*Soak*" << Mode(GetParam().passive)
                      << "'";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RetrievalUnderFaults, ::testing::ValuesIn([] {
                             std::vector<LoopParam> params;
                             for (unsigned seed : kSeeds)
                                 for (bool passive : {true, false}) params.push_back({passive, seed});
                             return params;
                         }()),
                         [](const ::testing::TestParamInfo<LoopParam>& info) {
                             return Mode(info.param.passive) + "_" + std::to_string(info.param.seed);
                         });

// A long soak, by hand: one seed, or random seeds for some minutes, each failing seed printed with
// what went wrong as soon as it fails.
class RetrievalSoak : public ::testing::TestWithParam<bool> {};

TEST_P(RetrievalSoak, RandomSeeds) {
    const char* one = getenv("VANTREL_FAULT_SEED");
    const char* minutes = getenv("VANTREL_FAULT_SOAK");
    if (!one && !minutes) GTEST_SKIP() << "set VANTREL_FAULT_SEED or VANTREL_FAULT_SOAK (minutes)";
    REQUIRE_PRIVATE_NETWORK();
    const auto end = Clock::now() + std::chrono::minutes(minutes ? std::stoi(minutes) : 0);
    std::vector<unsigned> failing;
    int seeds = 0;
    do {
        const unsigned seed = one ? static_cast<unsigned>(std::stoul(one)) : std::random_device{}();
        const std::string wrong = FaultLoop(seed, GetParam()).Run();
        ++seeds;
        if (!wrong.empty()) {
            failing.push_back(seed);
            std::printf("FAILING SEED %u (%s): %s\n", seed, Mode(GetParam()).c_str(), wrong.c_str());
        } else {
            std::printf("seed %u (%s): every hit once\n", seed, Mode(GetParam()).c_str());
        }
        std::fflush(stdout);
    } while (!one && Clock::now() < end);
    std::string list;
    for (unsigned seed : failing) list += " " + std::to_string(seed);
    EXPECT_TRUE(failing.empty()) << failing.size() << " of " << seeds << " seeds failed:" << list;
}

INSTANTIATE_TEST_SUITE_P(DataConnection, RetrievalSoak, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return Mode(info.param); });

}  // namespace
