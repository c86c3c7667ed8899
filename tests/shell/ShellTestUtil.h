#pragma once
// An application folder of our own for start-up and unattended runs, and profile files with hits.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "NetNamespace.h"
#include "Notifier.h"
#include "Site.h"
#include "TestDirs.h"
#include "TestFiles.h"
#include "TestOpener.h"
#include "XvfbDisplay.h"

extern char** environ;

namespace shelltest {

namespace fs = std::filesystem;

struct AppParts {
    bool definitions = true;
    bool plugins = true;
    bool templates = true;
    bool executable = false;  // the program and its libraries, for runs as a child process
};

// Copies what the built application folder holds into dir, leaving out the parts not asked for.
inline void MakeAppFolder(const std::string& dir, const AppParts& parts = {}) {
    const fs::path built = VANTREL_APP_DIR;
    fs::create_directories(fs::path(dir) / "Plugins");
    fs::create_directories(fs::path(dir) / "ScriptDef");
    fs::create_directories(fs::path(dir) / "Reports");
    fs::copy_file(built / "trafalyxheader.gif", fs::path(dir) / "trafalyxheader.gif");
    if (parts.definitions)
        for (const auto& e : fs::directory_iterator(built / "ScriptDef"))
            fs::copy_file(e.path(), fs::path(dir) / "ScriptDef" / e.path().filename());
    for (const auto& e : fs::directory_iterator(built / "Plugins")) {
        const bool module = e.path().extension() == ".so";
        if ((module && parts.plugins) || (!module && parts.templates))
            fs::copy_file(e.path(), fs::path(dir) / "Plugins" / e.path().filename());
    }
    if (parts.executable)  // with its libraries and the modules it opens (windows, chart drawing)
        for (const auto& e : fs::directory_iterator(built))
            if (e.path().filename() == "vantrel" || e.path().extension() == ".so")
                fs::copy_file(e.path(), fs::path(dir) / e.path().filename());
}

inline CStat Hit(const std::string& time, const std::string& page, const std::string& address = "10.0.0.1") {
    CStat s;
    CStat::SetTimeFromString(s.m_time, time.c_str());
    s.m_strAddress = address;
    s.m_strPage = page;
    s.m_strAgent = "Mozilla/5.0";
    return s;
}

inline CSite MakeSite(const std::string& name, int hits = 3) {
    CSite site;
    site.m_strSiteName = name;
    site.m_strDomain = "127.0.0.1";
    site.m_strUser = "someone";
    site.m_strInsertCode = "<script src=\"/cgi-bin/TRAFALYXtrack.pl\"></script>";
    for (int i = 0; i < hits; ++i)
        site.m_arrStats.push_back(Hit("2026-12-0" + std::to_string(1 + i % 9) + " 10:00:00",
                                      "/page" + std::to_string(i) + ".html"));
    return site;
}

inline void SaveSite(CSite site, const std::string& path) {
    if (!site.SaveToFile(path, nullptr)) throw std::runtime_error("cannot write " + path);
}

struct RunResult {
    int code = -1;
    std::string out, err;
    bool hung = false;  // still running at the limit, and killed
};

// Starts a program with extra "NAME=value" settings and the names in unset removed from the
// environment, input from /dev/null and output into the files given: its process id, -1 on failure.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath, const std::vector<std::string>& set = {},
                   const std::vector<std::string>& unset = {"DISPLAY", "WAYLAND_DISPLAY"}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool drop = false;
        for (const std::string& u : unset) drop = drop || u == name;
        for (const std::string& s : set) drop = drop || s.substr(0, s.find('=')) == name;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid;
    const bool started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return started ? pid : -1;
}

// The exit code in a finished child's wait status (128 + the signal when killed).
inline int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for a spawned program to end and fills r.code; with a limit in milliseconds, a program still
// running then is killed and counted hung. Between looks it calls pause, which waits some 10 ms.
inline void Await(
    pid_t pid, int limitMs, RunResult& r, const std::function<void()>& pause = [] { usleep(10000); }) {
    int status = 0;
    for (int waited = 0; pid > 0 && limitMs > 0; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.code = ExitCode(status);
            return;
        }
        if (waited >= limitMs) {
            r.hung = true;
            kill(pid, SIGKILL);
            break;
        }
        pause();
    }
    if (pid > 0 && waitpid(pid, &status, 0) == pid) r.code = ExitCode(status);
}

// Runs a program to its end with extra "NAME=value" settings and the names in unset removed from the
// environment; with a limit in milliseconds, a program still running then is killed and counted hung.
inline RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& set = {},
                     const std::vector<std::string>& unset = {"DISPLAY", "WAYLAND_DISPLAY"},
                     int limitMs = 0) {
    TempDir io;
    const std::string outPath = io / "out", errPath = io / "err";
    RunResult r;
    Await(Spawn(argv, outPath, errPath, set, unset), limitMs, r);
    r.out = ReadTextFile(outPath);
    r.err = ReadTextFile(errPath);
    return r;
}

// A desktop for runs with a display: an X server of our own and a page opener of our own (by default
// one that only writes down what it was asked to open). Qt's offscreen platform opens no page at all.
class ScopedDesktop {
public:
    explicit ScopedDesktop(TestOpener::Kind opener = TestOpener::kRecords) : m_opener(opener) {
        m_strDisplay = StartXvfb(m_xvfb, 170, "1024x768x24", &m_strWhy);
    }
    ~ScopedDesktop() { m_xvfb.Stop(); }
    // "" when no X server could be started (Why says why).
    const std::string& Display() const { return m_strDisplay; }
    const std::string& Why() const { return m_strWhy; }
    // The settings a run on this desktop needs, besides its own.
    std::vector<std::string> Env() const {
        std::vector<std::string> env = m_opener.Env();
        env.push_back("DISPLAY=" + m_strDisplay);
        return env;
    }
    // What the opener was asked to open, a line each.
    std::string Opened() const { return m_opener.Opened(); }

private:
    TestOpener m_opener;
    ChildProcess m_xvfb;
    std::string m_strDisplay, m_strWhy;
};

// Whether text matches a pattern in which each "*" stands for any run of characters.
inline bool MatchesPattern(const std::string& text, const std::string& pattern) {
    const size_t star = pattern.find('*');
    if (star == std::string::npos) return text == pattern;
    if (text.compare(0, star, pattern, 0, star) != 0) return false;
    const std::string rest = pattern.substr(star + 1);
    for (size_t at = star; at <= text.size(); ++at)
        if (MatchesPattern(text.substr(at), rest)) return true;
    return false;
}

#define REQUIRE_DESKTOP(desktop) \
    if ((desktop).Display().empty()) GTEST_SKIP() << (desktop).Why()

// A small tmpfs on a folder, for a full disk or a read-only folder, mounted in a mount namespace of
// the test process's own (it needs root), so the machine sees nothing of it. Unmounted when destroyed.
class ScopedTmpfs {
public:
    ScopedTmpfs(const std::string& dir, size_t bytes) : m_dir(dir) {
        static const bool isolated = geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
                                     mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const std::string size = "size=" + std::to_string(bytes);
        m_bMounted = isolated && mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~ScopedTmpfs() {
        if (m_bMounted) umount2(m_dir.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool Mounted() const { return m_bMounted; }
    bool MakeReadOnly() {
        return mount("tmpfs", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string m_dir;
    bool m_bMounted = false;
};

#define REQUIRE_TMPFS(fs) \
    if (!(fs).Mounted()) GTEST_SKIP() << "needs root for a tmpfs in a mount namespace of its own"

// A profile file holding its password as plain text, as a hand-made one does.
inline void WritePlainPasswordProfile(const CSite& site, const std::string& path,
                                      const std::string& password) {
    CSite withoutPassword = site;
    withoutPassword.m_strPassword.clear();
    SaveSite(withoutPassword, path);
    std::string bytes = ReadTextFile(path);
    size_t at = 0;
    for (int line = 0; line < 3; ++line) at = bytes.find('\n', at) + 1;  // domain, login, site name
    bytes.insert(at, password);
    WriteTextFile(path, bytes);
}

// Numbered hits, as the tracking script of the exactly-once tests logs them: the page and the agent
// both carry the number, so a hit stored from a damaged or mixed-up line is told apart.
inline std::string NumberedHitPage(int n) {
    char page[32];
    snprintf(page, sizeof page, "/hit/%06d.html", n);
    return page;
}
inline std::string NumberedHitAgent(int n) {
    return "Tracker/1.0 (hit " + std::to_string(n) + ")";
}
// The hit's line in the server's log, with its end of line.
inline std::string NumberedHitLine(int n) {
    char line[160];
    snprintf(line, sizeof line, "2026-12-14 %02d:%02d:%02d|10.%d.%d.%d|%s||%s\n", n / 3600 % 24, n / 60 % 60,
             n % 60, n / 65536 % 256, n / 256 % 256, n % 256, NumberedHitPage(n).c_str(),
             NumberedHitAgent(n).c_str());
    return line;
}

// What a profile holds of the numbered hits 1..logged.
struct HitTally {
    std::map<int, int> counts;  // how often each number is stored
    int lost = 0;               // logged, not stored
    int extra = 0;              // copies past the first
    int damaged = 0;            // hits whose fields are not as logged
};

// Loads the profile and counts its numbered hits; false (with why) when it cannot be loaded.
inline bool TallyNumberedHits(const std::string& profile, int logged, HitTally& tally, std::string& why) {
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    CSite saved;
    if (!saved.LoadFromFile(profile, why)) return false;
    tally = HitTally{};
    for (const CStat& hit : saved.m_arrStats) {
        int n = 0;
        if (sscanf(hit.m_strPage.c_str(), "/hit/%d.html", &n) != 1 || NumberedHitPage(n) != hit.m_strPage ||
            hit.m_strAgent != NumberedHitAgent(n)) {
            ++tally.damaged;
            continue;
        }
        ++tally.counts[n];
    }
    for (int n = 1; n <= logged; ++n) {
        const auto it = tally.counts.find(n);
        if (it == tally.counts.end())
            ++tally.lost;
        else
            tally.extra += it->second - 1;
    }
    return true;
}

}  // namespace shelltest
