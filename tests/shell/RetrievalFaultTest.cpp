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
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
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
#include "ScriptDef.h"
#include "ServerHits.h"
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

// The ways a hand edit of the record goes wrong, each a line the program never writes.
enum RecordEdit { kDeleteTwice, kCountChanged, kCountZero, kDoubleSlash, kDotSegment, kRecordEditCount };
const char* const kRecordEdits[] = {"a delete line twice", "a count changed", "a count of 0",
                                    "a path with //", "a path with /./"};
static_assert(std::size(kRecordEdits) == kRecordEditCount);

// Other names of the site's folder "/cgi-bin": written another way, or through a link to it.
const std::vector<std::string> kFolderNames = {"/cgi-bin", "/cgi-bin/.", "//cgi-bin", "/www"};

// One unattended run: the server's character, what breaks, when the program dies, what the tracking
// script logs meanwhile.
struct Plan {
    Character character;
    Fault fault;
    enum class Kill { None, Timer, AtPoint, AtFileEvent } kill = Kill::None;
    int killSession = 0;
    std::string killPoint;
    int killDelayMs = 0;
    int killOccurrence = 0;  // AtPoint: at the point's n-th time in its session, from 0
    int killEvent = 0;       // the n-th file made, written, renamed or removed beside the profile
    int appendSession = -1;  // the tracking script logs during the run at this point
    std::string appendPoint;
    int appendCount = 0;
    std::vector<Writer> writers;    // requests that open the log now and write later
    bool report = false;            // a report follows the retrieval in the same run
    bool thenShortListing = false;  // the next run's listing is cut short (answered 226)
    int execSession = -1;           // the execution-test script is requested at this point
    std::string execPoint;
    std::string folder;   // the site's folder setting, named another way before the run ("": as it is)
    int recordEdit = -1;  // a line of the record edited by hand before the run (a RecordEdit)

    bool NothingBroken() const {
        return character.Honest() && fault.session < 0 && kill == Kill::None && appendSession < 0 &&
               writers.empty() && execSession < 0;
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
            out << "kill at s" << killSession << " " << killPoint
                << (killOccurrence ? "#" + std::to_string(killOccurrence) : "") << " +" << killDelayMs
                << "ms; ";
        if (!folder.empty()) out << "the folder set as \"" << folder << "\"; ";
        if (recordEdit >= 0) out << "the record edited: " << kRecordEdits[recordEdit] << "; ";
        if (execSession >= 0)
            out << "the execution test requested at s" << execSession << " " << execPoint << "; ";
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

    // The seed's runs, then the closing stretch.
    std::string Run();

    // For a sweep: Start once, then Reset before each row. What went wrong, "" when nothing.
    std::string Start();
    // A new profile, no hits anywhere, nothing on the server but its scripts.
    void Reset();
    // A run with nothing broken but the server's character (and the plan's writers) first when
    // readBefore; then hits logged, the run as planned, then honest runs, the oracle after each, and
    // the closing check. The planned run's transcript in *transcript.
    std::string RunRow(bool readBefore, const Plan& plan, int hits, int honestRuns, std::string* transcript);

private:
    int Pick(int lower, int upper) { return std::uniform_int_distribution<int>(lower, upper)(rng_); }
    template <class T>
    T PickOf(const std::vector<T>& items) {
        return items[static_cast<size_t>(Pick(0, static_cast<int>(items.size()) - 1))];
    }
    template <class E, size_t N>
    E PickTrait(const FaultTrait<E> (&rows)[N]) {
        return rows[Pick(0, static_cast<int>(N) - 1)].value;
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
    // One run of a sequence, with what comes before it (hits, the folder setting, a record edit) and
    // the oracle after it; what went wrong with the history, "" when nothing.
    std::string OneRun(int run, Plan& plan, int hits, std::vector<std::string>& history,
                       std::vector<std::string>& transcripts, Outcome& o);
    std::string Closing(const std::vector<std::string>& history);
    bool SetFolder(const std::string& folder);
    bool EditRecord(int edit);
    // The words of the line last edited, after its digest: as written by the program, and as edited.
    std::string editFrom_, editTo_;
    std::string Snapshot();
    // The execution test, requested as a web server runs it; a tracking request comes in before it
    // removes a file.
    void RequestExecutionTest(const std::string& when);
    bool TrackingRequest(const std::string& how, bool wait);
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

    unsigned seed_;
    bool passive_;
    std::mt19937 rng_;
    Usual usual_;
    TempDir app_, config_, work_, serverRoot_, io_;
    const std::string root_ = serverRoot_.path();
    const std::string profile_ = work_ / "garden.kpv";
    std::string execTest_;  // the execution-test script in the served folder
    FaultyFtpServer server_{root_, "tracker", "garden-secret"};
    int logged_ = 0;
    std::vector<std::string> notes_;  // of the run: which hits were logged how; under the folder lock
    std::mutex writersMutex_;
    std::vector<Writer> writers_;  // of this run, and those carried from the run before
};

Usual FaultLoop::DrawServer() {
    Usual u;
    Character& c = u.character;
    c.size = PickTrait(Character::kSizes);
    c.list = PickTrait(Character::kLists);
    c.listRefusal = Pick(0, 1) ? 450 : 550;
    c.listCap = Pick(1, 3);
    c.listWithPath = Pick(0, 1) == 1;
    c.retr = PickTrait(Character::kRetrs);
    c.dele = PickTrait(Character::kDeles);
    c.rest = PickTrait(Character::kRests);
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
        c.retr = plain.retr;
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
    c.retr = choose(c.retr, plain.retr, any.character.retr);
    c.dele = choose(c.dele, plain.dele, any.character.dele);
    c.rest = choose(c.rest, plain.rest, any.character.rest);
    return c;
}

Plan FaultLoop::MakePlan(bool clean, int typicalMs) {
    Plan plan;
    plan.character = DrawCharacter(clean);
    if (clean) return plan;
    // Between runs: the folder setting named another way; by hand, a line of the record edited (the
    // run is then honest otherwise, so that a refusal of the record shows as a run that touches nothing).
    if (Pick(0, 9) == 0) plan.folder = PickOf(kFolderNames);
    if (Pick(0, 19) == 0) {
        plan.character = DrawCharacter(true);
        plan.recordEdit = Pick(0, kRecordEditCount - 1);
        return plan;
    }
    if (Pick(0, 9) == 0) {
        plan.execSession = Pick(0, 1);
        plan.execPoint = PickCommand(plan.execSession);
        if (plan.execPoint.empty()) plan.execPoint = "greeting";
    }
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
    std::atomic<bool> appended{false}, execRequested{false};
    std::map<std::pair<int, std::string>, int> pointsSeen;  // on one session's thread at a time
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
            if (plan.execSession == session && plan.execPoint == point && !execRequested.exchange(true))
                RequestExecutionTest("at s" + std::to_string(session) + " " + point);
            Step(session, point);
            if (plan.kill != Plan::Kill::AtPoint || plan.killSession != session || plan.killPoint != point)
                return;
            if (pointsSeen[{session, point}]++ != plan.killOccurrence) return;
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

// A request of the tracking script, as the delivered one writes: the log opened by name (made when
// not there), locked, written only once the name is still that file's; false when the lock is held.
bool FaultLoop::TrackingRequest(const std::string& how, bool wait) {
    std::lock_guard<std::mutex> lock(server_.FolderLock());
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = open(LivePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) break;
        if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return false;
        }
        struct stat opened, named;
        if (attempt < 2 && (fstat(fd, &opened) != 0 || stat(LivePath().c_str(), &named) != 0 ||
                            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
            close(fd);
            continue;
        }
        const std::string line = NewHits(1, how);
        const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(fd);
        if (!written) ADD_FAILURE() << "a tracking request could not write";
        return true;
    }
    ADD_FAILURE() << "a tracking request could not open the log";
    return true;
}

void FaultLoop::RequestExecutionTest(const std::string& when) {
    // As a web server runs a CGI: by its path, with the request's variables. Traced, so that when it
    // is about to remove a file a tracking request comes in between (the test script's removal
    // delayed, as a busy server delays it).
    const std::string perl = FindProgram("perl");
    std::vector<std::string> settings = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET",
                                         "QUERY_STRING=", "SCRIPT_FILENAME=" + execTest_,
                                         "PATH=/usr/bin:/bin"};
    std::vector<char*> env,
        argv = {const_cast<char*>(perl.c_str()), const_cast<char*>(execTest_.c_str()), nullptr};
    for (std::string& setting : settings) env.push_back(setting.data());
    env.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "cannot start the execution test";
        return;
    }
    std::string happened = "the execution test ran " + when;
    int status = 0;
    bool traced = waitpid(pid, &status, 0) == pid && WIFSTOPPED(status) &&
                  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
    bool entry = true, ended = !WIFSTOPPED(status);
    int pending = 0;  // a signal for the script, passed on
    while (traced && !ended) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, pending) != 0 || waitpid(pid, &status, 0) != pid) break;
        ended = WIFEXITED(status) || WIFSIGNALED(status);
        pending = 0;
        if (ended || !WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            pending = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
            continue;
        }
#if defined(__x86_64__)
        user_regs_struct regs{};
        const bool removing = entry && ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == 0 &&
                              (regs.orig_rax == SYS_unlink || regs.orig_rax == SYS_unlinkat);
#else
        const bool removing = false;  // not traced to its removal here: the test runs as it comes
#endif
        entry = !entry;
        if (!removing) continue;
        const std::string how =
            "by a request while the execution test removed a file (requested " + when + ")";
        const bool written = TrackingRequest(how, false);
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
        traced = false;
        if (!written) TrackingRequest(how, true);  // the test holds the lock: the request waits for it
        happened += ", stopped at its removal";
    }
    if (!ended) {
        ptrace(PTRACE_DETACH, pid, nullptr, nullptr);  // also one stopped at its start and never traced
        waitpid(pid, &status, 0);
    }
    std::lock_guard<std::mutex> lock(server_.FolderLock());
    notes_.push_back(happened);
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
    std::set<int> onServer;
    {
        std::lock_guard<std::mutex> lock(server_.FolderLock());
        onServer = HitsOnServer(root_ + "/cgi-bin");
    }
    wrong << JudgeHits(tally.counts, logged_, onServer).Text();
    if (tally.damaged > 0) wrong << tally.damaged << " hits whose fields are not as logged\n";
    const std::vector<std::string> renamed = Named(root_ + "/cgi-bin", "trafalyx.log.");
    // A refused listing or download of a renamed log that the record names (held, or taken as gone)
    // loses nothing: it is read on from its mark. A refused deletion is always said.
    const std::string record = ReadTextFile(profile_ + ".fetched");
    bool known = !o.refused.count("DELE");
    std::istringstream lines(o.transcript);
    for (std::string line, sent; known && std::getline(lines, line);) {
        if (line.find(" > RETR ") != std::string::npos || line.find(" > LIST ") != std::string::npos) {
            sent = line;
            continue;
        }
        const size_t reply = line.find(" < ");
        if (sent.empty() || reply == std::string::npos || line.compare(0, reply, sent, 0, reply) != 0)
            continue;
        const size_t name = sent.rfind('/');
        if ((line[reply + 3] == '4' || line[reply + 3] == '5') && name != std::string::npos &&
            sent.compare(name + 1, 13, "trafalyx.log.") == 0)
            known = record.find(sent.substr(name + 1)) != std::string::npos;
        sent.clear();
    }
    if (!o.killed && o.code == 0 && o.err.empty() && !renamed.empty() && !known &&
        (o.refused.count("DELE") || o.refused.count("LIST") || o.refused.count("RETR")))
        wrong << "the deletion, listing or download was refused, logs stay on the server, and the run ends 0 "
                 "in silence\n";
    return wrong.str();
}

std::string FaultLoop::Start() {
    MakeAppFolder(app_.path(), {true, true, true, true});
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    fs::create_directories(serverRoot_ / "cgi-bin");
    fs::create_directory_symlink("cgi-bin", serverRoot_ / "www");                  // the folder's other name
    WriteTextFile(serverRoot_ / "cgi-bin/TRAFALYXtrack.pl", "#!/usr/bin/perl\n");  // the folder's script
    // The delivered execution test, as the program writes it for the server.
    CScriptDefList defs;
    LoadScriptDefinitions(defs, (app_ / "ScriptDef").c_str());
    for (const auto& def : defs) {
        std::string local, remote;
        if (def->m_strDescription != "Perl CGI scripts" || !def->WriteScript("EXECUTETEST", local, remote))
            continue;
        execTest_ = root_ + "/cgi-bin/" + remote;
        WriteTextFile(execTest_, ReadTextFile(local));
        fs::remove(local);
        chmod(execTest_.c_str(), 0755);
    }
    if (execTest_.empty()) return "no execution-test script for Perl among the delivered definitions";
    std::string error;
    if (!server_.Start(&error)) return error;
    Reset();
    return "";
}

void FaultLoop::Reset() {
    for (const std::string& name : ServerLogs(root_ + "/cgi-bin")) fs::remove(root_ + "/cgi-bin/" + name);
    for (const std::string& name : Named(app_.path(), "trafalyx.log")) fs::remove(app_ / name);
    for (const auto& e : fs::directory_iterator(work_.path())) fs::remove_all(e.path());
    logged_ = 0;
    notes_.clear();
    writers_.clear();
    CSite site = MakeSite("Fault Garden", 0);
    site.m_strDomain = "127.0.0.1";
    site.m_strUser = "tracker";
    site.m_strPassword = "garden-secret";
    site.m_strFolder = "/cgi-bin";
    site.m_bPassive = passive_ ? TRUE : FALSE;
    SaveSite(site, profile_);
}

// The site's folder setting changed, as the user changes it; false when the profile cannot be loaded.
bool FaultLoop::SetFolder(const std::string& folder) {
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    CSite site;
    std::string why;
    if (!site.LoadFromFile(profile_, why)) return false;
    site.m_strFolder = folder;
    site.SetModified(TRUE);
    return site.SaveToFile(profile_, nullptr);
}

// A line of the record edited by hand as the edit says; false when the record has no line to edit so.
bool FaultLoop::EditRecord(int edit) {
    const std::string path = profile_ + ".fetched";
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    std::istringstream in(ReadTextFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (size_t i = 1; i < lines.size(); ++i) {
        std::istringstream words(lines[i]);
        std::string digest, kind, bytes, hash;
        words >> digest >> kind >> bytes >> hash;
        const bool counted = (kind == "delete" || kind == "skip") && !bytes.empty() &&
                             bytes.find_first_not_of("0123456789") == std::string::npos && bytes != "0";
        const bool named = lines[i].find(" /") != std::string::npos;
        switch (edit) {
            case kDeleteTwice:
                if (kind != "delete") continue;
                editFrom_ = lines[i].substr(digest.size());
                lines.insert(lines.begin() + static_cast<long>(i), std::string(lines[i]));
                break;
            case kCountChanged:
            case kCountZero:
                if (!counted) continue;
                editFrom_ = lines[i].substr(digest.size());
                lines[i] = digest + " " + kind + " " +
                           (edit == kCountZero ? "0" : std::to_string(std::stoll(bytes) + 5)) +
                           lines[i].substr(digest.size() + kind.size() + bytes.size() + 2);
                break;
            case kDoubleSlash:
            case kDotSegment:
                if (kind != "delete" || !named) continue;
                editFrom_ = lines[i].substr(digest.size());
                lines[i].insert(lines[i].rfind('/'), edit == kDoubleSlash ? "/" : "/.");
                break;
            default:
                return false;
        }
        editTo_ = lines[i].substr(digest.size());
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        WriteTextFile(path, text);
        return true;
    }
    return false;
}

// What a run may touch: the renamed logs on the server (by name: writers still add to the live log and
// to renamed ones they hold open), the profile and its record, byte for byte.
std::string FaultLoop::Snapshot() {
    std::string all;
    std::lock_guard<std::mutex> lock(server_.FolderLock());
    for (const std::string& name : ServerLogs(root_ + "/cgi-bin"))
        if (name != "trafalyx.log") all += name + "\n";
    for (const auto& e : fs::directory_iterator(work_.path()))
        all += e.path().filename().string() + "\n" + ReadTextFile(e.path()) + "\n";
    return all;
}

std::string FaultLoop::OneRun(int run, Plan& plan, int hits, std::vector<std::string>& history,
                              std::vector<std::string>& transcripts, Outcome& o) {
    LogHits(hits, "before the run");
    if (!plan.folder.empty() && !SetFolder(plan.folder)) plan.folder.clear();
    std::string edited, editedRecord, beforeEdit;
    if (plan.recordEdit >= 0) {
        beforeEdit = ReadTextFile(profile_ + ".fetched");
        if (EditRecord(plan.recordEdit)) {
            edited = Snapshot();
            editedRecord = ReadTextFile(profile_ + ".fetched");
        } else
            plan.recordEdit = -1;
    }
    bool quiet = plan.NothingBroken() && plan.recordEdit < 0;
    {
        std::lock_guard<std::mutex> lock(writersMutex_);
        quiet = quiet && writers_.empty();
    }
    o = RunOnce(plan);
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
    // A record the program refuses and a run that touches nothing: the user puts the line right.
    // A record the program will not take is never rewritten; a run that took it leaves another one.
    const bool refusedRecord =
        !edited.empty() && ReadTextFile(profile_ + ".fetched") == editedRecord && (o.killed || o.code == 1);
    if (refusedRecord) {
        line += ", the edited record refused; put right";
        WriteTextFile(profile_ + ".fetched", beforeEdit);
    } else if (!edited.empty() && !o.killed && o.code == 1) {
        // Taken, but named as wrong at run time (a count no log can have): the user mends that line,
        // wherever the record now holds it.
        std::string record = ReadTextFile(profile_ + ".fetched");
        const size_t at = record.find(editTo_ + "\n");
        if (at != std::string::npos && editTo_ != editFrom_) {
            record.replace(at, editTo_.size(), editFrom_);
            WriteTextFile(profile_ + ".fetched", record);
            line += ", the edited line named; put right";
        }
    }
    EndWriters(line, run + 1 == kRunsPerSeed);  // none wait into the closing stretch
    {
        std::lock_guard<std::mutex> lock(server_.FolderLock());
        for (const std::string& note : notes_) line += "; " + note;
        notes_.clear();
    }
    history.push_back(line);
    transcripts.push_back(o.transcript);
    const std::string wrong = Check(quiet, o);
    if (wrong.empty()) return "";
    std::string all;
    for (const std::string& entry : history) all += entry + "\n";
    return "after run " + std::to_string(run) + ": " + wrong + "stderr:\n" + o.err + "transcript:\n" +
           o.transcript + "earlier runs on the renamed logs of this one:\n" +
           Earlier(transcripts, o.transcript) + "history:\n" + all;
}

// The closing stretch leaves nothing behind: every hit once, no half saves, no local copies, no logs
// on the server.
std::string FaultLoop::Closing(const std::vector<std::string>& history) {
    HitTally tally;
    std::string why;
    TallyNumberedHits(profile_, logged_, tally, why);
    std::ostringstream wrong;
    if (tally.lost > 0)
        wrong << tally.lost << " of " << logged_ << " hits not stored after the honest runs\n";
    for (const std::vector<std::string>& names :
         {Named(work_.path(), ".tmp", false), Named(app_.path(), "trafalyx.log."),
          ServerLogs(root_ + "/cgi-bin")})
        for (const std::string& name : names) wrong << "left: " << name << "\n";
    if (wrong.str().empty()) return "";
    std::string all;
    for (const std::string& line : history) all += line + "\n";
    return "after the honest runs: " + wrong.str() + "history:\n" + all;
}

std::string FaultLoop::Run() {
    if (const std::string error = Start(); !error.empty()) return error;
    usual_ = DrawServer();
    std::vector<std::string> history = {
        "seed " + std::to_string(seed_) + (passive_ ? " passive" : " active") + ", the server usually [" +
        usual_.character.Describe() + "], RNFR refused " + std::to_string(usual_.rnfrPercent) +
        "%, RNTO refused " + std::to_string(usual_.rntoPercent) + "% of runs"};
    std::vector<std::string> transcripts;
    int typicalMs = 300;
    bool shortListingNext = false;
    for (int run = 0; run < kRunsPerSeed + kClosingRuns; ++run) {
        const bool closing = run >= kRunsPerSeed;
        const int hits = Pick(1, closing ? 5 : 50);
        Plan plan = MakePlan(run == 0 || closing, typicalMs);
        if (shortListingNext && !closing) {
            const Character character = plan.character;
            plan = Plan{};
            plan.character = character;
            plan.fault = Fault{0, "LIST", 0, Pick(0, 1) ? Phase::Open : Phase::Mid, Action::CutShort, 0};
        }
        plan.report = run % 2 == 1;  // the report runs while the fetched hits are saved
        Outcome o;
        if (std::string wrong = OneRun(run, plan, hits, history, transcripts, o); !wrong.empty())
            return wrong;
        shortListingNext = plan.thenShortListing && o.faulted;
        if (!o.killed && !o.faulted && o.code == 0) typicalMs = std::max(50, o.ranMs);  // the last whole run
    }
    return Closing(history);
}

std::string FaultLoop::RunRow(bool readBefore, const Plan& planned, int hits, int honestRuns,
                              std::string* transcript) {
    std::vector<std::string> history, transcripts;
    Outcome o;
    int run = 0;
    std::string wrong;
    if (readBefore) {
        Plan before;
        before.character = planned.character;
        before.writers = planned.writers;
        if (wrong = OneRun(run++, before, hits, history, transcripts, o); !wrong.empty())
            return "the run before: " + wrong;
    }
    Plan plan = planned;
    wrong = OneRun(run++, plan, hits, history, transcripts, o);
    if (transcript) *transcript = o.transcript;
    if (!wrong.empty()) return "the broken run: " + wrong;
    for (int honestRun = 1; honestRun <= honestRuns; ++honestRun, ++run) {
        Plan honest;
        if (wrong = OneRun(run, honest, 2, history, transcripts, o); !wrong.empty())
            return "an honest run: " + wrong;
    }
    return honestRuns > 0 ? Closing(history) : "";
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

// The sweep of every step, beside the random loop: for each server of a small set and each fault,
// from a fresh start, the k-th command of an honest run is broken for every k (the commands counted
// in an honest run first), with and without a request that writes into the renamed log after its
// download; then honest runs. The random loop's oracle judges every run.
struct SweepServer {
    const char* name;
    Character character;
    // An unbroken run first: the broken one then reads from a mark (the live log read in place, or a
    // renamed log the late writer added to).
    bool readBefore = false;
};
const SweepServer kSweepServers[] = {
    {"Honest", {}},
    {"NoSizeNoOneFileListing",
     [] {
         Character c;
         c.size = Character::Size::NotImplemented;
         c.list = Character::List::OneFileEmpty;
         return c;
     }()},
    {"RestIgnored",
     [] {
         Character c;
         c.rest = Character::Rest::Ignored;
         return c;
     }(),
     true},
    {"RenameRefused",
     [] {
         Character c;
         c.refuseRnfr = true;
         return c;
     }(),
     true},
};

enum class SweepFault { Refused, CutShort, Dropped, Killed };
const char* const kSweepFaults[] = {"Refused", "CutShort", "Dropped", "Killed"};
constexpr int kSweepHits = 5;        // logged before the broken run
constexpr int kSweepHonestRuns = 2;  // after it
constexpr int kSweepLateHits = 3;    // written into the renamed log after its download

// One command of a run: its session (0 the retrieval, 1 the removal), verb ("" the greeting) and
// which time it comes in that session.
struct SweepStep {
    int session;
    std::string verb;
    int occurrence;
    std::string Describe() const {
        return "s" + std::to_string(session) + " " + (verb.empty() ? std::string("greeting") : verb) +
               (occurrence ? "#" + std::to_string(occurrence) : "");
    }
};

// The commands of a run in order, from its transcript.
std::vector<SweepStep> StepsOf(const std::string& transcript) {
    std::vector<SweepStep> steps;
    std::set<int> sessions;
    std::map<std::pair<int, std::string>, int> seen;
    std::istringstream lines(transcript);
    for (std::string line; std::getline(lines, line);) {
        int session = -1;
        if (sscanf(line.c_str(), "s%d ", &session) != 1) continue;
        if (sessions.insert(session).second) steps.push_back({session, "", 0});
        const size_t at = line.find(" > ");
        if (at == std::string::npos) continue;
        std::string verb = line.substr(at + 3, line.find(' ', at + 3) - at - 3);
        for (char& c : verb) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        steps.push_back({session, verb, seen[{session, verb}]++});
    }
    std::stable_sort(steps.begin(), steps.end(),
                     [](const SweepStep& a, const SweepStep& b) { return a.session < b.session; });
    return steps;
}

// The plan that breaks one step with one fault; false when the fault does not apply there (only a
// transfer is cut short).
bool BreakStep(const SweepStep& step, SweepFault fault, Plan& plan) {
    const bool data = step.verb == "LIST" || step.verb == "RETR";
    Fault& f = plan.fault;
    switch (fault) {
        case SweepFault::Refused:
            f = Fault{step.session, step.verb, step.occurrence, Phase::Before, Action::Refuse, 0};
            return true;
        case SweepFault::CutShort:
            f = Fault{step.session, step.verb, step.occurrence, Phase::Mid, Action::CutShort, 0};
            return data;
        case SweepFault::Dropped:
            f = Fault{step.session,    step.verb,
                      step.occurrence, step.verb.empty() ? Phase::Before : data ? Phase::Mid : Phase::After,
                      Action::Drop,    0};
            return true;
        case SweepFault::Killed:
            plan.kill = Plan::Kill::AtPoint;
            plan.killSession = step.session;
            plan.killPoint = (step.verb.empty() ? std::string("greeting") : step.verb) + ">reply";
            plan.killOccurrence = step.occurrence;
            return true;
    }
    return false;
}

std::string Describe(SweepFault fault) {
    switch (fault) {
        case SweepFault::Refused:
            return "refused (450; 421 for the greeting)";
        case SweepFault::CutShort:
            return "cut short at half and answered 226";
        case SweepFault::Dropped:
            return "connection dropped (after the command, before its reply; mid-transfer for LIST and RETR)";
        case SweepFault::Killed:
            return "the program killed just after the reply";
    }
    return "";
}

struct SweepParam {
    int server;
    SweepFault fault;
};

void PrintTo(const SweepParam& param, std::ostream* out) {
    *out << kSweepServers[param.server].name << " x " << kSweepFaults[static_cast<int>(param.fault)];
}

class EveryStepBroken : public ::testing::TestWithParam<SweepParam> {};

TEST_P(EveryStepBroken, EveryHitExactlyOnce) {
    const SweepParam param = GetParam();
    const char* server = kSweepServers[param.server].name;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Each row starts the program three or four times, ten times dearer under the sanitizers: there
    // the sweep keeps the held log sized by a cut download, and the random loop's seeds run whole.
    if (std::string(server) != "NoSizeNoOneFileListing" || param.fault != SweepFault::CutShort)
        GTEST_SKIP() << "the whole sweep runs in the build without sanitizers";
#endif
    REQUIRE_PRIVATE_NETWORK();
    FaultLoop loop(0, true);
    const std::string error = loop.Start();
    ASSERT_EQ(error, "");
    int rows = 0, failed = 0;
    for (bool writer : {false, true}) {
        Plan plan;
        plan.character = kSweepServers[param.server].character;
        if (writer) {
            Writer w;  // opened before the run, written once the download is done
            w.writeSession = 0;
            w.writePoint = "QUIT";
            w.count = kSweepLateHits;
            plan.writers.push_back(w);
        }
        const std::string with = writer ? "with a writer that opened the log before the run and writes " +
                                              std::to_string(kSweepLateHits) +
                                              " hits into it after its download (the renamed log, if renamed)"
                                        : "without a late writer";
        // The commands of this server's run, counted in one with nothing broken.
        std::string transcript;
        const bool before = kSweepServers[param.server].readBefore;
        const std::string honest = loop.RunRow(before, plan, kSweepHits, 0, &transcript);
        EXPECT_EQ(honest, "") << "server " << server << ", " << with << ", nothing broken";
        const std::vector<SweepStep> steps = StepsOf(transcript);
        ASSERT_GE(steps.size(), 8u) << transcript;
        for (size_t k = 0; k < steps.size(); ++k) {
            Plan broken = plan;
            if (!BreakStep(steps[k], param.fault, broken)) continue;
            loop.Reset();
            ++rows;
            const std::string wrong = loop.RunRow(before, broken, kSweepHits, kSweepHonestRuns, nullptr);
            if (wrong.empty()) continue;
            ++failed;
            ADD_FAILURE() << "server " << server << ", step " << k + 1 << " of " << steps.size() << " ("
                          << steps[k].Describe() << "), fault: " << Describe(param.fault) << ", " << with
                          << ": " << wrong;
        }
        loop.Reset();
    }
    std::printf("sweep %s x %s: %d rows, %d failed\n", server, kSweepFaults[static_cast<int>(param.fault)],
                rows, failed);
}

INSTANTIATE_TEST_SUITE_P(Sweep, EveryStepBroken, ::testing::ValuesIn([] {
                             std::vector<SweepParam> params;
                             for (int server = 0; server < static_cast<int>(std::size(kSweepServers));
                                  ++server)
                                 for (SweepFault fault : {SweepFault::Refused, SweepFault::CutShort,
                                                          SweepFault::Dropped, SweepFault::Killed})
                                     params.push_back({server, fault});
                             return params;
                         }()),
                         [](const ::testing::TestParamInfo<SweepParam>& info) {
                             return std::string(kSweepServers[info.param.server].name) + "_" +
                                    kSweepFaults[static_cast<int>(info.param.fault)];
                         });

}  // namespace
