// Hit-log retrieval and removal against a real vsftpd: every hit is fetched exactly once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "Notifier.h"
#include "Progress.h"
#include "Site.h"
#include "VsftpdServer.h"

namespace {

const char kNoStats[] = "Unable to retrieve stats file, or no new stats exist";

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
        EXPECT_EQ(boxes_.boxes[0].text, "Incorrect log file format (2 lines could not be read)");
        EXPECT_NE(std::ifstream("trafalyx.log").peek(), EOF) << "the local copy stays";
        EXPECT_EQ(progress_.statuses,
                  (std::vector<std::string>{"Connecting to site", "Retrieving stats file"}));

        // Retrieving again without removing brings the same hits again.
        ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
        EXPECT_EQ(site_.m_arrStats.size(), 7u);
        ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
        EXPECT_EQ(error_, "");
        EXPECT_TRUE(ServerLogs().empty());
        EXPECT_FALSE(site_.RetrieveStats(error_, FALSE));
        EXPECT_EQ(error_, kNoStats);
        EXPECT_EQ(site_.m_arrStats.size(), 7u);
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

TEST_F(Retrieval, LogLeftRenamedByAFailedRunIsFetchedNextTime) {
    StartServer();
    AppendToServerLog(Hit(1) + Hit(2));
    // A run whose local copy cannot be written fails after the rename.
    TempDir gone;
    ASSERT_EQ(chdir(gone.path().c_str()), 0);
    ASSERT_EQ(rmdir(gone.path().c_str()), 0);
    EXPECT_FALSE(site_.RetrieveStats(error_, FALSE));
    EXPECT_EQ(error_, "Unable to open temporary log file");
    EXPECT_TRUE(site_.m_arrStats.empty());
    ASSERT_EQ(ServerLogs().size(), 1u);
    EXPECT_NE(ServerLogs()[0], "trafalyx.log");

    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    AppendToServerLog(Hit(3));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_EQ(Pages(), (std::vector<std::string>{"/page1.html", "/page2.html", "/page3.html"}));
    EXPECT_TRUE(ServerLogs().empty());
}

TEST_F(Retrieval, ServerThatWillNotRenameHasItsLogFetchedInPlace) {
    StartServer({"cmds_denied=RNFR,RNTO"});
    AppendToServerLog(Hit(1));
    ASSERT_TRUE(site_.RetrieveStats(error_, FALSE)) << error_;
    EXPECT_EQ(ServerLogs(), (std::vector<std::string>{"trafalyx.log"}));
    ASSERT_TRUE(site_.RemoveStatsFile(error_)) << error_;
    EXPECT_TRUE(ServerLogs().empty());
    EXPECT_EQ(Pages(), (std::vector<std::string>{"/page1.html"}));
    EXPECT_FALSE(site_.RetrieveStats(error_, FALSE));
    EXPECT_EQ(error_, kNoStats);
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
    EXPECT_EQ(error_, "Unable to delete stats file, or file does not exist");

    AppendToServerLog(Hit(1));
    CSite wrong = site_;
    wrong.m_strPassword += "x";
    EXPECT_FALSE(wrong.RetrieveStats(error_, FALSE));
    EXPECT_EQ(error_, "Unable to logon to FTP Server");
    EXPECT_FALSE(wrong.RemoveStatsFile(error_));

    CSite elsewhere = site_;
    elsewhere.m_strFolder = server_.home() + "/missing";
    EXPECT_FALSE(elsewhere.RetrieveStats(error_, FALSE));
    EXPECT_EQ(error_, kNoStats);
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
