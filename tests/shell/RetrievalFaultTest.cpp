// Every hit exactly once: the built program retrieves as cron runs it, again and again, from a server
// that breaks a random step of either connection, while the tracking script keeps logging and the
// program is killed at random moments. Seeded; the seed is printed on failure and can be set with
// VANTREL_FAULT_SEED.
//
// The program waits up to its idle time-out (a minute) for a silent server and offers no way to
// shorten it, so every stall here ends soon: the server drops the connection after a short silence,
// or the program is killed during it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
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
#include <sstream>
#include <thread>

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

constexpr int kRunsPerMode = 60;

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

// One unattended run: what breaks, when the program dies, what the tracking script logs meanwhile.
struct Plan {
    Fault fault;
    enum class Kill { None, Timer, AtPoint, AtFileEvent } kill = Kill::None;
    int killSession = 0;
    std::string killPoint;
    int killDelayMs = 0;
    int killEvent = 0;       // the n-th file made, written, renamed or removed beside the profile
    int appendSession = -1;  // the tracking script logs during the run at this point
    std::string appendPoint;
    int appendCount = 0;
    bool report = false;            // a report follows the retrieval in the same run
    bool thenShortListing = false;  // the next run's listing is cut short (answered 226)

    std::string Describe() const {
        std::ostringstream out;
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
        return out.str();
    }
};

// What the retrieval's first connection and the removal's second one send.
// (DATA stands for PASV or PORT, whichever the profile uses.)
const std::vector<std::string> kRetrievalCommands = {"",     "USER", "PASS", "TYPE", "DATA",
                                                     "LIST", "RNFR", "RNTO", "RETR", "QUIT"};
const std::vector<std::string> kRemovalCommands = {"", "USER", "PASS", "DELE", "QUIT"};

class RetrievalUnderFaults : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        MakeAppFolder(app.path(), {true, true, true, true});
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        fs::create_directories(serverRoot / "cgi-bin");
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;

        CSite site = MakeSite("Fault Garden", 0);
        site.m_strDomain = "127.0.0.1";
        site.m_strUser = "tracker";
        site.m_strPassword = "garden-secret";
        site.m_strFolder = "/cgi-bin";
        site.m_bPassive = GetParam() ? TRUE : FALSE;
        SaveSite(site, profile);

        if (const char* fixed = getenv("VANTREL_FAULT_SEED"))
            seed = static_cast<unsigned>(std::stoul(fixed));
        else
            seed = std::random_device{}();
        rng.seed(seed);
    }

    int Pick(int lower, int upper) { return std::uniform_int_distribution<int>(lower, upper)(rng); }
    template <class T>
    T PickOf(const std::vector<T>& items) {
        return items[static_cast<size_t>(Pick(0, static_cast<int>(items.size()) - 1))];
    }
    std::string PickCommand(int session) {
        const std::string command = PickOf(session == 0 ? kRetrievalCommands : kRemovalCommands);
        return command != "DATA" ? command : GetParam() ? "PASV" : "PORT";
    }

    // The tracking script: new numbered hit lines at the end of the live log.
    void LogHits(int count) {
        std::lock_guard<std::mutex> lock(server.FolderLock());
        std::ofstream log(serverRoot / "cgi-bin/trafalyx.log", std::ios::app | std::ios::binary);
        for (int i = 0; i < count; ++i) log << NumberedHitLine(++logged);
    }

    Plan MakePlan(bool clean, int typicalMs) {
        Plan plan;
        if (clean) return plan;
        const int kind = Pick(0, 99);
        if (kind < 15) return plan;
        if (kind < 23) {
            // A log saved but not deleted, then a listing that does not show it: still held.
            plan.fault = Fault{1, "DELE", 0, Phase::Before, Action::Refuse, 0};
            plan.thenShortListing = true;
        } else if (kind < 70) {
            // A fault, in a third of the stalls until the program is killed during the silence.
            Fault& f = plan.fault;
            f.session = Pick(0, 99) < 65 ? 0 : 1;
            f.command = PickCommand(f.session);
            const bool data = f.command == "LIST" || f.command == "RETR";
            // Downloads and deletions may repeat in a session (leftover logs); the rest comes once.
            const bool once = f.command != "RETR" && f.command != "TYPE" && f.command != "PASV" &&
                              f.command != "PORT" && f.command != "DELE";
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
                    plan.killPoint = f.command.empty() ? "greeting"
                                     : data && f.phase != Phase::Before
                                         ? f.command + ">" +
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
        return plan;
    }

    struct Outcome {
        int code = 0;
        bool killed = false, hung = false, faulted = false;
        int ranMs = 0;
        std::string err, transcript, event;
    };

    // Kills the program at the n-th change in the profile's folder; the event as text.
    std::string KillAtFileEvent(Client& client, int n, const std::atomic<bool>& over) {
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || inotify_add_watch(fd, work.path().c_str(),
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

    Outcome RunOnce(const Plan& plan) {
        std::unique_ptr<Client> client;
        std::mutex clientMutex;
        std::atomic<bool> appended{false};
        server.Arm(plan.fault, [&](int session, const std::string& point) {
            if (plan.appendSession == session && plan.appendPoint == point && !appended.exchange(true))
                LogHits(plan.appendCount);
            if (plan.kill != Plan::Kill::AtPoint || plan.killSession != session || plan.killPoint != point)
                return;
            std::lock_guard<std::mutex> lock(clientMutex);
            if (!client) return;
            if (plan.killDelayMs == 0)
                client->KillNow();  // before the server says another word
            else
                client->KillAfter(plan.killDelayMs);
        });
        {
            std::lock_guard<std::mutex> lock(clientMutex);
            std::vector<std::string> command = {app / "vantrel", "-profile", profile, "-retrieve"};
            if (plan.report)
                command.insert(command.end(), {"-plugin", "debug log contents:", "-time", "all"});
            client = std::make_unique<Client>(
                command, std::vector<std::string>{"XDG_CONFIG_HOME=" + config.path()}, io / "err");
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
        EXPECT_TRUE(server.WaitIdle(30000)) << "the server's sessions did not end";
        o.faulted = server.FaultFired();
        o.err = ReadTextFile(io / "err");
        o.transcript = server.Transcript();
        server.Arm(Fault{});
        std::lock_guard<std::mutex> lock(clientMutex);
        client.reset();
        return o;
    }

    // Names in the folder that hold the text; at the start only with start.
    static std::vector<std::string> Named(const std::string& folder, const std::string& text,
                                          bool start = true) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            const size_t at = e.path().filename().string().find(text);
            if (start ? at == 0 : at != std::string::npos) names.push_back(e.path().filename());
        }
        return names;
    }

    TempDir app, config, work, serverRoot, io;
    const std::string root = serverRoot.path();
    const std::string profile = work / "garden.kpv";
    FaultyFtpServer server{root, "tracker", "garden-secret"};
    unsigned seed = 0;
    std::mt19937 rng;
    int logged = 0;
};

TEST_P(RetrievalUnderFaults, EveryHitExactlyOnce) {
    const std::string reproduce =
        "seed " + std::to_string(seed) + " (again with VANTREL_FAULT_SEED=" + std::to_string(seed) + ")";
    SCOPED_TRACE(reproduce);
    std::vector<std::string> history;
    int firstDuplicate = -1, typicalMs = 300;
    bool shortListingNext = false;
    HitTally tally;
    std::string why;
    auto all = [&] {
        std::string text = reproduce + "\n";
        for (const std::string& line : history) text += line + "\n";
        return text;
    };

    for (int run = 0; run <= kRunsPerMode; ++run) {
        const bool last = run == kRunsPerMode;  // the final clean run
        LogHits(last ? 0 : Pick(1, 50));
        Plan plan = MakePlan(run == 0 || last, typicalMs);
        if (shortListingNext && !last) {
            plan = Plan{};
            plan.fault = Fault{0, "LIST", 0, Pick(0, 1) ? Phase::Open : Phase::Mid, Action::CutShort, 0};
        }
        plan.report = run % 2 == 1;  // the report runs while the fetched hits are saved
        const Outcome o = RunOnce(plan);
        shortListingNext = plan.thenShortListing && o.faulted;
        std::string line = "run " + std::to_string(run) + ": " + plan.Describe() + "exit " +
                           (o.killed ? std::string("killed") : std::to_string(o.code)) + " after " +
                           std::to_string(o.ranMs) + "ms" + (o.faulted ? "" : ", no fault");
        if (!o.event.empty()) line += " (" + o.event + ")";
        // What a killed run left for the next one to clear.
        for (const std::vector<std::string>& names :
             {Named(work.path(), ".tmp", false), Named(app.path(), "trafalyx.log.")})
            for (const std::string& name : names) line += ", left " + name;
        history.push_back(line);
        if (!o.killed && !o.faulted && o.code == 0) typicalMs = std::max(50, o.ranMs);  // the last whole run

        const std::string detail = line + "\n" + o.err + o.transcript;
        ASSERT_FALSE(o.hung) << "the program did not end\n" << detail << all();
        if (!o.killed) {
            EXPECT_TRUE(o.code == 0 || o.code == 1) << detail;
            EXPECT_TRUE(o.faulted || o.code == 0) << "a run with nothing broken fails\n" << detail;
        }
        ASSERT_TRUE(TallyNumberedHits(profile, logged, tally, why))
            << "the profile cannot be loaded: " << why << "\n"
            << detail << all();
        if (tally.extra > 0 && firstDuplicate < 0) {
            firstDuplicate = run;
            history.back() += "   <- first duplicate\n" + o.transcript;
        }
    }

    EXPECT_EQ(tally.lost, 0) << "of " << logged << " hits logged";
    EXPECT_EQ(tally.extra, 0) << "extra copies of hits, the first after run " << firstDuplicate;
    EXPECT_EQ(tally.damaged, 0) << "hits whose fields are not as logged";

    // The clean run leaves nothing behind: no half saves, no local copies, no renamed logs.
    EXPECT_EQ(Named(work.path(), ".tmp", false), std::vector<std::string>{});
    EXPECT_EQ(Named(app.path(), "trafalyx.log."), std::vector<std::string>{});
    EXPECT_EQ(Named(root + "/cgi-bin", "trafalyx.log."), std::vector<std::string>{});
    if (HasFailure()) std::printf("%s", all().c_str());
}

INSTANTIATE_TEST_SUITE_P(DataConnection, RetrievalUnderFaults, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Passive" : "Active");
                         });

}  // namespace
