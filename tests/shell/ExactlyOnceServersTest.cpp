// Every hit exactly once on real servers whose replies differ: the built program retrieves as cron
// runs it, round after round, from vsftpd and proftpd, each also with deletions refused. A held log
// the server will not delete must never be read again, and the run that cannot delete it must say so;
// once the server deletes again, the next run clears it. A request that opened the log before the
// program renamed it may write into the renamed log after its download: those hits count later, once.
// Under load, the real tracking script behind lighttpd logs while the program retrieves again and again
// and the execution test runs now and then.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "AsciiCase.h"
#include "HoldLogRemoval.h"
#include "LighttpdServer.h"
#include "ProftpdServer.h"
#include "ScriptDef.h"
#include "ServerHits.h"
#include "ShellTestUtil.h"
#include "VsftpdServer.h"

using namespace shelltest;

namespace {

constexpr int kRounds = 3;
constexpr int kHitsPerRound = 20;
constexpr int kLateHits = 5;
constexpr int kRunLimitMs = 60000;
const char kCannotDelete[] = "Unable to delete stats file, or file does not exist";

struct Variant {
    const char* name;
    bool proftpd;      // else vsftpd
    std::string deny;  // the configuration that refuses the deletion; empty: nothing refused
    bool passive;
};

// Where SIZE is refused too, the program cannot ask the server whether the held log is still there.
const Variant kVariants[] = {
    {"Vsftpd", false, "", true},
    {"VsftpdDeleAndSizeDenied", false, "cmds_denied=DELE,SIZE", false},
    {"Proftpd", true, "", false},
    {"ProftpdDeleDenied", true, "<Limit DELE>\n  DenyAll\n</Limit>", true},
    {"ProftpdDeleAndSizeDenied", true, "<Limit DELE SIZE>\n  DenyAll\n</Limit>", false},
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

class ExactlyOnce : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        const bool proftpd = GetParam().proftpd;
        const std::string whyNot = proftpd ? ProftpdServer::WhyUnavailable() : VsftpdServer::WhyUnavailable();
        if (!whyNot.empty()) GTEST_SKIP() << (proftpd ? "proftpd: " : "vsftpd: ") << whyNot;
        MakeAppFolder(app.path(), {true, true, true, true});
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // the key that seals the password
        if (proftpd)
            server = std::make_unique<ProftpdServer>();
        else
            server = std::make_unique<VsftpdServer>();
        if (!GetParam().deny.empty()) server->AddConfig(GetParam().deny);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
        ASSERT_TRUE(server->MakeDir("cgi-bin"));
        CSite site = MakeSite("Exactly Once", 0);
        site.m_strDomain = server->host();
        site.m_strUser = server->user();
        site.m_strPassword = server->password();
        site.m_strFolder = server->home() + "/cgi-bin";
        site.m_bPassive = GetParam().passive ? TRUE : FALSE;
        SaveSite(site, profile);
    }

    // The tracking script: new numbered hits at the end of the live log.
    void LogHits(int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += NumberedHitLine(++logged);
        ASSERT_TRUE(server->WriteFile("cgi-bin/trafalyx.log", lines, true));
    }
    // The hit logs on the server, and the numbered hits they hold.
    std::vector<std::string> ServerLogs() const { return ::ServerLogs(server->PathOf("cgi-bin")); }
    std::set<int> HitsOnServer() const { return ::HitsOnServer(server->PathOf("cgi-bin")); }

    std::vector<std::string> Command() const { return {app / "vantrel", "-profile", profile, "-retrieve"}; }
    std::vector<std::string> Settings() const { return {"XDG_CONFIG_HOME=" + config.path()}; }

    // One round: hits logged, one run, the profile counted, the outcome checked in one line (so a
    // failing round reads as expected against found). The line for the history.
    std::string Round(const std::string& what, bool deletes) {
        LogHits(kHitsPerRound);
        const RunResult r =
            shelltest::Run(Command(), Settings(), {"DISPLAY", "WAYLAND_DISPLAY"}, kRunLimitMs);
        EXPECT_FALSE(r.hung) << what;
        HitTally tally;
        std::string why;
        EXPECT_TRUE(TallyNumberedHits(profile, logged, tally, why)) << what << ": " << why;
        const std::vector<std::string> held = ServerLogs();
        auto outcome = [](int code, int lost, int extra, int damaged, const std::string& says, bool held) {
            return "exit " + std::to_string(code) + "; " + std::to_string(lost) + " lost, " +
                   std::to_string(extra) + " extra copies, " + std::to_string(damaged) +
                   " damaged; stderr: " + says + "; logs left on the server: " + (held ? "yes" : "no");
        };
        const std::string says = r.err.empty()                                    ? "nothing"
                                 : r.err.find(kCannotDelete) != std::string::npos ? "cannot delete"
                                                                                  : "something else";
        EXPECT_EQ(outcome(r.code, tally.lost, tally.extra, tally.damaged, says, !held.empty()),
                  outcome(deletes ? 0 : 1, 0, 0, 0, deletes ? "nothing" : "cannot delete", !deletes))
            << what << " of " << GetParam().name << ", " << logged << " hits logged\n"
            << r.err;
        std::string line = what + ": exit " + std::to_string(r.code) + ", " + std::to_string(logged) +
                           " hits logged, " + std::to_string(tally.lost) + " lost, " +
                           std::to_string(tally.extra) + " extra copies; on the server:";
        for (const std::string& name : held) line += " " + name;
        return line;
    }

    TempDir app, config, work;
    const std::string profile = work / "site.kpv";
    std::unique_ptr<LocalFtpServer> server;
    int logged = 0;
};

TEST_P(ExactlyOnce, EveryRoundStoresEachHitOnce) {
    const bool refused = !GetParam().deny.empty();
    std::vector<std::string> history;
    for (int round = 1; round <= kRounds; ++round)
        history.push_back(Round("round " + std::to_string(round), !refused));
    if (refused) {
        // The server deletes again: the held logs go, unread, with the next run.
        server->Stop();
        server->ClearConfig();
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
        history.push_back(Round("deletion allowed again", true));
    }
    if (HasFailure())
        for (const std::string& line : history) std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Servers, ExactlyOnce, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(info.param.name);
                         });

// A request that opened trafalyx.log before the program renamed it, and writes its hits late.
class LateWriter : public ExactlyOnce {
protected:
    struct Batch {
        int first = 0, last = 0;    // the numbers written
        std::string round;          // the round that wrote them
        std::string into;           // the file they went into, as the server names it then
        bool beforeDelete = false;  // that file was still on the server once they were in it
    };

    // Names in the inotify events waiting on fd.
    static std::vector<std::string> EventNames(int fd) {
        std::vector<std::string> names;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names.emplace_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return names;
    }

    // One round whose request holds the live log open from before the run: once the program has its
    // download (the copy becomes the app folder's trafalyx.log) it is stopped, kLateHits hits go into
    // the held file, and it goes on to its deletion. The outcome is checked by the caller.
    RunResult RunWithLateHits(const std::string& round) {
        LogHits(kHitsPerRound);
        const int held =
            open(server->PathOf("cgi-bin/trafalyx.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        RunResult r;
        if (held < 0 || watch < 0 || inotify_add_watch(watch, app.path().c_str(), IN_MOVED_TO) < 0) {
            ADD_FAILURE() << round << ": cannot hold the log or watch the app folder: " << strerror(errno);
            if (held >= 0) close(held);
            if (watch >= 0) close(watch);
            return r;
        }
        TempDir io;
        const pid_t pid = Spawn(Command(), io / "out", io / "err", Settings());
        bool written = false;
        Await(pid, kRunLimitMs, r, [&] {
            if (written) {
                usleep(10000);
                return;
            }
            pollfd ready{watch, POLLIN, 0};
            if (poll(&ready, 1, 10) != 1) return;
            const std::vector<std::string> names = EventNames(watch);
            if (std::find(names.begin(), names.end(), "trafalyx.log") == names.end()) return;
            kill(pid, SIGSTOP);
            Batch batch{logged + 1, logged + kLateHits, round};
            std::string lines;
            while (logged < batch.last) lines += NumberedHitLine(++logged);
            EXPECT_EQ(write(held, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
            struct stat st;
            batch.beforeDelete = fstat(held, &st) == 0 && st.st_nlink > 0;
            char path[PATH_MAX] = {};
            if (readlink(("/proc/self/fd/" + std::to_string(held)).c_str(), path, sizeof path - 1) > 0)
                batch.into = fs::path(path).filename();
            kill(pid, SIGCONT);
            batches.push_back(batch);
            written = true;
        });
        close(held);
        close(watch);
        r.out = ReadTextFile(io / "out");
        r.err = ReadTextFile(io / "err");
        EXPECT_FALSE(r.hung) << round;
        EXPECT_TRUE(written) << round << ": the program never kept a download; exit " << r.code << "\n"
                             << r.err;
        if (written) {
            EXPECT_TRUE(batches.back().beforeDelete)
                << round << ": the late hits came after the program had deleted the renamed log; the test "
                << "could not place them in time";
        }
        return r;
    }

    // No hit stored twice or damaged, and every hit not stored is still in a log on the server. The
    // message names the hits lost and, for late ones, where they were written.
    void CheckNothingLost(const std::string& after) {
        HitTally tally;
        std::string why;
        ASSERT_TRUE(TallyNumberedHits(profile, logged, tally, why)) << after << ": " << why;
        EXPECT_EQ(tally.damaged, 0) << after << ": hits stored damaged";
        const HitVerdict verdict = JudgeHits(tally.counts, logged, HitsOnServer());
        std::string where;
        for (const Batch& b : batches) {
            std::vector<int> ofBatch;
            for (int n : verdict.lost)
                if (n >= b.first && n <= b.last) ofBatch.push_back(n);
            if (!ofBatch.empty())
                where += "\n  hits " + Ranges(ofBatch) + ": written into " + b.into +
                         " after its download (" + b.round + "), neither stored nor on the server";
        }
        EXPECT_TRUE(verdict.Ok()) << after << " of " << GetParam().name << ": " << verdict.Text() << where;
    }

    std::vector<Batch> batches;
};

// The variants a late writer meets: each server, deletions allowed.
const Variant kLateVariants[] = {kVariants[0], kVariants[2]};

TEST_P(LateWriter, HitsWrittenIntoTheRenamedLogAfterItsDownloadAreStoredOnceByALaterRun) {
    std::vector<std::string> history;
    for (int round = 1; round <= 2; ++round) {
        const std::string what = "round " + std::to_string(round) + " with late hits";
        const RunResult r = RunWithLateHits(what);
        history.push_back(what + ": exit " + std::to_string(r.code) + "; " + r.err);
        CheckNothingLost("after " + what);
    }
    // Honest rounds: the late hits are stored by now, once, and the server keeps nothing.
    for (int round = 3; round <= 4; ++round) history.push_back(Round("round " + std::to_string(round), true));
    CheckNothingLost("at the end");
    if (HasFailure())
        for (const std::string& line : history) std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Servers, LateWriter, ::testing::ValuesIn(kLateVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(info.param.name);
                         });

// From vsftpd's protocol log: the logs it deleted after a SIZE had shown them larger than their
// download, so hits were written into them after it ("" when none).
std::string GrownAfterDownload(const std::string& log) {
    std::map<std::string, long long> downloaded, probed;
    std::map<std::string, std::string> sizing;  // session (pid) -> path of its last SIZE
    std::string found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t pid = line.find("[pid "), quote = line.find(", \"");
        if (pid == std::string::npos || quote == std::string::npos) continue;
        const std::string session = line.substr(pid, line.find(']', pid) - pid);
        const std::string rest = line.substr(quote + 3);
        const std::string path = rest.substr(0, rest.find('"'));
        if (line.find("OK DOWNLOAD:") != std::string::npos) {
            downloaded[path] = std::atoll(rest.c_str() + path.size() + 3);
        } else if (line.find("FTP command:") != std::string::npos && path.rfind("SIZE ", 0) == 0) {
            sizing[session] = path.substr(5);
        } else if (line.find("FTP response:") != std::string::npos && path.rfind("213 ", 0) == 0 &&
                   sizing.count(session)) {
            probed[sizing[session]] = std::atoll(path.c_str() + 4);
        } else if (line.find("OK DELETE:") != std::string::npos && probed.count(path) &&
                   downloaded.count(path) && probed[path] > downloaded[path]) {
            found += "\n  " + path.substr(path.rfind('/') + 1) + ": downloaded " +
                     std::to_string(downloaded[path]) + " bytes, deleted when SIZE answered " +
                     std::to_string(probed[path]);
        }
    }
    return found;
}

// One GET to the web server on 127.0.0.1:80, as a browser sends it: the reply's status, 0 when none
// came. The whole reply is read, so the script has ended.
int HttpGet(const std::string& target, const std::string& agent) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(80);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit{30, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    int status = 0;
    const std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: " + agent + "\r\n\r\n";
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::string reply;
        char buffer[4096];
        for (ssize_t got; (got = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
        int major = 0, minor = 0;
        if (sscanf(reply.c_str(), "HTTP/%d.%d %d", &major, &minor, &status) != 3) status = 0;
    }
    close(s);
    return status;
}

// The real Perl tracking script behind lighttpd, in the folder vsftpd serves, hammered by a few
// request loops while the program retrieves as cron runs it, again and again, and the execution test
// is asked for at random moments. The load is bounded: VANTREL_LOAD_HITS requests (2000 by default),
// and at most 15 s per 1000 of them.
class TrackingLoad : public ExactlyOnce {};

TEST_P(TrackingLoad, EveryHitAnsweredIsStoredOnce) {
    const std::string whyNot = LighttpdServer::WhyUnavailable();
    if (!whyNot.empty()) GTEST_SKIP() << "lighttpd: " << whyNot;
    CScriptDefList defs;
    ASSERT_GT(LoadScriptDefinitions(defs, (app / "ScriptDef").c_str()), 0);
    const auto perl = std::find_if(defs.begin(), defs.end(),
                                   [](const auto& d) { return d->m_strDescription == "Perl CGI scripts"; });
    ASSERT_NE(perl, defs.end());
    for (const char* kind : {"TRACK", "EXECUTETEST"}) {
        std::string local, remote;
        ASSERT_TRUE((*perl)->WriteScript(kind, local, remote));
        ASSERT_TRUE(server->WriteFile("cgi-bin/" + AsciiLower(remote), ReadTextFile(local)));
        fs::remove(local);
    }
    LighttpdServer web(server->home());
    // Wherever a script removes or renames the log, it takes its time: a hit written meanwhile is lost
    // unless that removal takes only a log that cannot hold one.
    web.AddConfig(HoldLogRemovalConfig("", 20));
    std::string error;
    ASSERT_TRUE(web.Start(&error)) << error;

    const char* asked = std::getenv("VANTREL_LOAD_HITS");
    const int total = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 2000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(15LL * total);
    std::atomic<int> next{0};
    std::vector<std::vector<int>> answered(4);  // per loop: the hits answered 200
    std::vector<std::thread> loops;
    for (auto& mine : answered)
        loops.emplace_back([&next, &mine, total, deadline] {
            for (int n; std::chrono::steady_clock::now() < deadline && (n = ++next) <= total;)
                if (HttpGet("/cgi-bin/trafalyxtrack.cgi?page=" + NumberedHitPage(n), NumberedHitAgent(n)) ==
                    200)
                    mine.push_back(n);
        });
    std::atomic<bool> loading{true};
    // The execution test, as a user who sets the site up again asks for it, at random moments.
    int tests = 0, testsFailed = 0;
    std::thread tester([&] {
        std::mt19937 random{std::random_device{}()};
        while (loading) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
            ++tests;
            if (HttpGet("/cgi-bin/trafalyxexecutetest.cgi", "tester") != 200) ++testsFailed;
        }
    });
    std::thread joiner([&] {
        for (std::thread& t : loops) t.join();
        loading = false;
    });
    int runs = 0, failedRuns = 0;
    std::string failures;
    auto retrieve = [&] {
        const RunResult r =
            shelltest::Run(Command(), Settings(), {"DISPLAY", "WAYLAND_DISPLAY"}, kRunLimitMs);
        ++runs;
        EXPECT_FALSE(r.hung) << "run " << runs;
        if (r.code != 0) {
            ++failedRuns;
            failures +=
                "run " + std::to_string(runs) + ": exit " + std::to_string(r.code) + ": " + r.err + "\n";
        }
    };
    while (loading) retrieve();
    joiner.join();
    tester.join();
    // Then as many runs as it takes to empty the server; a log left after a few is a fault.
    for (int closing = 0; closing < 3 && !ServerLogs().empty(); ++closing) retrieve();

    std::set<int> ok;
    for (const auto& mine : answered) ok.insert(mine.begin(), mine.end());
    const int sent = std::min<int>(next, total);
    HitTally tally;
    ASSERT_TRUE(TallyNumberedHits(profile, sent, tally, error)) << error;
    std::vector<int> lost, doubled;
    for (int n = 1; n <= sent; ++n) {
        const auto it = tally.counts.find(n);
        const int stored = it == tally.counts.end() ? 0 : it->second;
        if (stored == 0 && ok.count(n)) lost.push_back(n);
        if (stored > 1) doubled.push_back(n);
    }
    const std::string figures =
        std::to_string(sent) + " requests, " + std::to_string(ok.size()) + " answered 200, " +
        std::to_string(runs) + " runs (" + std::to_string(failedRuns) + " failed), " + std::to_string(tests) +
        " execution tests (" + std::to_string(testsFailed) + " failed), " + std::to_string(lost.size()) +
        " lost, " + std::to_string(doubled.size()) + " doubled";
    std::printf("load: %s\n", figures.c_str());
    EXPECT_GT(ok.size(), 0u) << web.ErrorLog();
    EXPECT_EQ(testsFailed, 0) << figures << web.ErrorLog();
    EXPECT_TRUE(lost.empty()) << figures << "; lost: " << Ranges(lost) << GrownAfterDownload(server->Log())
                              << "\n"
                              << failures;
    EXPECT_TRUE(doubled.empty()) << figures << "; doubled: " << Ranges(doubled) << "\n" << failures;
    EXPECT_EQ(tally.damaged, 0) << figures;
    EXPECT_EQ(ServerLogs(), std::vector<std::string>{}) << figures << "\n" << failures;
}

INSTANTIATE_TEST_SUITE_P(Vsftpd, TrackingLoad, ::testing::Values(kVariants[0]),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
