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
#include "Site.h"
#include "TestFiles.h"
#include "VsftpdServer.h"

namespace {

const char kNoStats[] = "Unable to retrieve stats file, or no new stats exist";
const char kCannotDelete[] = "Unable to delete stats file, or file does not exist";

// A failure's message without the reason on the lines after it.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Runs a hook when a given status text is shown, as a user could act at that moment.
class HookedProgress : public CNullProgress {
public:
    BOOL SetStatus(const char* text) override {
        statuses.push_back(text);
        if (hook && text == hookAt) hook();
        return CNullProgress::SetStatus(text);
    }
    std::vector<std::string> statuses;
    std::string hookAt;
    std::function<void()> hook;
};

// Held logs of which how much was read is not known (a record of an older version), and their paths.
std::vector<CHeldLog> Held(const std::vector<std::string>& paths) {
    std::vector<CHeldLog> held;
    for (const std::string& path : paths) held.push_back({path, std::nullopt});
    return held;
}
std::vector<std::string> Paths(const std::vector<CHeldLog>& held) {
    std::vector<std::string> paths;
    for (const CHeldLog& log : held) paths.push_back(log.path);
    return paths;
}

std::string Hit(int n) {
    return "2004-10-2" + std::to_string(n % 10) + " 00:17:57|10.0.0." + std::to_string(n) + "|/page" +
           std::to_string(n) + ".html||UA\n";
}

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
    std::vector<std::string> ServerLogs() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(server_.PathOf("cgi-bin")))
            if (e.path().filename().string().rfind("trafalyx.log", 0) == 0)
                names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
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
// it now stands, so only what follows it is new, whether the log is now shorter than that part or longer.
TEST_F(Retrieval, TrimmedLogReadInPlaceGoesOnFromWhereThePartReadNowStands) {
    StartServer({"cmds_denied=RNFR,RNTO"});
    std::string log;
    for (int n = 1; n <= 40; ++n) log += Hit(n);
    AppendToServerLog(log);
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_EQ(site_.m_arrStats.size(), 40u);
    int next = 41;
    for (const int added : {1, 30}) {
        SCOPED_TRACE(std::to_string(added) + " hits added");
        std::vector<std::string> pages = Pages();
        for (int line = 0; line < 10; ++line) log.erase(0, log.find('\n') + 1);  // the oldest ten go
        for (int i = 0; i < added; ++i, ++next) {
            log += Hit(next);
            pages.push_back("/page" + std::to_string(next) + ".html");
        }
        ASSERT_TRUE(server_.WriteFile("cgi-bin/trafalyx.log", log));
        ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
        EXPECT_EQ(Pages(), pages);
        EXPECT_EQ(site_.m_nFetchedPrefix, log.size());
    }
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
    EXPECT_TRUE(site_.m_arrFetchedLogs.empty());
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
    ASSERT_EQ(site_.m_nFetchedPrefix, log.size());
    site_.m_nFetchedPrefixHash = XXH3_64bits(log.data(), log.size());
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
// with 550 while SIZE still finds the log keeps it.
TEST_F(Retrieval, HeldLogLeavesTheProfileOnlyWhenTheServerSaysItIsGone) {
    StartServer();
    const std::string folder = server_.home() + "/cgi-bin/";
    const std::string there = "trafalyx.log.20260106095959-17-abcd",
                      gone = "trafalyx.log.20260106095958-17-abcd";
    ASSERT_TRUE(server_.WriteFile("cgi-bin/" + there, Hit(1)));
    site_.m_arrFetchedLogs = Held({folder + gone, folder + there});
    ASSERT_EQ(chmod(server_.PathOf("cgi-bin").c_str(), 0555), 0);
    EXPECT_FALSE(site_.RemoveStatsFile(error_));
    EXPECT_EQ(error_, std::string(kCannotDelete) + "\nKept on the server: " + folder + there + "\nDELE " +
                          folder + there + ": 550 Delete operation failed.");
    EXPECT_EQ(Paths(site_.m_arrFetchedLogs), std::vector<std::string>{folder + there});
    ASSERT_EQ(chmod(server_.PathOf("cgi-bin").c_str(), 0755), 0);
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_TRUE(site_.m_arrFetchedLogs.empty());
    EXPECT_TRUE(ServerLogs().empty());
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

// The retrieval's logon and listing on a scripted server; the listing's data is sent whole and
// answered 226, the data connection closed after `listing` (a listing cut short when it lacks lines).
std::vector<Step> LoggedOnAndListed(const std::string& listing) {
    return {ScriptedFtpServer::Reply("220 ready"),
            ScriptedFtpServer::Expect("USER"),
            ScriptedFtpServer::Reply("230 in"),
            ScriptedFtpServer::Expect("PASV"),
            {Step::Pasv, "127.0.0.1"},
            ScriptedFtpServer::Expect("LIST"),
            {Step::AcceptData, ""},
            ScriptedFtpServer::Reply("150 list"),
            {Step::SendData, listing},
            {Step::CloseData, ""},
            ScriptedFtpServer::Reply("226 done")};
}
// TYPE, PASV, RETR, the data, its close and the final reply.
std::vector<Step> Download(const std::string& data, Step::Kind close) {
    return {ScriptedFtpServer::Expect("TYPE"),
            ScriptedFtpServer::Reply("200 type"),
            ScriptedFtpServer::Expect("PASV"),
            {Step::Pasv, "127.0.0.1"},
            ScriptedFtpServer::Expect("RETR"),
            {Step::AcceptData, ""},
            ScriptedFtpServer::Reply("150 here"),
            {Step::SendData, data},
            {close, ""},
            ScriptedFtpServer::Reply("226 done")};
}
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
CSite ScriptedSite(const ScriptedFtpServer& server) {
    CSite site;
    site.m_strDomain = "127.0.0.1";
    site.m_strUser = "bob";
    site.m_strFirewallHost = "127.0.0.1";
    site.m_nFirewallPort = server.port();
    site.m_nFirewallType = 5;  // USER user@host through the firewall's port
    site.m_strFolder = "cgi-bin";
    return site;
}

// A download that ends before the whole log has come leaves the site as it was and deletes nothing,
// also when the server answers 226: the log is fetched whole by the next retrieval. The listing
// gives the log's size; read in place, the log holds at least that much.
TEST(RetrievalFault, DownloadCutShortChangesNothing) {
    struct Case {
        const char* name;
        bool renamed;
        Step::Kind close;
    };
    const Case cases[] = {
        {"renamed, connection reset", true, Step::ResetData},
        {"renamed, closed early and answered 226", true, Step::CloseData},
        {"read in place, closed early and answered 226", false, Step::CloseData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        const std::vector<Step> rename = c.renamed
                                             ? std::vector<Step>{ScriptedFtpServer::Expect("RNFR"),
                                                                 ScriptedFtpServer::Reply("350 ready"),
                                                                 ScriptedFtpServer::Expect("RNTO"),
                                                                 ScriptedFtpServer::Reply("250 renamed"),
                                                                 ScriptedFtpServer::Expect("TYPE"),
                                                                 ScriptedFtpServer::Reply("200 type"),
                                                                 ScriptedFtpServer::Expect("SIZE"),
                                                                 ScriptedFtpServer::Reply("213 90")}
                                             : std::vector<Step>{ScriptedFtpServer::Expect("RNFR"),
                                                                 ScriptedFtpServer::Reply("550 denied")};
        ScriptedFtpServer server(LoggedOnAndListed("-rw-r--r-- 1 u g 90 Jan 06 10:00 trafalyx.log\r\n") +
                                 rename + Download(Hit(1) + "2004-10-22 09:30", c.close));
        CSite site = ScriptedSite(server);
        std::string error;
        EXPECT_FALSE(site.RetrieveStats(error, FALSE));
        EXPECT_EQ(FirstLine(error), kNoStats);
        EXPECT_TRUE(site.m_arrStats.empty());
        EXPECT_FALSE(site.IsModified());
        EXPECT_TRUE(site.m_arrFetchedLogs.empty());
        EXPECT_EQ(site.m_nFetchedPrefix, 0u);
        const std::vector<std::string> lines = server.Received();
        const auto retr = std::find_if(lines.begin(), lines.end(),
                                       [](const std::string& line) { return line.rfind("RETR ", 0) == 0; });
        ASSERT_NE(retr, lines.end());
        if (c.renamed)
            EXPECT_EQ(retr->rfind("RETR /cgi-bin/trafalyx.log.2", 0), 0u) << *retr;
        else
            EXPECT_EQ(*retr, "RETR /cgi-bin/trafalyx.log");
        for (const std::string& line : lines) EXPECT_NE(line.rfind("DELE", 0), 0u) << line;
        EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "no copy left behind";
    }
}

// A listing cut short (answered 226) that does not show a log the profile holds, whose deletion
// failed before, keeps it held: it is never fetched again.
TEST(RetrievalFault, HeldLogStaysHeldWhenAShortListingLacksIt) {
    TempDir work;
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    ScriptedFtpServer server(
        LoggedOnAndListed("") +
        std::vector<Step>{ScriptedFtpServer::Expect("RNFR"), ScriptedFtpServer::Reply("350 ready"),
                          ScriptedFtpServer::Expect("RNTO"), ScriptedFtpServer::Reply("250 renamed"),
                          ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
                          ScriptedFtpServer::Expect("SIZE"),
                          ScriptedFtpServer::Reply("213 " + std::to_string(Hit(2).size()))} +
        Download(Hit(2), Step::CloseData));
    CSite site = ScriptedSite(server);
    const std::string held = "/cgi-bin/trafalyx.log.20260101000000-1-abcd";
    site.m_arrFetchedLogs = Held({held});
    std::string error;
    ASSERT_TRUE(site.RetrieveStats(error, FALSE)) << error;
    ASSERT_EQ(site.m_arrStats.size(), 1u);
    EXPECT_EQ(site.m_arrStats[0].m_strPage, "/page2.html");
    ASSERT_EQ(site.m_arrFetchedLogs.size(), 2u);
    EXPECT_EQ(site.m_arrFetchedLogs[0].path, held);
    const std::vector<std::string> lines = server.Received();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[6].rfind("SIZE /cgi-bin/trafalyx.log.2", 0), 0u) << lines[6];
}

// A server that refuses REST has its log read whole, and only what is new is taken.
TEST(RetrievalFault, LogReadInPlaceWithoutRestIsReadWhole) {
    TempDir work;
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    std::string before;
    for (int n = 1; n <= 20; ++n) before += Hit(n);
    ASSERT_GT(before.size(), 512u);
    const std::string log = before + Hit(21);
    ScriptedFtpServer server(LoggedOnAndListed("-rw-r--r-- 1 u g " + std::to_string(log.size()) +
                                               " Jan 06 10:00 trafalyx.log\r\n") +
                             std::vector<Step>{ScriptedFtpServer::Expect("RNFR"),
                                               ScriptedFtpServer::Reply("550 denied"),
                                               ScriptedFtpServer::Expect("TYPE"),
                                               ScriptedFtpServer::Reply("200 type"),
                                               ScriptedFtpServer::Expect("PASV"),
                                               {Step::Pasv, "127.0.0.1"},
                                               ScriptedFtpServer::Expect("REST"),
                                               ScriptedFtpServer::Reply("502 REST not implemented")} +
                             Download(log, Step::CloseData));
    CSite site = ScriptedSite(server);
    site.m_nFetchedPrefix = before.size();
    site.m_nFetchedPrefixHash = XXH3_64bits(before.data() + before.size() - 512, 512);
    std::string error;
    ASSERT_TRUE(site.RetrieveStats(error, FALSE)) << error;
    ASSERT_EQ(site.m_arrStats.size(), 1u);
    EXPECT_EQ(site.m_arrStats[0].m_strPage, "/page21.html");
    EXPECT_EQ(site.m_nFetchedPrefix, log.size());
    EXPECT_EQ(site.m_nFetchedPrefixHash, XXH3_64bits(log.data() + log.size() - 512, 512));
    const std::vector<std::string> lines = server.Received();
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[6], "REST " + std::to_string(before.size() - 512));
    EXPECT_EQ(lines[9], "RETR /cgi-bin/trafalyx.log");
}

// Scripted pieces of a session: SIZE (after its TYPE I), one reply to one command, a listing.
std::vector<Step> Size(const std::string& reply) {
    return {ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
            ScriptedFtpServer::Expect("SIZE"), ScriptedFtpServer::Reply(reply)};
}
std::vector<Step> Answer(const std::string& verb, const std::string& reply) {
    return {ScriptedFtpServer::Expect(verb), ScriptedFtpServer::Reply(reply)};
}
std::vector<Step> Listing(const std::string& data) {
    return {ScriptedFtpServer::Expect("PASV"),
            {Step::Pasv, "127.0.0.1"},
            ScriptedFtpServer::Expect("LIST"),
            {Step::AcceptData, ""},
            ScriptedFtpServer::Reply("150 list"),
            {Step::SendData, data},
            {Step::CloseData, ""},
            ScriptedFtpServer::Reply("226 done")};
}
std::vector<Step> ListingRefused() {
    return {ScriptedFtpServer::Expect("PASV"),
            {Step::Pasv, "127.0.0.1"},
            ScriptedFtpServer::Expect("LIST"),
            ScriptedFtpServer::Reply("550 Permission denied.")};
}
std::vector<Step> LoggedOn() {
    return {ScriptedFtpServer::Reply("220 ready"), ScriptedFtpServer::Expect("USER"),
            ScriptedFtpServer::Reply("230 in")};
}
std::string Entry(const std::string& name, size_t size = 90) {
    return "-rw-r--r-- 1 u g " + std::to_string(size) + " Jan 06 10:00 " + name + "\r\n";
}

// A log the profile holds leaves it on a DELE that succeeds, or when RETR of it, downloaded before,
// is answered 550 with no data: the DELE of an earlier run was done and its reply lost. Nothing else
// does: servers answer 550 to a DELE they do not allow, and 550 to SIZE where it is denied, in ASCII
// mode or for a file they will not size; listings may be cut short, capped, or leave names out. A log
// the server shows larger than what was read of it is not deleted: a request that opened it before
// its rename wrote into it after the download, and the next retrieval reads the rest.
TEST(DeletionEvidence, RefusalsKeepTheLogHeldAndOnlyEvidenceLetsItGo) {
    const std::string a = "trafalyx.log.20260101000000-1-abcd", folder = "/cgi-bin/";
    const std::string live = Entry("trafalyx.log");
    auto retr = [](const std::string& reply) {
        return std::vector<Step>{ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
                                 ScriptedFtpServer::Expect("PASV"), {Step::Pasv, "127.0.0.1"},
                                 ScriptedFtpServer::Expect("RETR"), ScriptedFtpServer::Reply(reply)};
    };
    const std::vector<Step> noSize = Size("502 SIZE not implemented");
    struct Case {
        const char* name;
        std::vector<Step> session;  // after the logon
        bool held, reported;        // still held; the run says it could not delete
        bool older = false;         // named by a record of an older version: how much was read unknown
    };
    const std::string read(90, 'x'), grown(180, 'x');
    const Case cases[] = {
        {"SIZE as read, DELE 250", Size("213 90") + Answer("DELE", "250 deleted"), false, false},
        {"SIZE larger than read: not deleted", Size("213 180"), true, false},
        {"no SIZE, listed alone larger (vsftpd's form)", noSize + Listing(Entry(a, 180)), true, false},
        {"no SIZE, listed alone with its path, as read; DELE 550",
         noSize + Listing(Entry(folder + a, 90)) + Answer("DELE", "550 Permission denied."), true, true},
        {"SIZE 213, DELE 450", Size("213 90") + Answer("DELE", "450 busy"), true, true},
        {"SIZE 213, DELE unanswered",
         Size("213 90") + std::vector<Step>{ScriptedFtpServer::Expect("DELE"), {Step::Close, ""}}, true, true},
        {"SIZE 550 for this file, the listing capped at the live log, RETR brings more",
         Size("550 Could not get file size.") + Listing(live) + Download(grown, Step::CloseData), true, false},
        {"SIZE 550 for this file, the listing capped at the live log, RETR brings it, DELE 550",
         Size("550 Could not get file size.") + Listing(live) + Download(read, Step::CloseData) +
             Answer("DELE", "550 Permission denied."),
         true, true},
        {"no SIZE, listed empty, RETR brings it, DELE 250",
         noSize + Listing("") + Download(read, Step::CloseData) + Answer("DELE", "250 deleted"), false, false},
        {"no SIZE, listing refused, RETR 450", noSize + ListingRefused() + retr("450 busy"), true, true},
        {"no SIZE, listed empty, RETR unanswered",
         noSize + Listing("") + std::vector<Step>{ScriptedFtpServer::Expect("TYPE"), {Step::Close, ""}}, true, true},
        // The DELE of an earlier run was done but its reply lost.
        {"no SIZE, listed empty, RETR 550", noSize + Listing("") + retr("550 Failed to open file."), false, false},
        {"an older record's log: DELE 550, RETR 550",
         Answer("DELE", "550 No such file.") + retr("550 Failed to open file."), false, false, true},
        {"an older record's log: DELE 550, RETR sends it",
         Answer("DELE", "550 Permission denied.") + Download(read, Step::CloseData), true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(LoggedOn() + c.session);
        CSite site = ScriptedSite(server);
        site.m_arrFetchedLogs = {{folder + a, c.older ? std::nullopt : std::optional<CLogMark>(CLogMark{90, 1})}};
        std::string error;
        EXPECT_EQ(site.RemoveStatsFile(error), !c.reported) << error;
        EXPECT_EQ(Paths(site.m_arrFetchedLogs), c.held ? std::vector<std::string>{folder + a} : std::vector<std::string>{});
        EXPECT_EQ(FirstLine(error), c.reported ? kCannotDelete : "");
    }
}

// Hits logged between the listing and the rename make the log longer than listed: a transfer cut short
// in that tail and answered 226 is found by the renamed log's own size, whether SIZE tells it or a
// listing of the log alone, which vsftpd answers with its name and proftpd and pure-ftpd with its path.
TEST(RetrievalFault, GrowthAfterTheListingThenACutTransferChangesNothing) {
    const std::string listed = Hit(1) + Hit(2), grown = listed + Hit(3) + Hit(4);
    const std::vector<Step> noSize = Size("502 SIZE not implemented");
    const std::vector<Step> sizings[] = {
        Size("213 " + std::to_string(grown.size())),
        noSize + Listing(Entry("{RNTO/}", grown.size())),
        noSize + Listing(Entry("{RNTO}", grown.size())),
    };
    for (const std::vector<Step>& sizing : sizings) {
        SCOPED_TRACE(sizing.size() == 4 ? "SIZE" : sizing[7].text);
        TempDir work;
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        ScriptedFtpServer server(LoggedOnAndListed(Entry("trafalyx.log", listed.size())) +
                                 Answer("RNFR", "350 ready") + Answer("RNTO", "250 renamed") + sizing +
                                 Download(grown.substr(0, listed.size() + 10), Step::CloseData));
        CSite site = ScriptedSite(server);
        std::string error;
        EXPECT_FALSE(site.RetrieveStats(error, FALSE));
        EXPECT_EQ(FirstLine(error), kNoStats);
        EXPECT_NE(error.find("\nThe download of /cgi-bin/trafalyx.log." ), std::string::npos) << error;
        EXPECT_NE(error.find(" ended after " + std::to_string(listed.size() + 10) + " of its " +
                             std::to_string(grown.size()) + " bytes, though the server answered RETR "),
                  std::string::npos)
            << error;
        EXPECT_TRUE(site.m_arrStats.empty());
        EXPECT_TRUE(site.m_arrFetchedLogs.empty());
    }
}

// A part read in place that a later log no longer starts with stays known while a renamed log that
// may begin with it is unseen: a run renamed the log and failed to fetch it, the next read a new live
// log in place while its listing failed, and the renamed log is found later.
TEST(RetrievalFault, PartReadInPlaceIsKnownUntilTheLogRenamedWithItIsRead) {
    TempDir work;
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    std::string before;
    for (int n = 1; n <= 20; ++n) before += Hit(n);
    const std::string left = "trafalyx.log.20260101000000-1-abcd", old = before + Hit(21);
    const std::vector<Step> renameRefused = Answer("RNFR", "550 Permission denied.");
    CSite site;
    site.m_strFolder = "cgi-bin";
    site.m_nFetchedPrefix = before.size();
    site.m_nFetchedPrefixHash = XXH3_64bits(before.data() + before.size() - 512, 512);
    auto run = [&](const std::vector<Step>& session) {
        ScriptedFtpServer server(session);
        CSite next = ScriptedSite(server);
        next.m_arrStats = site.m_arrStats;
        next.m_arrFetchedLogs = site.m_arrFetchedLogs;
        next.m_nFetchedPrefix = site.m_nFetchedPrefix;
        next.m_nFetchedPrefixHash = site.m_nFetchedPrefixHash;
        next.m_arrEarlierMarks = site.m_arrEarlierMarks;
        std::string error;
        EXPECT_TRUE(next.RetrieveStats(error, FALSE)) << error;
        site = next;
    };
    // A new live log, its size told.
    run(LoggedOn() + ListingRefused() + renameRefused + Size("213 " + std::to_string(Hit(30).size())) +
        Download(Hit(30), Step::CloseData));
    // The log renamed with the part read in it, listed at last.
    run(LoggedOnAndListed(Entry(left, old.size()) + Entry("trafalyx.log", Hit(30).size() + Hit(31).size())) +
        renameRefused + Download(old, Step::CloseData) + Download(Hit(30) + Hit(31), Step::CloseData));
    std::vector<std::string> pages;
    for (const CStat& hit : site.m_arrStats) pages.push_back(hit.m_strPage);
    EXPECT_EQ(pages, (std::vector<std::string>{"/page30.html", "/page21.html", "/page31.html"}));
    EXPECT_TRUE(site.m_arrEarlierMarks.empty()) << "the part read was found";
    EXPECT_EQ(site.m_nFetchedPrefix, Hit(30).size() + Hit(31).size());
}

// The mark of a log read in place stays until a whole log shows its bytes: a run whose rename works
// but whose listing fails has not seen the log an earlier run renamed and could not fetch.
TEST(RetrievalFault, MarkOutlivesAFailedListingAndSkipsItsLogLater) {
    TempDir work;
    ASSERT_EQ(chdir(work.path().c_str()), 0);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    std::string before;
    for (int n = 1; n <= 20; ++n) before += Hit(n);
    const uint64_t mark = before.size(), markHash = XXH3_64bits(before.data() + before.size() - 512, 512);
    const std::string left = "trafalyx.log.20260101000000-1-abcd";  // renamed by a run that then failed
    CSite site;
    {
        ScriptedFtpServer server(
            LoggedOn() + ListingRefused() + Answer("RNFR", "350 ready") + Answer("RNTO", "250 renamed") +
            Size("213 " + std::to_string(Hit(30).size())) + Download(Hit(30), Step::CloseData));
        site = ScriptedSite(server);
        site.m_nFetchedPrefix = mark;
        site.m_nFetchedPrefixHash = markHash;
        std::string error;
        ASSERT_TRUE(site.RetrieveStats(error, FALSE)) << error;
        EXPECT_EQ(site.m_nFetchedPrefix, mark);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.rfind("Unable to list the server folder /cgi-bin/ (550 Permission denied.)", 0),
                  0u);
    }
    {
        const std::string old = before + Hit(21);
        ScriptedFtpServer server(LoggedOnAndListed(Entry(left, old.size())) + Answer("RNFR", "350 ready") +
                                 Answer("RNTO", "250 renamed") +
                                 Size("213 " + std::to_string(Hit(31).size())) +
                                 Download(old, Step::CloseData) + Download(Hit(31), Step::CloseData));
        CSite next = ScriptedSite(server);
        next.m_arrStats = site.m_arrStats;
        next.m_nFetchedPrefix = site.m_nFetchedPrefix;
        next.m_nFetchedPrefixHash = site.m_nFetchedPrefixHash;
        std::string error;
        ASSERT_TRUE(next.RetrieveStats(error, FALSE)) << error;
        std::vector<std::string> pages;
        for (const CStat& hit : next.m_arrStats) pages.push_back(hit.m_strPage);
        EXPECT_EQ(pages, (std::vector<std::string>{"/page30.html", "/page21.html", "/page31.html"}));
        EXPECT_EQ(next.m_nFetchedPrefix, 0u);
    }
}

// A read in place that comes back shorter than the mark is read from the log's start only when the
// server's size says the log is shorter (a new log); otherwise the transfer may have been cut short
// unseen, and the run fails to try again.
TEST(RetrievalFault, ShortReadInPlaceIsANewLogOnlyWhenTheServerSaysSo) {
    std::string before;
    for (int n = 1; n <= 20; ++n) before += Hit(n);
    const uint64_t mark = before.size(), markHash = XXH3_64bits(before.data() + before.size() - 512, 512);
    const std::vector<Step> refused = Answer("RNFR", "550 RNFR denied");
    const std::vector<Step> rest = {
        ScriptedFtpServer::Expect("TYPE"), ScriptedFtpServer::Reply("200 type"),
        ScriptedFtpServer::Expect("PASV"), {Step::Pasv, "127.0.0.1"},
        ScriptedFtpServer::Expect("REST"), ScriptedFtpServer::Reply("350 restarting")};
    const std::vector<Step> sent = {ScriptedFtpServer::Expect("RETR"),
                                    {Step::AcceptData, ""},
                                    ScriptedFtpServer::Reply("150 here"),
                                    {Step::SendData, before.substr(0, 100)},
                                    {Step::CloseData, ""},
                                    ScriptedFtpServer::Reply("226 done")};
    struct Case {
        const char* name;
        std::vector<Step> session;
        std::vector<std::string> pages;  // none: the run fails
    };
    const Case cases[] = {
        {"SIZE lower than the file but not than the mark, a short REST transfer",
         LoggedOnAndListed("") + refused + Size("213 " + std::to_string(mark + 10)) + rest + sent,
         {}},
        {"no sizes, no REST, a short whole transfer",
         LoggedOnAndListed("") + refused + Size("502 SIZE not implemented") +
             std::vector<Step>{ScriptedFtpServer::Expect("TYPE"),
                               ScriptedFtpServer::Reply("200 type"),
                               ScriptedFtpServer::Expect("PASV"),
                               {Step::Pasv, "127.0.0.1"},
                               ScriptedFtpServer::Expect("REST"),
                               ScriptedFtpServer::Reply("502 REST not implemented")} +
             Download(before.substr(0, 300), Step::CloseData),
         {}},
        {"a new log, shorter as the server says",
         LoggedOnAndListed(Entry("trafalyx.log", Hit(40).size())) + refused +
             Download(Hit(40), Step::CloseData),
         {"/page40.html"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        ScriptedFtpServer server(c.session);
        CSite site = ScriptedSite(server);
        site.m_nFetchedPrefix = mark;
        site.m_nFetchedPrefixHash = markHash;
        std::string error;
        EXPECT_EQ(site.RetrieveStats(error, FALSE), !c.pages.empty()) << error;
        std::vector<std::string> pages;
        for (const CStat& hit : site.m_arrStats) pages.push_back(hit.m_strPage);
        EXPECT_EQ(pages, c.pages);
        if (c.pages.empty()) {
            EXPECT_EQ(FirstLine(error), kNoStats);
            EXPECT_EQ(site.m_nFetchedPrefix, mark);
        } else {
            EXPECT_EQ(site.m_nFetchedPrefix, Hit(40).size());
        }
    }
}

// Logs still to delete go with the profile: through a purge and a save under a new name, and to a
// profile renamed within its folder without its record.
TEST(CommitRecord, FollowsTheProfile) {
    TempDir dir;
    const std::string log = "/cgi-bin/trafalyx.log.20260101000000-1-abcd";
    CSite site;
    site.m_strFolder = "cgi-bin";
    for (time_t t : {100, 200}) {
        CStat hit;
        hit.m_time = t;
        site.m_arrStats.push_back(hit);
    }
    site.m_arrFetchedLogs = Held({log});
    ASSERT_TRUE(site.SaveToFile(dir / "a.kpv", nullptr));
    ASSERT_EQ(site.PurgeBefore(150), 1);
    ASSERT_TRUE(site.SaveToFile(dir / "b.kpv", nullptr));  // Save As
    std::filesystem::rename(dir / "b.kpv", dir / "c.kpv");
    for (const char* name : {"a.kpv", "c.kpv"}) {
        SCOPED_TRACE(name);
        CSite loaded;
        std::string why;
        ASSERT_TRUE(loaded.LoadFromFile(dir / name, why)) << why;
        EXPECT_EQ(Paths(loaded.m_arrFetchedLogs), std::vector<std::string>{log});
    }
    // A file whose contents no record names holds none of them.
    CSite other;
    other.m_strSiteName = "other";
    ASSERT_TRUE(other.SaveToFile(dir / "a.kpv", nullptr));
    CSite loaded;
    std::string why;
    ASSERT_TRUE(loaded.LoadFromFile(dir / "a.kpv", why)) << why;
    EXPECT_TRUE(loaded.m_arrFetchedLogs.empty());
}

// Every profile file a save (or a run killed inside it) can leave is named by the record, lines or
// not; a file put in place by other means (an older copy) is not, and stops retrievals until the
// record is restored or removed. Meanwhile saves leave the record alone and never copy the profile.
TEST(CommitRecord, NamesEveryFileASaveCanLeaveAndNoOther) {
    TempDir dir;
    const std::string profile = dir / "a.kpv", record = profile + ".fetched";
    const std::string log = "/cgi-bin/trafalyx.log.20260101000000-1-abcd";
    CSite site;
    site.m_strFolder = "cgi-bin";
    std::string why;
    auto problemOf = [&](const std::string& bytes) {
        WriteTextFile(profile, bytes);
        CSite loaded;
        EXPECT_TRUE(loaded.LoadFromFile(profile, why)) << why;
        return loaded.m_strRecordProblem;
    };
    ASSERT_TRUE(site.SaveToFile(profile, nullptr));
    const std::string first = ReadTextFile(profile);  // no logs, no record
    site.m_arrFetchedLogs = Held({log});
    site.m_strSiteName = "second";
    ASSERT_TRUE(site.SaveToFile(profile, nullptr));
    const std::string second = ReadTextFile(profile);
    EXPECT_EQ(problemOf(first), "") << "a run killed before the rename";
    EXPECT_EQ(problemOf(second), "");
    site.m_arrFetchedLogs.clear();  // its deletion confirmed while unsaved hits were held
    site.m_strSiteName = "third";
    ASSERT_TRUE(site.SaveToFile(profile, nullptr));
    const std::string third = ReadTextFile(profile);
    EXPECT_EQ(problemOf(second), "") << "a run killed before the rename";
    EXPECT_EQ(problemOf(third), "");
    const std::string older = problemOf(first);
    EXPECT_NE(older.find(record + " does not name this profile file"), std::string::npos) << older;
    EXPECT_NE(older.find("counted twice: " + log + "."), std::string::npos) << "what removal reads again";

    // While the record cannot be trusted it stays as it is; removed, it no longer stops anything.
    CSite restored;
    ASSERT_TRUE(restored.LoadFromFile(profile, why)) << why;
    const std::string kept = ReadTextFile(record);
    std::string error;
    EXPECT_FALSE(restored.RetrieveStats(error, FALSE));
    EXPECT_EQ(error, older);
    EXPECT_FALSE(restored.RemoveStatsFile(error));
    restored.m_strSiteName = "edited";
    ASSERT_TRUE(restored.SaveToFile(profile, &why)) << why;
    EXPECT_EQ(ReadTextFile(record), kept);
    EXPECT_FALSE(restored.SaveToFile(dir / "copy.kpv", &why)) << "a copy would escape the record";
    EXPECT_FALSE(std::filesystem::exists(dir / "copy.kpv"));
    std::filesystem::remove(record);
    EXPECT_TRUE(restored.CheckCommitRecord(error));
    EXPECT_TRUE(restored.SaveToFile(dir / "copy.kpv", &why)) << why;
}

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
    ASSERT_EQ(next.m_arrFetchedLogs.size(), 1u);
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

TEST(LocalLog, LargeLogParsedInChunksEqualsItsPiecesParsedOneByOne) {
    // Over 4 MB, so split in chunks while other threads intern; CR LF and bare LF line ends, bad,
    // comment and short lines, CR and NUL inside fields, and a last line without its line end.
    TempDir dir;
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    std::string log;
    std::vector<std::string> pieces(1);
    size_t bad = 0;
    for (int i = 0; i < 70000; ++i) {
        std::string line = "2004-10-2" + std::to_string(i % 7) + " 1" + std::to_string(i % 10) +
                           ":17:" + std::to_string(10 + i % 50) + "|10.0." + std::to_string(i % 13) + "." +
                           std::to_string(i % 211) + "|/page" + std::to_string(i % 97) + ".html|http://r/" +
                           std::to_string(i % 31) + "|Agent " + std::to_string(i % 5);
        if (i % 503 == 0) {
            line = i % 2 ? "#comment" : "abc";
        } else if (i % 101 == 7) {
            line[3] = 'x';
            ++bad;
        } else if (i % 89 == 5) {
            line.insert(30, std::string("\r\0", 2));
        }
        line += i % 2 ? "\r\n" : "\n";
        if (i == 69999) line.resize(line.size() - 2);
        log += line;
        pieces.back() += line;
        if (pieces.back().size() > 700000) pieces.emplace_back();
    }
    auto parse = [&](CSite& site, const std::string& text) {
        const std::string path = dir / "hits.txt";
        std::ofstream(path, std::ios::binary) << text;
        CSite::SetOpenFileChooser([&](const std::string&, std::string& chosen) {
            chosen = path;
            return TRUE;
        });
        std::string error;
        ASSERT_TRUE(site.RetrieveStats(error, TRUE)) << error;
    };
    ASSERT_GT(log.size(), 4u << 20);
    CSite whole, byPieces;
    parse(whole, log);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Incorrect log file format\n" + std::to_string(bad) + " lines of " +
                                       dir / "hits.txt" + " were left out: lines 8, 109, 210, 311, 412, ...");
    for (const std::string& piece : pieces) parse(byPieces, piece);
    // Lines are counted across the blocks the parser reads, a line cut by a block's end once.
    std::string late;
    for (int i = 0; i < 3000; ++i) late += Hit(i);
    CSite one;
    boxes.boxes.clear();
    parse(one, late + "2004-10-2x 00:17:57|10.0.0.1|/bad.html||UA\n" + Hit(1));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "Incorrect log file format\nLine 3001 of " + dir / "hits.txt" + " was left out.");
    CSite::SetOpenFileChooser(nullptr);
    EXPECT_EQ(whole.m_arrStats.size(), 70000u - bad - 140);
    EXPECT_TRUE(whole.m_arrStats == byPieces.m_arrStats);
    EXPECT_TRUE(whole.IsModified());
}

}  // namespace
