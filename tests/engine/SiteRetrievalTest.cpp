// Hit-log retrieval and removal against a real vsftpd: every hit is fetched exactly once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Notifier.h"
#include "Progress.h"
#include "ScriptedFtpServer.h"
#include "ServerHits.h"
#include "RetrievalTestUtil.h"
#include "Site.h"
#include "TestFiles.h"
#include "VsftpdServer.h"


namespace {

using namespace retrieval_test;

class Retrieval : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_VSFTPD();
        setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
        ASSERT_EQ(chdir(work_.path().c_str()), 0);
    }
    void StartServer(const std::vector<std::string>& config = {}) {
        for (const std::string& line : config) server_.AddConfig(line);
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
        ASSERT_TRUE(server_.MakeDir("cgi-bin"));
        ConfigureSite();
    }
    void ConfigureSite() {
        site_.m_strDomain = server_.host();
        site_.m_strUser = server_.user();
        site_.m_strPassword = server_.password();
        site_.m_strFolder = server_.home() + "/cgi-bin";
    }
    void AppendToServerLog(const std::string& lines) {
        ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", lines, true));
    }
    // Names of the hit logs on the server, live or renamed.
    std::vector<std::string> ServerLogs() const { return ::ServerLogs(server_.PathOf("cgi-bin")); }
    // Bytes vsftpd sent in its last download.
    size_t LastDownload() const {
        const std::string log = server_.Log();
        const size_t at = log.rfind("OK DOWNLOAD");
        const size_t bytes = at == std::string::npos ? at : log.find(" bytes", at);
        if (bytes == std::string::npos) return 0;
        const size_t digits = log.find_last_not_of("0123456789", bytes - 1) + 1;
        return std::stoul(log.substr(digits, bytes - digits));
    }
    std::vector<std::string> Pages() const {
        std::vector<std::string> pages;
        for (const CStat& s : site_.m_arrStats) pages.push_back(s.m_strPage);
        return pages;
    }

    TempDir config_, work_;
    VsftpdServer server_;
    CSite site_;
    CRecordingNotifier boxes_;
    CScopedNotifier notifierScope_{&boxes_};
    HookedProgress progress_;
    CScopedMainProgress progressScope_{&progress_};
    std::string error_;
};

TEST_F(Retrieval, GoodCommentShortAndBadLines) {
    StartServer();
    for (BOOL passive : {TRUE, FALSE}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        site_ = CSite();
        ConfigureSite();
        site_.m_bPassive = passive;
        boxes_.boxes.clear();
        CStat already;
        already.m_strPage = "/already.html";
        site_.m_arrStats.push_back(already);

        AppendToServerLog(
            "2004-10-20 00:17:57|10.0.0.1|/index.html||Mozilla/4.0\n"
            "# a comment that is long enough\n"
            "12345\n"
            "2004-10-20 0:17:57|10.0.0.2|/bad.html||UA\n"
            "no date at all on this line\n"
            "2004-10-21 08:00:00|10.0.0.3|/a.html|http://r.example/|UA|extra|more\r\n"
            "\n"
            "2004-10-22 09:30:00|10.0.0.4|/last.html");
        ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
        EXPECT_EQ(error_, "");
        EXPECT_EQ(Pages(),
                  (std::vector<std::string>{"/already.html", "/index.html", "/a.html", "/last.html"}));
        EXPECT_EQ(site_.m_arrStats[2].m_strReferrer, "http://r.example/");
        EXPECT_EQ(site_.m_arrStats[2].m_strAgent, "UA");
        EXPECT_TRUE(site_.IsModified());
        ASSERT_EQ(boxes_.boxes.size(), 1u) << "one box for all bad lines";
        EXPECT_EQ(boxes_.boxes[0].text, "Incorrect log file format\n2 lines of " + work_ / "trafalyx.log" +
                                            " were left out: lines 4, 5.");
        EXPECT_NE(std::ifstream("trafalyx.log").peek(), EOF) << "the local copy stays";
        EXPECT_EQ(progress_.statuses,
                  (std::vector<std::string>{"Connecting to site", "Retrieving stats file"}));

        // Retrieving again before the removal never reads the fetched log a second time.
        EXPECT_FALSE(site_.RetrieveStats(error_, FALSE));
        EXPECT_EQ(FirstLine(error_), kNoStats);
        EXPECT_EQ(site_.m_arrStats.size(), 4u);
        ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
        EXPECT_EQ(error_, "");
        EXPECT_TRUE(ServerLogs().empty());
        EXPECT_FALSE(site_.RetrieveStats(error_, FALSE));
        EXPECT_EQ(FirstLine(error_), kNoStats);
        EXPECT_EQ(site_.m_arrStats.size(), 4u);
        progress_.statuses.clear();
    }
}

TEST_F(Retrieval, HitLoggedBetweenDownloadAndDeletionIsFetchedNextTime) {
    StartServer();
    AppendToServerLog(Hit(1) + Hit(2) + Hit(3));
    // The tracking script logs a hit just before the log is deleted.
    progress_.hookAt = "Removing stats file";
    progress_.hook = [&] { AppendToServerLog(Hit(4)); };
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_EQ(ServerLogs(), (std::vector<std::string>{"trafalyx.log"}));
    progress_.hook = nullptr;
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_EQ(Pages(),
              (std::vector<std::string>{"/page1.html", "/page2.html", "/page3.html", "/page4.html"}));
    EXPECT_TRUE(ServerLogs().empty());
}

// A renamed log left by a failed run is fetched first; its last line, without a line break, is never
// joined with the next log's first.
TEST_F(Retrieval, LogLeftRenamedByAFailedRunIsFetchedFirstAndNeverJoined) {
    StartServer();
    ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log.20260106095959-17-abcd",
                                  Hit(1) + "2026-01-06 09:59:59|10.0.0.2|/left.html||Agent A"));
    AppendToServerLog("2026-01-06 10:00:00|10.0.0.3|/live.html||Agent B\n");
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_EQ(Pages(), (std::vector<std::string>{"/page1.html", "/left.html", "/live.html"}));
    EXPECT_EQ(site_.m_arrStats[1].m_strAgent, "Agent A");
    EXPECT_EQ(site_.m_arrStats[2].m_strAgent, "Agent B");
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_TRUE(ServerLogs().empty());
}

// A server that will not rename keeps its log; each retrieval reads only the whole lines added since.
TEST_F(Retrieval, ServerThatWillNotRenameHasItsLogReadOnwardInPlace) {
    StartServer({"cmds_denied=RNFR,RNTO"});
    AppendToServerLog(Hit(1) + "2004-10-22 09:30:00|10.0.0.4|/half");  // the script is still writing
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_EQ(ServerLogs(), (std::vector<std::string>{"trafalyx.log"})) << "never deleted unread";
    EXPECT_EQ(Pages(), (std::vector<std::string>{"/page1.html"}));

    EXPECT_FALSE(site_.RetrieveStats(error_, FALSE)) << "nothing new";
    EXPECT_EQ(FirstLine(error_), kNoStats);
    AppendToServerLog(".html||UA\n" + Hit(2));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    EXPECT_EQ(Pages(), (std::vector<std::string>{"/page1.html", "/half.html", "/page2.html"}));

    // A log that was replaced meanwhile is read from its start.
    ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", Hit(3)));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    EXPECT_EQ(Pages().back(), "/page3.html");
    EXPECT_EQ(Pages().size(), 4u);
}

// The site's owner trims the log read in place, its oldest lines removed: the part read is found where
// it now stands, so only what follows it is new, whether the log is now shorter than that part or longer,
// also where the trim leaves fewer bytes of that part than its fingerprint covers, or the part was shorter.
TEST_F(Retrieval, TrimmedLogReadInPlaceGoesOnFromWhereThePartReadNowStands) {
    StartServer({"cmds_denied=RNFR,RNTO"});
    std::string log;
    for (int n = 1; n <= 40; ++n) log += Hit(n);
    AppendToServerLog(log);
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_EQ(site_.m_arrStats.size(), 40u);
    int next = 41;
    struct Trim {
        int dropped, kept, added;  // the oldest `dropped` lines go, or all but the last `kept`
    };
    for (const Trim trim : {Trim{10, 0, 1}, Trim{10, 0, 30}, Trim{0, 6, 2}, Trim{0, 3, 2}}) {
        SCOPED_TRACE(std::to_string(trim.dropped) + " dropped, " + std::to_string(trim.kept) + " kept, " +
                     std::to_string(trim.added) + " hits added");
        const int added = trim.added;
        std::vector<std::string> pages = Pages();
        const int lines = static_cast<int>(std::count(log.begin(), log.end(), '\n'));
        for (int line = 0; line < (trim.kept ? lines - trim.kept : trim.dropped); ++line)
            log.erase(0, log.find('\n') + 1);
        for (int i = 0; i < added; ++i, ++next) {
            log += Hit(next);
            pages.push_back("/page" + std::to_string(next) + ".html");
        }
        ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", log));
        ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
        EXPECT_EQ(Pages(), pages);
        EXPECT_EQ(site_.m_fetched.live.bytes, log.size());
    }
}

// A robot loads one page again and again in one second, then the owner trims the log read in place: the
// end of the part read stands at two places. The run reads on from the first (one hit stored twice,
// none lost), says so, and the next run goes on from there.
TEST_F(Retrieval, TrimmedLogWhosePartReadStandsTwiceIsReadFromTheFirstPlace) {
    StartServer({"cmds_denied=RNFR,RNTO"});
    const std::string robot = "2004-10-22 00:17:57|10.0.0.99|/robots.txt||bot\n";
    std::string log;
    for (int n = 1; n <= 8; ++n) log += Hit(n);
    for (int i = 0; i < 15; ++i) log += robot;
    AppendToServerLog(log);
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    std::vector<std::string> pages = Pages();
    std::string trimmed;
    for (int i = 0; i < 12; ++i) trimmed += robot;
    ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", trimmed + Hit(30)));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    for (const char* page : {"/robots.txt", "/page30.html"}) pages.push_back(page);
    EXPECT_EQ(Pages(), pages);
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_EQ(boxes_.boxes[0].text.rfind("The end of the part of the hit log read before stands at 2 places in " +
                                             server_.home() + "/cgi-bin/trafalyx.log on the server",
                                         0),
              0u)
        << boxes_.boxes[0].text;
    AppendToServerLog(Hit(31));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    pages.push_back("/page31.html");
    EXPECT_EQ(Pages(), pages);
    EXPECT_EQ(boxes_.boxes.size(), 1u);
}

// A tracking request that opened the log before its rename writes into the renamed log after its
// download: the log is not deleted, and the next run reads what was added, once.
TEST_F(Retrieval, LinesWrittenIntoTheRenamedLogAfterItsDownloadAreReadByTheNextRun) {
    StartServer();
    AppendToServerLog(Hit(1) + Hit(2));
    progress_.hookAt = "Removing stats file";
    progress_.hook = [&] {
        for (const std::string& name : ServerLogs()) {
            if (name == "trafalyx.log") continue;
            ASSERT_TRUE(server_.WriteFile("cgi-bin/" + name, Hit(3), true));
        }
    };
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_EQ(ServerLogs().size(), 1u) << "the renamed log stays";
    progress_.hook = nullptr;
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_EQ(Pages(), (std::vector<std::string>{"/page1.html", "/page2.html", "/page3.html"}));
    EXPECT_TRUE(ServerLogs().empty());
    EXPECT_TRUE(site_.m_fetched.held.empty());
}

// A log read in place is continued with REST: only the bytes added since cross the connection, with
// the last bytes read before, which must still be the same.
TEST_F(Retrieval, LogReadInPlaceIsFetchedOnwardFromWhereItStopped) {
    StartServer({"cmds_denied=RNFR,RNTO"});
    std::string log;
    for (int n = 1; n <= 40; ++n) log += Hit(n);
    ASSERT_GT(log.size(), 1024u);
    AppendToServerLog(log);
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_EQ(site_.m_arrStats.size(), 40u);
    EXPECT_EQ(LastDownload(), log.size());

    AppendToServerLog(Hit(41));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    EXPECT_EQ(site_.m_arrStats.size(), 41u);
    EXPECT_EQ(Pages().back(), "/page41.html");
    EXPECT_EQ(LastDownload(), 512 + Hit(41).size()) << "the new hit and the bytes that check the log";
    EXPECT_NE(server_.Log().find("REST " + std::to_string(log.size() - 512)), std::string::npos);
    log += Hit(41);

    // A record whose fingerprint covers all that was read (as earlier versions wrote it) still holds.
    ASSERT_EQ(site_.m_fetched.live.bytes, log.size());
    site_.m_fetched.live.hash = XXH3_64bits(log.data(), log.size());
    AppendToServerLog(Hit(42));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    EXPECT_EQ(site_.m_arrStats.size(), 42u);
    EXPECT_EQ(Pages().back(), "/page42.html");

    // A log replaced by a longer one is read from its start.
    std::string other;
    for (int n = 100; n < 160; ++n) other += Hit(n);
    ASSERT_GT(other.size(), log.size() + Hit(42).size());
    ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", other));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_EQ(site_.m_arrStats.size(), 102u);
    EXPECT_EQ(Pages()[42], "/page100.html");
    EXPECT_EQ(Pages().back(), "/page159.html");
    EXPECT_TRUE(boxes_.boxes.empty());
}

// A log the profile holds leaves it only when the server says the log is gone: a deletion refused
// with 550 while SIZE still finds the log keeps it, and is said. A log whose RETR is answered 550 while
// no size is told goes to `gone` with its mark; one of an older record (how much was read unknown) stays
// held without a word, its deletion tried again by each run.
TEST_F(Retrieval, HeldLogLeavesTheProfileOnlyWhenTheServerSaysItIsGone) {
    StartServer();
    const std::string folder = server_.home() + "/cgi-bin/";
    const std::string there = "trafalyx.log.20260106095959-17-abcd",
                      gone = "trafalyx.log.20260106095958-17-abcd",
                      older = "trafalyx.log.20260106095957-17-abcd";
    ASSERT_TRUE(server_.WriteFile("cgi-bin/" + there, Hit(1)));
    const CLogMark read = {Hit(1).size(), XXH3_64bits(Hit(1).data(), Hit(1).size())};
    const CHeldLog goneLog = {folder + gone, read}, olderLog = {folder + older, std::nullopt};
    site_.m_fetched.held = {goneLog, {folder + there, read}, olderLog};
    ASSERT_EQ(chmod(server_.PathOf("cgi-bin").c_str(), 0555), 0);
    EXPECT_FALSE(site_.RemoveStatsFile(error_));
    EXPECT_EQ(error_, std::string(kCannotDelete) + "\nKept on the server: " + folder + there + "\nDELE " +
                          folder + there + ": 550 Delete operation failed.");
    EXPECT_EQ(Paths(site_.m_fetched.held), (std::vector<std::string>{folder + there, folder + older}));
    EXPECT_EQ(site_.m_fetched.gone, std::vector<CHeldLog>{goneLog});
    ASSERT_EQ(chmod(server_.PathOf("cgi-bin").c_str(), 0755), 0);
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_EQ(site_.m_fetched.held, std::vector<CHeldLog>{olderLog});
    EXPECT_TRUE(ServerLogs().empty());
}

// The folder setting changed to another name of the same folder while logs are held (the target of a
// symbolic link, as hosting gives it, "/." or a doubled slash): a held log is known by its name, and
// only what a late writer added to it is read. Every hit once.
TEST_F(Retrieval, HeldLogIsKnownByItsNameWhateverTheFolderIsCalled) {
    StartServer();
    ASSERT_TRUE(server_.MakeDir("site"));
    std::filesystem::create_directory_symlink(server_.PathOf("site"), server_.PathOf("www"));
    const std::string home = server_.home();
    site_.m_strFolder = home + "/www";
    ASSERT_TRUE(server_.WriteFile("site/trafalyx.log", Hit(1) + Hit(2)));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_EQ(site_.m_fetched.held.size(), 1u);
    const std::string first =
        site_.m_fetched.held[0].path.substr(site_.m_fetched.held[0].path.rfind('/') + 1);
    std::vector<std::string> pages = {"/page1.html", "/page2.html"};
    int next = 3;
    auto hit = [&](const std::string& log) {
        ASSERT_TRUE(server_.WriteFile("site/" + log, Hit(next), true));
        pages.push_back("/page" + std::to_string(next++) + ".html");
    };
    for (const std::string& folder : {home + "/site", home + "/site/.", "/" + home + "/site"}) {
        SCOPED_TRACE(folder);
        hit(first);  // a request that opened the log before its rename
        hit("trafalyx.log");
        site_.m_strFolder = folder;
        ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
        std::vector<std::string> stored = Pages();
        std::sort(stored.begin(), stored.end());
        std::vector<std::string> expected = pages;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(stored, expected);
    }
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_TRUE(std::filesystem::is_empty(server_.PathOf("site")));
    EXPECT_TRUE(boxes_.boxes.empty());
}

// The commit record names the fetched logs under the digest of the profile file that holds their
// hits. A run killed after the save's rename finds them there and deletes them unread; one killed
// before it still has the old file, for which the record names nothing, and fetches them again.
TEST_F(Retrieval, CommitRecordTellsWhetherTheSaveHappened) {
    StartServer();
    const std::string profile = work_ / "site.kpv", record = profile + ".fetched";
    ASSERT_TRUE(site_.SaveToFile(profile, nullptr));
    const std::string old = ReadTextFile(profile);
    AppendToServerLog(Hit(1) + Hit(2));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_TRUE(site_.SaveToFile(profile, nullptr));
    const std::string saved = ReadTextFile(profile);
    AppendToServerLog(Hit(3));

    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> pages;
    };
    const Case cases[] = {
        {"killed after the rename", saved, {"/page1.html", "/page2.html", "/page3.html"}},
        {"killed before the rename", old, {"/page1.html", "/page2.html", "/page3.html"}},
    };
    const std::string savedRecord = ReadTextFile(record);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir server;  // the server as the killed run left it
        for (const std::string& name : ServerLogs())
            std::filesystem::copy_file(server_.PathOf("cgi-bin/" + name), server / name);
        WriteTextFile(profile, c.file);
        WriteTextFile(record, savedRecord);

        CSite next;
        ASSERT_TRUE(next.LoadFromFile(profile, error_)) << error_;
        ASSERT_TRUE(next.RetrieveStats(error_, FALSE)) << error_;
        ASSERT_TRUE(next.SaveToFile(profile, nullptr));
        ASSERT_TRUE(next.RemoveStatsFile(error_)) << error_;
        std::vector<std::string> pages;
        for (const CStat& hit : next.m_arrStats) pages.push_back(hit.m_strPage);
        EXPECT_EQ(pages, c.pages);
        EXPECT_TRUE(ServerLogs().empty());
        EXPECT_FALSE(std::filesystem::exists(record)) << "nothing left to delete";

        for (const auto& e : std::filesystem::directory_iterator(server.path()))
            std::filesystem::copy_file(e.path(), server_.PathOf("cgi-bin/" + e.path().filename().string()));
    }
}

// A record that cannot be written fails the save before the rename: the old file stays whole.
// A saved log whose deletion never happened goes with the next retrieval, even one without new hits.
TEST_F(Retrieval, SavedLogIsDeletedUnreadWhenNothingIsNew) {
    StartServer();
    const std::string profile = work_ / "site.kpv";
    AppendToServerLog(Hit(1));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_TRUE(site_.SaveToFile(profile, nullptr));  // and killed before the deletion
    ASSERT_EQ(ServerLogs().size(), 1u);
    CSite next;
    ASSERT_TRUE(next.LoadFromFile(profile, error_)) << error_;
    EXPECT_FALSE(next.RetrieveStats(error_, FALSE));
    EXPECT_EQ(FirstLine(error_), kNoStats);
    EXPECT_EQ(next.m_arrStats.size(), 1u);
    EXPECT_TRUE(ServerLogs().empty());
    EXPECT_FALSE(std::filesystem::exists(profile + ".fetched"));
}

using Step = ScriptedFtpServer::Step;


// An installation that moves the site to another folder while renamed logs in the old one are still
// to delete: the record still holds them, and they go unread.
TEST_F(Retrieval, LogsLeftInTheFolderTheSiteMovedFromStayHeldAndGo) {
    StartServer();
    ASSERT_TRUE(server_.MakeDir("moved"));
    const std::string profile = work_ / "site.kpv";
    AppendToServerLog(Hit(1));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    site_.m_strFolder = server_.home() + "/moved";
    ASSERT_TRUE(site_.SaveToFile(profile, nullptr));
    CSite next;
    ASSERT_TRUE(next.LoadFromFile(profile, error_)) << error_;
    EXPECT_EQ(next.m_strRecordProblem, "");
    ASSERT_EQ(next.m_fetched.held.size(), 1u);
    ASSERT_TRUE(next.RemoveStatsFile(error_)) << error_;
    EXPECT_TRUE(ServerLogs().empty());
    EXPECT_EQ(next.m_arrStats.size(), 1u);
}

TEST_F(Retrieval, SaveWhoseRecordCannotBeWrittenKeepsTheOldFile) {
    StartServer();
    const std::string profile = work_ / "site.kpv";
    ASSERT_TRUE(site_.SaveToFile(profile, nullptr));
    const std::string old = ReadTextFile(profile);
    AppendToServerLog(Hit(1));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    std::filesystem::create_directory(profile + ".fetched");
    std::string why;
    EXPECT_FALSE(site_.SaveToFile(profile, &why));
    EXPECT_NE(why, "");
    EXPECT_TRUE(site_.IsModified());
    EXPECT_EQ(ReadTextFile(profile), old);
    EXPECT_EQ(ServerLogs().size(), 1u);
    for (const auto& e : std::filesystem::directory_iterator(work_.path()))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(Retrieval, FailuresLeaveTheProfileAsItWas) {
    StartServer();
    // An empty log is a success with no hits.
    AppendToServerLog("");
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    EXPECT_TRUE(site_.m_arrStats.empty());
    EXPECT_FALSE(site_.IsModified());
    ASSERT_TRUE(site_.RemoveStatsFile(error_));
    EXPECT_FALSE(site_.RemoveStatsFile(error_)) << "nothing fetched, nothing to delete";
    EXPECT_EQ(error_, kCannotDelete);

    AppendToServerLog(Hit(1));
    CSite wrong = site_;
    wrong.m_strPassword += "x";
    EXPECT_FALSE(wrong.RetrieveStats(error_, FALSE));
    EXPECT_EQ(error_,
              "Unable to logon to FTP Server\nFTP server " + server_.host() + ", PASS: 530 Login incorrect.");
    EXPECT_FALSE(wrong.RemoveStatsFile(error_));

    CSite elsewhere = site_;
    elsewhere.m_strFolder = server_.home() + "/missing";
    EXPECT_FALSE(elsewhere.RetrieveStats(error_, FALSE));
    EXPECT_EQ(FirstLine(error_), kNoStats);
    elsewhere.m_strFolder = "cgi-bin\r\nDELE x";
    EXPECT_FALSE(elsewhere.RetrieveStats(error_, FALSE));
    EXPECT_EQ(error_, "The server folder contains a line break or NUL character");

    progress_.Cancel();
    EXPECT_FALSE(site_.RetrieveStats(error_, FALSE));
    EXPECT_EQ(error_, "User cancelled operation");
    EXPECT_TRUE(site_.m_arrStats.empty());
    EXPECT_EQ(ServerLogs(), (std::vector<std::string>{"trafalyx.log"})) << "nothing touched on the server";
    for (const auto& e : std::filesystem::directory_iterator(work_.path()))
        EXPECT_EQ(e.path().filename(), "trafalyx.log") << "no partial downloads left behind";
}

TEST_F(Retrieval, LocalFileVariant) {
    CSite site;
    EXPECT_FALSE(site.RetrieveStats(error_, TRUE));
    EXPECT_EQ(error_, "User Canceled");

    std::string chosen = work_ / "hits.txt";
    std::string filter;
    CSite::SetOpenFileChooser([&](const std::string& f, std::string& path) {
        filter = f;
        path = chosen;
        return TRUE;
    });
    std::ofstream(chosen) << Hit(1) << "#x\r\n" << Hit(2);
    ASSERT_TRUE(site.RetrieveStats(error_, TRUE)) << error_;
    EXPECT_EQ(filter, "Text files(*.txt)|*.txt|All files(*.*)|*.*|");
    EXPECT_EQ(site.m_arrStats.size(), 2u);
    EXPECT_TRUE(progress_.statuses.empty()) << "no FTP";

    chosen = work_ / "absent.txt";
    EXPECT_FALSE(site.RetrieveStats(error_, TRUE));
    EXPECT_EQ(error_, "Unable to open temporary log file");
    CSite::SetOpenFileChooser(nullptr);
}

}  // namespace
