// The definitions and scripts shipped in data/ScriptDef: they load, their scripts compile, and the
// scripts behave as the program relies on when run the way a web server runs them (CGI).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "AsciiCase.h"
#include "HoldLogRemoval.h"
#include "MessageHelpers.h"
#include "NetNamespace.h"
#include "ScriptDef.h"
#include "TestDirs.h"
#include "TestFiles.h"

namespace {

const std::string kDefFolder = std::string(VANTREL_SOURCE_DIR) + "/data/ScriptDef";

// Runs a program to its end; returns its standard output.
std::string RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const TempDir& scratch) {
    ChildProcess child;
    const std::string out = scratch / "stdout";
    if (!child.Start(argv, out, scratch / "stderr", env)) return "";
    while (child.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return ReadTextFile(out);
}

struct Technology {
    const char* description;
    const char* interpreter;
    const char* extension;
};
void PrintTo(const Technology& t, std::ostream* os) {
    *os << t.interpreter;
}
const Technology kTechnologies[] = {{"Perl CGI scripts", "perl", ".cgi"}, {"PHP scripts", "php-cgi", ".php"}};

class DeliveredScripts : public ::testing::TestWithParam<Technology> {
protected:
    void SetUp() override {
        ASSERT_EQ(LoadScriptDefinitions(defs, kDefFolder.c_str()), 2);
        for (auto& d : defs)
            if (d->m_strDescription == GetParam().description) def = d.get();
        ASSERT_NE(def, nullptr);
        interpreter = FindProgram(GetParam().interpreter);
        if (interpreter.empty()) GTEST_SKIP() << GetParam().interpreter << " is not installed";
    }

    // Writes the kind's script into the web folder under its lower-cased remote name.
    std::string Install(const char* kind) {
        std::string local, remote;
        EXPECT_TRUE(def->WriteScript(kind, local, remote));
        remote = AsciiLower(remote);
        std::filesystem::copy_file(local, web / remote, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove(local);
        return web / remote;
    }

    // The environment a web server gives a CGI script, with the request's own settings.
    static std::vector<std::string> CgiEnv(const std::string& script, std::vector<std::string> env) {
        env.insert(env.end(), {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET", "REDIRECT_STATUS=200",
                               "SCRIPT_FILENAME=" + script});
        return env;
    }
    std::string Cgi(const std::string& script, std::vector<std::string> env) {
        return RunProgram({interpreter, script}, CgiEnv(script, std::move(env)), scratch);
    }

    CScriptDefList defs;
    CScriptDef* def = nullptr;
    std::string interpreter;
    TempDir web, scratch;
};

// Whether /proc/locks shows a process waiting for a flock on the inode.
bool SomeoneWaitsToLock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string ofInode = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(ofInode) != std::string::npos)
            return true;
    return false;
}

}  // namespace

TEST_P(DeliveredScripts, DefinitionHasEverySectionAndTheInsertCode) {
    EXPECT_EQ(def->m_strExtension, GetParam().extension);
    EXPECT_FALSE(def->m_strPreferredFolder.empty());
    EXPECT_FALSE(def->m_strPreferredUrl.empty());
    EXPECT_NE(def->m_strInsertText.find("%URL%/trafalyxtrack" + def->m_strExtension), std::string::npos);
    EXPECT_EQ(def->m_strInsertText.find("%EXTEN%"), std::string::npos);
    for (const char* kind : {"EXECUTETEST", "TRACK", "VIEW"}) {
        std::string script = Install(kind);
        // A server that shows the file instead of running it must not pass the execution test.
        EXPECT_EQ(AsciiLower(ReadTextFile(script)).find("execution test passed"), std::string::npos) << kind;
        std::string check = RunProgram(
            {interpreter, GetParam().interpreter == std::string("perl") ? "-c" : "-l", script}, {}, scratch);
        std::string err = ReadTextFile(scratch / "stderr");
        EXPECT_TRUE(err.find("syntax OK") != std::string::npos ||
                    check.find("No syntax errors") != std::string::npos)
            << kind << ": " << check << err;
    }
}

// Whether the tracking requests can write their log there: they append to an existing one, and create
// a new one after every retrieval. The probe leaves nothing behind.
TEST_P(DeliveredScripts, ExecutionTestReportsWhetherTheLogCanBeWritten) {
    const std::string script = Install("EXECUTETEST");
    const std::string log = web / "trafalyx.log";
    const std::string hits = "2026-12-01 10:00:00|10.0.0.1|/a.html||Mozilla/5.0\n";
    struct Case {
        const char* what;
        bool asNobody;         // the web server's user is not the folder's owner
        mode_t folder;         // the folder's mode
        const char* logThere;  // "file" (root's, mode 0644), "writable" (0666), "folder" or "" for none
        bool passes;
    } cases[] = {
        {"writable folder, no log", false, 0755, "", true},
        {"writable folder, a log", false, 0755, "file", true},
        // Even root cannot append to a folder in place of the log.
        {"a folder in place of the log", false, 0755, "folder", false},
        {"folder not writable, no log", true, 0755, "", false},
        {"log not writable", true, 0777, "file", false},
        // The log takes this request's hits, but after the next retrieval no new log can be made.
        {"folder not writable, the log writable", true, 0755, "writable", false},
    };
    const std::string setpriv = FindProgram("setpriv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asNobody && (setpriv.empty() || geteuid() != 0)) {
            std::printf("SKIPPED %s: needs root and setpriv to run the script as another user\n", c.what);
            continue;
        }
        std::filesystem::remove_all(log);
        if (c.logThere == std::string("folder")) {
            std::filesystem::create_directory(log);
        } else if (*c.logThere) {
            WriteTextFile(log, hits);
            ASSERT_EQ(chmod(log.c_str(), c.logThere == std::string("writable") ? 0666 : 0644), 0);
        }
        ASSERT_EQ(chmod(web.path().c_str(), c.folder), 0);
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        std::vector<std::string> argv = {interpreter, script};
        if (c.asNobody)
            argv.insert(argv.begin(), {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});
        const std::string reply = AsciiLower(RunProgram(argv, CgiEnv(script, {}), scratch));
        EXPECT_NE(reply.find("execution test passed"), std::string::npos)
            << reply << ReadTextFile(scratch / "stderr");
        EXPECT_EQ(reply.find("could not create log file") == std::string::npos, c.passes) << reply;
        if (c.logThere == std::string("folder")) continue;
        EXPECT_EQ(std::filesystem::exists(log), *c.logThere != 0);
        if (*c.logThere) {
            EXPECT_EQ(ReadTextFile(log), hits);
        }
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(web.path()))
            left.push_back(e.path().filename());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = {std::filesystem::path(script).filename()};
        if (*c.logThere) expected.insert(expected.begin(), "trafalyx.log");
        EXPECT_EQ(left, expected);
    }
    ASSERT_EQ(chmod(web.path().c_str(), 0700), 0);
}

// A tracking request may write its hit at any moment of the test, also when no log was there as the
// test began (a retrieval had just renamed it): the test never takes a log away. Held where it would
// remove or rename the log, the test waits while a request writes.
TEST_P(DeliveredScripts, ExecutionTestLeavesTheLogToTheTrackingRequests) {
    const std::string test = Install("EXECUTETEST");
    const std::string track = Install("TRACK");
    const std::string log = web / "trafalyx.log";
    const std::string marker = scratch / "held";
    const std::string earlier = "2026-12-01 10:00:00|10.0.0.1|/earlier.html||Mozilla/5.0\n";
    struct Case {
        const char* what;
        const char* before;  // the log as the test begins; nullptr: none
        bool hit;            // a request logs a hit while the test runs
    } cases[] = {
        {"no log, a hit meanwhile", nullptr, true},
        {"a log, a hit meanwhile", earlier.c_str(), true},
        {"no log", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(log);
        if (c.before) WriteTextFile(log, c.before);
        ChildProcess testRun;
        ASSERT_TRUE(testRun.Start({interpreter, test}, scratch / "test.out", scratch / "test.err",
                                  CgiEnv(test, HoldLogRemovalEnv(marker))));
        bool logged = false;
        auto logHit = [&] {
            Cgi(track, {"QUERY_STRING=page=%2Fmeanwhile.html", "REMOTE_ADDR=10.9.9.9"});
            logged = true;
        };
        while (testRun.IsRunning()) {
            if (std::filesystem::exists(marker)) {
                if (c.hit && !logged) logHit();
                std::filesystem::remove(marker);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A test that never holds has no moment to wait for: the hit comes after it.
        if (c.hit && !logged) logHit();
        const std::string reply = AsciiLower(ReadTextFile(scratch / "test.out"));
        EXPECT_NE(reply.find("execution test passed"), std::string::npos) << reply;
        EXPECT_EQ(reply.find("could not create log file"), std::string::npos) << reply;
        const std::string now = std::filesystem::exists(log) ? ReadTextFile(log) : "(no log)";
        // The hit's line: its time, then what the request gave.
        std::string expected = c.before ? c.before : c.hit ? "" : "(no log)";
        if (c.hit && now.size() > expected.size() + 19)
            expected += now.substr(expected.size(), 19) + "|10.9.9.9|/meanwhile.html||\n";
        EXPECT_EQ(now, expected);
    }
}

TEST_P(DeliveredScripts, TrackingWritesOneSanitisedHitLineAndAnswersTheClearPicture) {
    std::string script = Install("TRACK");
    const std::string gif = ReadTextFile(kDefFolder + "/trafalyxclear1x1.gif");
    std::string hostile = "evil|forged\x01" + std::string(10000, 'A');
    std::string reply = Cgi(script, {"QUERY_STRING=page=%2Fshop%2Fa%7Cb.html%0D%0A2004-01-01&ref=http%3A%2F%"
                                     "2Fr.example%2F%3Fq%3D1%7C2&r=0.5",
                                     "REMOTE_ADDR=10.1.2.3", "HTTP_USER_AGENT=" + hostile,
                                     "HTTP_REFERER=http://site.example/shop/"});
    std::string lower = AsciiLower(reply);
    EXPECT_NE(lower.find("content-type: image/gif"), std::string::npos) << reply.substr(0, 300);
    EXPECT_NE(lower.find("no-cache"), std::string::npos);
    ASSERT_GE(reply.size(), gif.size());
    EXPECT_EQ(reply.substr(reply.size() - gif.size()), gif);

    std::string log = ReadTextFile(web / "trafalyx.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    log.pop_back();
    EXPECT_EQ(log.find('\n'), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    std::vector<std::string> fields;
    std::stringstream ss(log);
    for (std::string f; std::getline(ss, f, '|');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 5u) << log.substr(0, 300);
    EXPECT_EQ(fields[0].size(), 19u);
    EXPECT_EQ(fields[1], "10.1.2.3");
    EXPECT_EQ(fields[2], "/shop/a b.html  2004-01-01");
    EXPECT_EQ(fields[3], "http://r.example/?q=1 2");
    EXPECT_EQ(fields[4].substr(0, 12), "evil forged ");
    EXPECT_LE(fields[4].size(), 1024u);

    // Without the script form's page the picture's referrer gives the page's path.
    std::filesystem::remove(web / "trafalyx.log");
    Cgi(script, {"REMOTE_ADDR=10.1.2.4", "HTTP_REFERER=http://site.example/a/b.html?x=1"});
    log = ReadTextFile(web / "trafalyx.log");
    EXPECT_NE(log.find("|10.1.2.4|/a/b.html||\n"), std::string::npos) << log;
}

// A retrieval renames the log (or a user deletes it) while a request waits for the lock: the hit
// must land in the log that bears the name, not in the file the retrieval is fetching.
TEST_P(DeliveredScripts, TrackingWritesIntoTheLogThatBearsTheNameOnceLocked) {
    const std::string script = Install("TRACK");
    const std::string log = web / "trafalyx.log";
    const std::string earlier = "2026-12-01 10:00:00|10.0.0.1|/earlier.html||Mozilla/5.0\n";
    for (const bool renamed : {true, false}) {
        SCOPED_TRACE(renamed ? "log renamed" : "log deleted");
        WriteTextFile(log, earlier);
        const int held = open(log.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        struct stat st;
        ASSERT_EQ(fstat(held, &st), 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        ChildProcess request;
        ASSERT_TRUE(
            request.Start({interpreter, script}, scratch / "stdout", scratch / "stderr",
                          CgiEnv(script, {"QUERY_STRING=page=%2Flate.html", "REMOTE_ADDR=10.7.7.7"})));
        while (!SomeoneWaitsToLock(st.st_ino) && request.IsRunning())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(request.IsRunning())
            << "the script did not wait for the lock: " << ReadTextFile(scratch / "stderr");
        if (renamed) {
            ASSERT_EQ(rename(log.c_str(), (web / "trafalyx.log.fetching").c_str()), 0);
        } else {
            ASSERT_EQ(unlink(log.c_str()), 0);
        }
        close(held);
        while (request.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

        const std::string now = ReadTextFile(log);
        EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 1) << now;
        EXPECT_NE(now.find("|10.7.7.7|/late.html||"), std::string::npos) << now;
        if (renamed) {
            EXPECT_EQ(ReadTextFile(web / "trafalyx.log.fetching"), earlier);
        }
        std::filesystem::remove(web / "trafalyx.log.fetching");
    }
}

INSTANTIATE_TEST_SUITE_P(Both, DeliveredScripts, ::testing::ValuesIn(kTechnologies), [](const auto& info) {
    return std::string(info.param.interpreter == std::string("perl") ? "Perl" : "Php");
});

TEST(DeliveredPicture, IsAOneByOneGif) {
    std::string gif = ReadTextFile(kDefFolder + "/trafalyxclear1x1.gif");
    ASSERT_GE(gif.size(), 13u);
    EXPECT_EQ(gif.substr(0, 6), "GIF89a");
    EXPECT_EQ(gif[6], 1);
    EXPECT_EQ(gif[8], 1);
    EXPECT_EQ(gif.back(), ';');
}
