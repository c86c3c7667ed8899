// The installation as a user runs it, against a real FTP server and a real web server sharing one
// folder: candidate folders, install, execution test over HTTP, real hits through the insert code,
// retrieval of the hit log into the profile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "HoldLogRemoval.h"
#include "HttpClient.h"
#include "InternetSession.h"
#include "LighttpdServer.h"
#include "Notifier.h"
#include "Progress.h"
#include "QdxUtility.h"
#include "ScopedEnv.h"
#include "ScriptDef.h"
#include "Site.h"
#include "TestFiles.h"
#include "VsftpdServer.h"

namespace fs = std::filesystem;

namespace {

// SetUp changes the current folder, so a relative path here would no longer lead to the
// definitions.
const std::string kDefFolder = std::string(VANTREL_SOURCE_DIR) + "/data/ScriptDef";

// Works byte by byte: letters, digits and "-_.~/" stay, the rest becomes a percent sign and two
// hex digits. '|' is 0x7C, so its halves 7 and 12 give "%7C". The slash stays so that page paths
// keep their form. The unsigned type matters, as a negative char would be invalid for isalnum and
// would index outside the table.
std::string UrlEncode(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// What the tracking scripts make of a visitor's text.
std::string Sanitised(std::string s, size_t max) {
    // Each bad character becomes one blank and runs are not merged, so CR LF leaves two blanks.
    // The length does not change before the cut.
    for (char& c : s)
        if (c == '|' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return s.substr(0, max);
}

// The mask drops the file type and keeps the permission bits. If stat fails, the zeroed structure
// gives 0, which matches none of the expected modes.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Records the status texts; cancels when a given text is shown.
class RecordingProgress : public CNullProgress {
public:
    // The text is recorded before the cancel check, so the status that triggers the cancel can
    // still be found in texts. cancelAt is matched as a prefix: "Test execute" also stops at "Test
    // execute Perl CGI scripts". An empty cancelAt would match everything and is therefore tested
    // first.
    BOOL SetStatus(const char* text) override {
        texts.emplace_back(text);
        if (!cancelAt.empty() && texts.back().rfind(cancelAt, 0) == 0) Cancel();
        return CNullProgress::SetStatus(text);
    }
    // Needs the whole text, unlike cancelAt, and also finds texts from earlier operations until a
    // test clears the list.
    bool Shown(const std::string& text) const {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::vector<std::string> texts;
    std::string cancelAt;
};

// Members are built in the order they are declared and destroyed in reverse. The web server needs
// the FTP server's home folder, and the two scoped hooks need the objects they point to, so the
// hooks are declared after them and are gone before them.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_VSFTPD();
        std::string whyNot = LighttpdServer::WhyUnavailable();
        if (!whyNot.empty()) GTEST_SKIP() << "lighttpd: " << whyNot;
        // The retrieval keeps its local copy of the log in the current folder.
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        SetScriptDefFolder(kDefFolder);
        // Both definitions must load, and their order matters because the pointers are taken by
        // position. The extension check below catches a swapped order. The pointers belong to defs
        // and stay valid only while its entries do.
        ASSERT_EQ(LoadScriptDefinitions(defs, kDefFolder.c_str()), 2);
        perl = defs[0].get();
        php = defs[1].get();
        ASSERT_EQ(perl->m_strExtension, ".cgi");
        std::string error;
        ASSERT_TRUE(ftp.Start(&error)) << error;
        site.m_strDomain = "127.0.0.1";
        site.m_strUser = ftp.user();
        site.m_strPassword = ftp.password();
        site.m_bPassive = TRUE;
    }
    // This runs after a skipped or failed SetUp as well, so the folder setting does not reach the
    // next test.
    void TearDown() override { SetScriptDefFolder(""); }

    // Kept out of SetUp so that a test can first create its folders and add server rules.
    void StartWeb() {
        std::string error;
        ASSERT_TRUE(web.Start(&error)) << error;
    }

    // The tracking address of the installed insert code, as a browser would complete it.
    std::string TrackingUrl() const {
        const std::string& code = site.m_strInsertCode;
        // When the marker is missing, the second search is not made and an empty address comes
        // back. Otherwise the seven characters "i.src='" are skipped, so the cut begins at "//"
        // and "http:" completes it; the query is left off.
        size_t from = code.find("i.src='//");
        size_t to = from == std::string::npos ? from : code.find("?page=", from);
        EXPECT_NE(to, std::string::npos) << code;
        return to == std::string::npos ? "" : "http:" + code.substr(from + 7, to - from - 7);
    }

    // Holds the values as the visitor sends them. Sanitised gives what the log should hold
    // afterwards.
    struct Hit {
        std::string page, referrer, agent;
    };
    // The page and its referrer travel in the query, while the Referer header names the page that
    // contains the insert code. The agent goes into its header unencoded, so line breaks in it
    // reach the web server.
    void Send(const Hit& hit) {
        std::string url =
            TrackingUrl() + "?page=" + UrlEncode(hit.page) + "&ref=" + UrlEncode(hit.referrer) + "&r=0.25";
        std::string body;
        EXPECT_EQ(
            CurlGet(url, {"User-Agent: " + hit.agent, "Referer: http://127.0.0.1" + UrlEncode(hit.page)},
                    &body),
            200)
            << web.ErrorLog();
        // The reply must be the tracking image byte for byte; an error page sent with status 200
        // would be caught here.
        EXPECT_EQ(body, ReadTextFile(kDefFolder + "/trafalyxclear1x1.gif"));
    }

    TempDir work;
    CScriptDefList defs;
    CScriptDef* perl = nullptr;
    CScriptDef* php = nullptr;
    VsftpdServer ftp;
    LighttpdServer web{ftp.home()};
    CInternetSession session;
    CSite site;
    RecordingProgress progress;
    CScopedMainProgress scopedProgress{&progress};
    CRecordingNotifier boxes;
    CScopedNotifier scopedBoxes{&boxes};
};

}  // namespace

TEST_F(InstallTest, PerlEndToEndFromCandidateFoldersToRetrievedHits) {
    ASSERT_TRUE(ftp.MakeDir("cgi-bin"));
    ASSERT_TRUE(ftp.MakeDir("docs"));
    StartWeb();

    // Of the two folders only cgi-bin is a candidate; docs matches no definition.
    ASSERT_EQ(site.ListCandidateFolders(&session, defs), 1);
    EXPECT_EQ(site.m_arrFolders, std::vector<std::string>{ftp.home() + "/cgi-bin"});
    // The site keeps the pointer, and the later install and retrieval calls rely on it because
    // they are not given a session.
    EXPECT_EQ(site.m_pSession, &session);

    ASSERT_TRUE(site.FindAndInstallScript(defs)) << site.m_strResponse << web.ErrorLog();
    EXPECT_TRUE(progress.Shown("Test execute Perl CGI scripts"));
    EXPECT_TRUE(progress.Shown("Verifying execute"));
    EXPECT_EQ(site.m_strFolder, ftp.home() + "/cgi-bin");
    EXPECT_EQ(site.m_strPreferredUrl, "cgi-bin");
    EXPECT_NE(site.m_strResponse.find("execution test passed"), std::string::npos);

    // Scripts on disk: executable, with the definition's text and Unix line ends.
    for (const char* kind : {"EXECUTETEST", "TRACK", "VIEW"}) {
        std::string local, remote;
        ASSERT_TRUE(perl->WriteScript(kind, local, remote));
        std::string lower = remote;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string onServer = ftp.PathOf("cgi-bin/" + lower);
        EXPECT_EQ(ReadTextFile(onServer), ReadTextFile(local)) << kind;
        EXPECT_EQ(ModeOf(onServer), 0755u) << kind;
        fs::remove(local);
    }
    EXPECT_EQ(ReadTextFile(ftp.PathOf("cgi-bin/trafalyxclear1x1.gif")),
              ReadTextFile(kDefFolder + "/trafalyxclear1x1.gif"));
    std::string expectedCode = perl->m_strInsertText;
    // Each replacement consumes one placeholder, so the second search finds the next one. With
    // fewer than two in the insert text, replace would throw.
    expectedCode.replace(expectedCode.find("%URL%"), 5, "127.0.0.1/cgi-bin");
    expectedCode.replace(expectedCode.find("%URL%"), 5, "127.0.0.1/cgi-bin");
    EXPECT_EQ(site.m_strInsertCode, expectedCode);
    EXPECT_EQ(TrackingUrl(), "http://127.0.0.1/cgi-bin/trafalyxtrack.cgi");
    // Nothing of the local script folder is left behind.
    EXPECT_TRUE(fs::is_empty(GetPrivateScriptFolder()));

    // Real page hits, one of them hostile in every field a visitor controls.
    const std::string huge(10 * 1024, 'X');
    std::vector<Hit> hits = {
        {"/index.html", "", "Mozilla/5.0 (X11; Linux x86_64)"},
        {"/shop/a b.html", "http://www.example.com/search?q=trafalyx&x=1", "Mozilla/4.0 (compatible)"},
        {"/x|2004-01-01 00:00:00|6.6.6.6|/forged\r\n2004-01-01 00:00:00|1.1.1.1|/f",
         "http://evil/|\r\n" + huge, "evil|agent\r\n folded|" + huge},
    };
    // These two times enclose the hits. The checks on m_time allow one more second on either side,
    // since the log holds whole seconds.
    auto before = time(nullptr);
    for (const Hit& hit : hits) Send(hit);
    auto after = time(nullptr);

    std::string body;
    EXPECT_EQ(CurlGet(web.Url("/cgi-bin/trafalyxview.cgi"), {}, &body), 200);
    EXPECT_NE(body.find("installed"), std::string::npos) << body;
    EXPECT_EQ(body.find("/index.html"), std::string::npos) << "the status page shows the log";

    std::string error;
    ASSERT_TRUE(site.RetrieveStats(error, FALSE)) << error;
    EXPECT_TRUE(site.RemoveStatsFile(error)) << error;
    ASSERT_EQ(site.m_arrStats.size(), hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        const CStat& stat = site.m_arrStats[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(stat.m_strAddress, "127.0.0.1");
        // The first two hits pass through unchanged. In the third the bars and line breaks become
        // blanks, and its long referrer is cut to 1024 characters.
        EXPECT_EQ(stat.m_strPage, Sanitised(hits[i].page, 1024));
        EXPECT_EQ(stat.m_strReferrer, Sanitised(hits[i].referrer, 1024));
        EXPECT_GE(stat.m_time, before - 1);
        EXPECT_LE(stat.m_time, after + 1);
    }
    EXPECT_EQ(site.m_arrStats[0].m_strAgent, hits[0].agent);
    // The server unfolds the folded header line; the script blanks the rest and caps the length.
    const std::string& agent = site.m_arrStats[2].m_strAgent;
    // Only the length and two fragments are compared, because the number of blanks left where the
    // header was unfolded depends on the web server. The blank in "folded XXX" was a bar.
    EXPECT_EQ(agent.size(), 512u);
    EXPECT_EQ(agent.rfind("evil agent", 0), 0u) << agent.substr(0, 40);
    EXPECT_NE(agent.find("folded XXX"), std::string::npos) << agent.substr(0, 40);
    for (const CStat& stat : site.m_arrStats)
        for (const std::string* field : {&stat.m_strPage, &stat.m_strReferrer, &stat.m_strAgent})
            EXPECT_EQ(field->find_first_of("|\r\n"), std::string::npos);
    EXPECT_TRUE(site.IsModified());
    // The text is streamed only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;

    // The next retrieval brings exactly the hits sent since.
    Send({"/after.html", "", "late"});
    ASSERT_TRUE(site.RetrieveStats(error, FALSE)) << error;
    // Records are added to those already held. Four means that the first three were neither
    // fetched again nor lost; a log read twice would give seven.
    ASSERT_EQ(site.m_arrStats.size(), hits.size() + 1);
    EXPECT_EQ(site.m_arrStats.back().m_strPage, "/after.html");
}

TEST_F(InstallTest, PhpInstallsInItsNamedFolderAndTracks) {
    if (!LighttpdServer::WhyNoPhp().empty()) GTEST_SKIP() << LighttpdServer::WhyNoPhp();
    ASSERT_TRUE(ftp.MakeDir("trafalyx"));
    StartWeb();
    // There is no cgi-bin folder, so only the PHP definition finds a match and the Perl one must
    // not be tried, as the status texts below confirm.
    ASSERT_EQ(site.ListCandidateFolders(&session, defs), 1);
    ASSERT_TRUE(site.FindAndInstallScript(defs)) << site.m_strResponse << web.ErrorLog();
    EXPECT_TRUE(progress.Shown("Test execute PHP scripts"));
    EXPECT_FALSE(progress.Shown("Test execute Perl CGI scripts"));
    EXPECT_EQ(site.m_strFolder, ftp.home() + "/trafalyx");
    // PHP scripts are read by the interpreter and need no execute permission, unlike the Perl
    // scripts with their 0755.
    EXPECT_EQ(ModeOf(ftp.PathOf("trafalyx/trafalyxtrack.php")), 0644u);
    EXPECT_EQ(TrackingUrl(), "http://127.0.0.1/trafalyx/trafalyxtrack.php");

    Send({"/p|q\r\n.html", "http://ref/|x", "agent|1"});
    std::string error;
    ASSERT_TRUE(site.RetrieveStats(error, FALSE)) << error;
    ASSERT_EQ(site.m_arrStats.size(), 1u);
    EXPECT_EQ(site.m_arrStats[0].m_strAddress, "127.0.0.1");
    // The bar leaves one blank and CR LF leaves two, so three replaced characters still take up
    // three places.
    EXPECT_EQ(site.m_arrStats[0].m_strPage, "/p q  .html");
    EXPECT_EQ(site.m_arrStats[0].m_strReferrer, "http://ref/ x");
    EXPECT_EQ(site.m_arrStats[0].m_strAgent, "agent 1");
}

// On a reinstall the hit log is already in the PHP folder: where the web server gives it out, the
// installation says so. It asks for the log with a plain GET, which adds no hit.
TEST_F(InstallTest, ReinstallSaysWhereTheServerGivesTheLogOut) {
    if (!LighttpdServer::WhyNoPhp().empty()) GTEST_SKIP() << LighttpdServer::WhyNoPhp();
    const std::string hit = "2026-12-17 10:00:00|10.0.0.1|/a.html||agent\n";
    const std::string url = "http://127.0.0.1/trafalyx/trafalyx.log";
    // Each row sets up one state of the log and the answer the web server should then give. Only
    // the row with 200 may lead to a message.
    struct Case {
        const char* what;
        bool logThere, denied;
        int status;  // the server's answer for the log's address
    } cases[] = {
        {"log served", true, false, 200},
        {"log denied", true, true, 403},
        {"no log yet", false, false, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts from an empty folder, so scripts or a log from the round before cannot
        // influence it.
        fs::remove_all(ftp.PathOf("trafalyx"));
        ASSERT_TRUE(ftp.MakeDir("trafalyx"));
        const std::string log = ftp.PathOf("trafalyx/trafalyx.log");
        if (c.logThere) WriteTextFile(log, hit);
        // Each round needs its own rules and therefore its own server. It stops at the end of the
        // round, which frees the port for the next; the fixture's server is not started in this
        // test.
        LighttpdServer server{ftp.home()};
        if (c.denied) {
            server.AddConfig("server.modules += (\"mod_access\")");
            // The pattern has no end anchor, so it also covers copies whose names begin with the
            // log's name.
            server.AddConfig(R"($HTTP["url"] =~ "/trafalyx\.log" { url.access-deny = ("") })");
        }
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        // The notifier lives as long as the test, so the message from an earlier round would
        // otherwise be counted again.
        boxes.boxes.clear();
        ASSERT_EQ(site.ListCandidateFolders(&session, defs), 1);
        ASSERT_TRUE(site.FindAndInstallScript(defs)) << site.m_strResponse << server.ErrorLog();
        if (c.status == 200) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(
                boxes.boxes[0].text,
                "The hit log " + url +
                    " is given to anyone who asks the web server for it, visitors' addresses included. Add a "
                    "rule to the web server that denies trafalyx.log and its renamed copies in that folder "
                    "(the README gives it for Apache, nginx and lighttpd).");
            EXPECT_EQ(boxes.boxes[0].type & MB_ICONMASK, unsigned{MB_ICONEXCLAMATION});
        } else {
            EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
        }
        // Asking for the address directly confirms that the server was in the state the row
        // describes.
        EXPECT_EQ(CurlGet(url, {}), c.status);
        // The log must be exactly as it was before, so neither the execution test nor the request
        // for the log may add a line. The next check tells a missing log from an empty one.
        EXPECT_EQ(ReadTextFile(log), c.logThere ? hit : "") << "a hit no visitor made";
        EXPECT_EQ(fs::exists(log), c.logThere);
    }
}

// Setting a tracked site up again, right after a retrieval renamed its log: a visitor's hit that the
// tracking script writes while the execution test runs stays in the log. The web server's scripts
// stop where they would remove or rename the log, and the hit comes then (or after the test, when the
// test never stops there).
TEST_F(InstallTest, ExecutionTestKeepsAHitLoggedWhileItRuns) {
    struct Case {
        const char* folder;
        CScriptDef** def;
    } cases[] = {{"cgi-bin", &perl}, {"trafalyx", &php}};
    // This file is the signal between the held script and the visitor thread: while it exists, a
    // script is waiting.
    const std::string marker = work / "held";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // GTEST_SKIP would end the whole test and hide the Perl result, so only this round is left
        // out.
        if (*c.def == php && !LighttpdServer::WhyNoPhp().empty()) {
            std::printf("SKIPPED %s: %s\n", c.folder, LighttpdServer::WhyNoPhp().c_str());
            continue;
        }
        ASSERT_TRUE(ftp.MakeDir(c.folder));
        // InstallScript is called directly here, without the folder search, so the web path has to
        // be set by hand.
        site.m_strPreferredUrl = c.folder;
        std::string error;
        {
            // The block ends this server's life before the next one starts on the same port.
            LighttpdServer first{ftp.home()};
            ASSERT_TRUE(first.Start(&error)) << error;
            ASSERT_EQ(site.InstallScript(**c.def, ftp.home() + "/" + c.folder), INSTALL_OK)
                << site.m_strResponse;
        }
        const std::string log = ftp.PathOf(std::string(c.folder) + "/trafalyx.log");
        // The first installation must not leave a log, or the single line counted at the end could
        // come from it.
        ASSERT_FALSE(fs::exists(log));
        const std::string track = "http://127.0.0.1/" + std::string(c.folder) + "/trafalyxtrack" +
                                  (*c.def)->m_strExtension + "?page=%2Fmeanwhile.html";
        LighttpdServer server{ftp.home()};
        server.AddConfig(HoldLogRemovalConfig(marker));
        ASSERT_TRUE(server.Start(&error)) << error;

        // Both flags are read and written by two threads, hence the atomic type.
        std::atomic<bool> installing{true}, logged{false};
        // The main thread is busy inside InstallScript, so the hit has to come from a second one.
        // It looks for the marker every 5 ms, sends the hit while the script waits and only then
        // removes the marker. Removing it first would let the script go on before the hit is in
        // the log. The loop ends after one hit.
        std::thread visitor([&] {
            while (installing && !logged) {
                if (fs::exists(marker)) {
                    EXPECT_EQ(CurlGet(track, {}), 200);
                    logged = true;
                    fs::remove(marker);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        EXPECT_EQ(site.InstallScript(**c.def, ftp.home() + "/" + c.folder), INSTALL_OK) << site.m_strResponse;
        // Clearing the flag ends the loop even when no script was held, so join cannot wait for
        // ever. Once it returns, logged no longer changes.
        installing = false;
        visitor.join();
        // Without a pause in the test the hit is sent now, so exactly one line is expected either
        // way.
        if (!logged) {
            EXPECT_EQ(CurlGet(track, {}), 200);
        }
        const std::string now = fs::exists(log) ? ReadTextFile(log) : "(no log)";
        EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 1) << now;
        EXPECT_NE(now.find("|127.0.0.1|/meanwhile.html||"), std::string::npos) << now << server.ErrorLog();
    }
}

TEST_F(InstallTest, FailedInstallationsGiveTheirResultAndLeaveNoTestScript) {
    ASSERT_TRUE(ftp.MakeDir("static"));
    ASSERT_TRUE(ftp.MakeDir("cgi-bin"));
    ASSERT_TRUE(ftp.MakeDir("full"));
    // A folder under the log's name makes opening it for writing fail whatever the permissions
    // are.
    ASSERT_TRUE(fs::create_directory(ftp.PathOf("cgi-bin/trafalyx.log")));  // the script cannot write its log
    // Giving the folder to root requires the test itself to run with root rights.
    ASSERT_EQ(chown(ftp.PathOf("full").c_str(), 0, 0), 0);                  // the FTP user cannot write
    // The rule has to be in place before the server starts.
    web.NoScriptsBelow("/static/");
    StartWeb();
    site.m_strPreferredUrl = "static";
    EXPECT_EQ(site.InstallScript(*perl, ftp.home() + "/static"), INSTALL_NOT_EXECUTED) << site.m_strResponse;
    EXPECT_NE(site.m_strResponse.find("#!/usr/bin/perl"), std::string::npos);  // served, not run
    // What each failure says, on the line after the caller's message.
    const std::string h = ftp.home();
    // The quoted start is 80 characters long, with the line break counted as one and shown as \n
    // to keep the message on one line.
    EXPECT_EQ(site.m_strInstallProblem,
              "http://127.0.0.1/static/trafalyxexecutetest.cgi answered 200 with the test script's own text: "
              "the web server hands the file out instead of running it, so it does not run Perl CGI "
              "scripts in " +
                  h +
                  "/static. It began: \"#!/usr/bin/perl\\n# Trafalyx execution test: proves that the "
                  "server runs Perl here\"...");
    // The test script is removed after the failure, and the tracking script was not uploaded at
    // all.
    EXPECT_FALSE(ftp.Exists("static/trafalyxexecutetest.cgi"));
    EXPECT_FALSE(ftp.Exists("static/trafalyxtrack.cgi"));

    site.m_strPreferredUrl = "cgi-bin";
    // This result is shared with the failed upload further down, although here the script arrived
    // and ran. The problem text tells the two apart.
    EXPECT_EQ(site.InstallScript(*perl, ftp.home() + "/cgi-bin"), INSTALL_UPLOAD_FAILED)
        << site.m_strResponse;
    EXPECT_NE(site.m_strResponse.find("could not create log file"), std::string::npos);
    EXPECT_EQ(site.m_strInstallProblem,
              "http://127.0.0.1/cgi-bin/trafalyxexecutetest.cgi ran the test script, "
              "which could not create its log file in " +
                  h + "/cgi-bin: the web server may not write there.");
    EXPECT_FALSE(ftp.Exists("cgi-bin/trafalyxexecutetest.cgi"));

    site.m_strPreferredUrl = "full";
    // Earlier attempts have shown "Verifying execute", so the list is emptied to prove that this
    // one ends before that step.
    progress.texts.clear();
    EXPECT_EQ(site.InstallScript(*perl, ftp.home() + "/full"), INSTALL_UPLOAD_FAILED);
    EXPECT_FALSE(progress.Shown("Verifying execute"));
    // Only the start is compared, up to the reply code; the rest is the FTP server's own wording.
    EXPECT_EQ(
        site.m_strInstallProblem.rfind("Upload of " + h + "/full/trafalyxexecutetest.cgi failed: 553 ", 0),
        0u)
        << site.m_strInstallProblem;

    // Nobody answers on the web side.
    fs::remove(ftp.PathOf("cgi-bin/trafalyx.log"));
    // The folder blocking the log is already gone, so the silent web server is the only cause left
    // for a failure.
    web.Stop();
    site.m_strPreferredUrl = "cgi-bin";
    EXPECT_EQ(site.InstallScript(*perl, ftp.home() + "/cgi-bin"), INSTALL_HTTP_FAILED);
    EXPECT_EQ(
        site.m_strInstallProblem.rfind("http://127.0.0.1/cgi-bin/trafalyxexecutetest.cgi: no answer (", 0),
        0u)
        << site.m_strInstallProblem;
    EXPECT_FALSE(ftp.Exists("cgi-bin/trafalyxexecutetest.cgi"));

    // The test script is on the server by the time this status appears, so a cancel has to delete
    // it too. The web server is still stopped, and the result must be the cancel and not the HTTP
    // failure.
    progress.cancelAt = "Verifying execute";
    EXPECT_EQ(site.InstallScript(*perl, ftp.home() + "/cgi-bin"), INSTALL_CANCELLED);
    EXPECT_FALSE(ftp.Exists("cgi-bin/trafalyxexecutetest.cgi"));
    // Without the reset, the next installation would start out cancelled.
    progress.ResetCancel();
    progress.cancelAt.clear();

    // A copy takes the wrong password, so the site keeps its own and can show below that no
    // failure produced an insert code.
    CSite wrong = site;
    wrong.m_strPassword = "not the password";
    EXPECT_EQ(wrong.InstallScript(*perl, ftp.home() + "/cgi-bin"), INSTALL_LOGON_FAILED);
    EXPECT_EQ(wrong.m_strInstallProblem.rfind("FTP logon to 127.0.0.1 failed: 530 ", 0), 0u)
        << wrong.m_strInstallProblem;
    EXPECT_TRUE(site.m_strInsertCode.empty());
}

TEST_F(InstallTest, DefinitionWithoutViewSectionFailsAfterTheTrackingScript) {
    ASSERT_TRUE(ftp.MakeDir("cgi-bin"));
    StartWeb();
    // The section is cut from a copy, so the fixture's definition stays complete.
    CScriptDef noView = *perl;
    auto start = std::find(noView.m_arrLines.begin(), noView.m_arrLines.end(), "script TRAFALYXVIEW");
    // The guard matters: if the line were not found, the erase would remove nothing and the
    // installation would succeed.
    ASSERT_NE(start, noView.m_arrLines.end());
    noView.m_arrLines.erase(start, noView.m_arrLines.end());
    site.m_strPreferredUrl = "cgi-bin";
    // The view script is looked up only after the other two are on the server, so both stay there,
    // but no insert code is handed out.
    EXPECT_EQ(site.InstallScript(noView, ftp.home() + "/cgi-bin"), INSTALL_NO_SCRIPT);
    EXPECT_TRUE(ftp.Exists("cgi-bin/trafalyxexecutetest.cgi"));
    EXPECT_TRUE(ftp.Exists("cgi-bin/trafalyxtrack.cgi"));
    EXPECT_FALSE(ftp.Exists("cgi-bin/trafalyxview.cgi"));
    EXPECT_TRUE(site.m_strInsertCode.empty());
}

TEST_F(InstallTest, CandidatesMatchThePreferredFolderLowerCased) {
    ASSERT_TRUE(ftp.MakeDir("www/Cgi-Bin"));
    StartWeb();
    CScriptDefList mine;
    // The list holds just a copy of the Perl definition, so PHP cannot match and the preferred
    // folder can be changed freely.
    mine.push_back(std::make_unique<CScriptDef>(*perl));
    site.m_arrFolders = {ftp.home() + "/www/Cgi-Bin"};

    // The folder's name is lower-cased before the comparison but the preferred name is not:
    // "cgi-bin" against "CGI-BIN" gives no match, and no test is started.
    mine[0]->m_strPreferredFolder = "CGI-BIN";
    EXPECT_FALSE(site.FindAndInstallScript(mine));
    EXPECT_FALSE(progress.Shown("Test execute Perl CGI scripts"));
    EXPECT_EQ(site.m_strInstallProblem,
              "No folder for the scripts was found: none named CGI-BIN (Perl CGI scripts) among the 1 folder "
              "on the server.");

    // Matched, tried, and failed: the web path cgi-bin does not lead to www/Cgi-Bin.
    mine[0]->m_strPreferredFolder = "cgi-bin";
    EXPECT_FALSE(site.FindAndInstallScript(mine));
    EXPECT_TRUE(progress.Shown("Test execute Perl CGI scripts"));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(
        site.m_strInstallProblem.rfind("http://127.0.0.1/cgi-bin/trafalyxexecutetest.cgi answered 404, not "
                                       "with the test script's reply: \"",
                                       0),
        0u)
        << site.m_strInstallProblem;
    // The upload itself worked, as FTP uses the folder's real path, so the script has to be
    // removed again after the 404.
    EXPECT_FALSE(ftp.Exists("www/Cgi-Bin/trafalyxexecutetest.cgi"));

    // A cancel leaves no stale error code behind for the caller to show.
    progress.cancelAt = "Test execute";
    // A leftover code is planted here; the check after the call shows that it was cleared.
    errno = EAGAIN;
    EXPECT_FALSE(site.FindAndInstallScript(mine));
    EXPECT_EQ(errno, 0);
    progress.ResetCancel();
}

TEST_F(InstallTest, ScanFollowsLinksButEndsAtALinkLoop) {
    ASSERT_TRUE(ftp.MakeDir("a/b"));
    ASSERT_TRUE(ftp.MakeDir("c"));
    // The link leads from the third level back to the home folder, so following it without a check
    // would not end.
    fs::create_directory_symlink(ftp.home(), ftp.PathOf("a/b/loop"));
    const std::string h = ftp.home();
    EXPECT_EQ(site.ScanFolders(&session, ""), 4);
    // The order shows that the scan goes level by level: a and c come before a/b. The link itself
    // is listed but not entered, as it leads to a folder already visited.
    std::vector<std::string> expected = {h + "/a", h + "/c", h + "/a/b", h + "/a/b/loop"};
    EXPECT_EQ(site.m_arrFolders, expected);
    EXPECT_TRUE(progress.Shown(h + "/a/b/loop"));

    site.m_arrFolders.clear();
    // As a prefix this also matches the loop below a/b, but the scan reaches a/b first.
    progress.cancelAt = h + "/a/b";
    EXPECT_EQ(site.ScanFolders(&session, ""), -1);

    site.m_strPassword = "wrong";
    progress.ResetCancel();
    // A failed logon gives -1, which keeps it apart from 0 for a server without folders.
    EXPECT_EQ(site.ScanFolders(&session, ""), -1);
    EXPECT_EQ(site.ListCandidateFolders(&session, defs), -1);
}

TEST_F(InstallTest, ScanDepthIsLimited) {
    // Links a server resolves differently could otherwise lead it on for ever.
    std::string chain;
    // Builds d0/d1 and so on down to d19, twenty levels with one folder each.
    for (int i = 0; i < 20; ++i) chain += (i ? "/d" : "d") + std::to_string(i);
    ASSERT_TRUE(ftp.MakeDir(chain));
    // The scan lists d0 to d16 and stops there, so the last entry is the chain cut off before
    // "/d17".
    EXPECT_EQ(site.ScanFolders(&session, ""), 17);
    EXPECT_EQ(site.m_arrFolders.back().substr(ftp.home().size()), "/" + chain.substr(0, chain.find("/d17")));
}

TEST_F(InstallTest, HttpGetAnnouncesTheRequestInVerboseModeAndKeepsTheReply) {
    StartWeb();
    TempDir config;
    // The variable is redirected before the flag is set. It is declared after the folder it points
    // to, so it is restored before that folder goes away.
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
    CQdxUtility::SetVerboseFlag(1);
    const std::string url = web.Url("/missing.html");
    // TRUE means that a reply arrived, not that the page exists: the 404 is a success here and
    // stays in m_strResponse.
    ASSERT_TRUE(site.HttpGet(url));
    EXPECT_NE(site.m_strResponse.find("404"), std::string::npos);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "About to send HTTP request to URL '" + url + "'");

    // A failed request keeps the last reply.
    CQdxUtility::SetVerboseFlag(0);
    web.Stop();
    EXPECT_FALSE(site.HttpGet(url));
    EXPECT_NE(site.m_strResponse.find("404"), std::string::npos);
    // The count is still one, so with the flag at 0 the second request was not announced.
    EXPECT_EQ(boxes.boxes.size(), 1u);
}
