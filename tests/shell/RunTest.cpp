// The built program run as cron runs it: no display, options only, the outcome in the exit code and on
// standard output and error. Retrieval against a real vsftpd, mail against a real aiosmtpd.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "DataProtection.h"
#include "MailTestSupport.h"
#include "MainCore.h"
#include "Notifier.h"
#include "ProfileFile.h"
#include "Progress.h"
#include "SettingsStore.h"
#include "ShellTestUtil.h"
#include "VsftpdServer.h"

using namespace shelltest;

namespace {

class Unattended : public ::testing::Test {
protected:
    void SetUp() override {
        MakeAppFolder(app.path(), {true, true, true, true});
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    }
    RunResult Vantrel(std::vector<std::string> args) {
        args.insert(args.begin(), app / "vantrel");
        return shelltest::Run(args, {"XDG_CONFIG_HOME=" + config.path()});
    }
    std::vector<std::string> Reports() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(app / "Reports"))
            if (e.path().extension() == ".html") names.push_back(e.path().string());
        return names;
    }

    TempDir app, config, work;
};

TEST_F(Unattended, ReportWithoutDisplayPrintsThePagePath) {
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Cron Site", 12), profile);
    const RunResult r = Vantrel({"-profile", profile, "-plugin", "Basics:Monthly Graph;", "-time", "all"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(r.out, Reports()[0] + "\n");
    const std::string page = ReadTextFile(Reports()[0]);
    EXPECT_NE(page.find("Cron Site"), std::string::npos);
    EXPECT_TRUE(fs::exists(fs::path(Reports()[0]).replace_extension(".gif"))) << "the chart picture";
}

// Settings another user could have placed are not read: the run says so and goes on with the defaults.
TEST_F(Unattended, ReportBesideSettingsOfAnotherUserUsesTheDefaults) {
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Cron Site", 2), profile);
    ASSERT_EQ(chown(config.path().c_str(), 65534, -1), 0);
    const RunResult r = Vantrel({"-profile", profile, "-plugin", "Basics:", "-time", "all"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("the folder " + config.path() + " belongs to another user"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("The defaults are used."), std::string::npos) << r.err;
    EXPECT_EQ(Reports().size(), 1u);
}

// With a display the same run takes the Qt path; Qt must leave the program's options alone.
TEST_F(Unattended, ReportWithDisplayKeepsTheOptionsForItself) {
    ScopedDesktop desktop;
    REQUIRE_DESKTOP(desktop);
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Shown_Site", 3), profile);
    std::vector<std::string> env = desktop.Env();
    env.push_back("XDG_CONFIG_HOME=" + config.path());
    const RunResult r =
        shelltest::Run({app / "vantrel", "-profile", profile, "-plugin", "Basics:", "-time", "all"}, env,
                       {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("No such plugin"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "the page goes to the browser, not to standard output";
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(desktop.Opened(), "file://" + Reports()[0] + "\n");
}

// A Linux path may be far longer than the 259 bytes a Windows module path had.
TEST_F(Unattended, RunsFromAFolderPathLongerThan259Bytes) {
    std::string deep = work.path();
    while (deep.size() <= 400) deep += "/" + std::string(60, 'd');
    MakeAppFolder(deep, {true, true, true, true});
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Deep Site", 4), profile);
    const RunResult r =
        shelltest::Run({deep + "/vantrel", "-profile", profile, "-plugin", "Basics:", "-time", "all"},
                       {"XDG_CONFIG_HOME=" + config.path()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind(deep + "/Reports/", 0), 0u) << r.out;
    EXPECT_NE(ReadTextFile(r.out.substr(0, r.out.size() - 1)).find("Deep Site"), std::string::npos);
}

TEST_F(Unattended, FailuresEndNonZeroWithTheirTextOnStderr) {
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Failing", 2), profile);
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    const Case cases[] = {
        {{"-profile", profile, "-plugin", "basics:", "-bogus"},
         "Trafalyx: Wrong command-line parameters were passed.\n"},
        {{"-plugin", "basics:"},
         "Trafalyx: Incorrect command-line parameters were passed. -plugin option has to be combined with "
         "-profile\n"},
        {{"-profile", work / "none.kpv", "-plugin", "basics:"}, "Trafalyx: Error loading file\n"},
        {{}, "Trafalyx: no display"},  // an interactive start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RunResult r = Vantrel(c.args);
        EXPECT_NE(r.code, 0);
        EXPECT_EQ(r.err.substr(0, c.text.size()), c.text);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(Reports().empty());

    // Whoever reads the cron mail learns why, and how to call the program.
    EXPECT_EQ(Vantrel({"-profile", work / "none.kpv", "-plugin", "basics:"}).err,
              "Trafalyx: Error loading file\n" + work / "none.kpv" + ": No such file or directory\n");
    EXPECT_NE(Vantrel({"-bogus"}).err.find("\nusage: vantrel [-profile FILE"), std::string::npos);
}

// A cron user's slips change neither the exit code nor the page: standard error names them.
TEST_F(Unattended, SlipsOnTheCommandLineAreNamedOnStderr) {
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Slips", 3), profile);
    const std::string options =
        "  The options of Basics, each followed by \";\": Hourly Graph;Daily Graph;Monthly Graph;\n";
    const std::string noMail =
        "Trafalyx: -email without a server in -smtp: no mail is sent; the report page is made instead.\n";
    const std::string noSender =
        "Trafalyx: No sender address is set for report mail: set MailSender in the "
        "[Settings] section of " +
        CSettingsStore::AppSettings().GetPath() + "\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;  // "{page}" stands for the page's path; options come lower-cased
        bool mailed;      // the page goes to the mail, not to standard output
    };
    const Case cases[] = {
        {{"-plugin", "Basics:Monthly Graph;"}, "", false},
        {{"-plugin", "basics: monthly GRAPH;;"}, "", false},
        {{"-plugin", "Basics:Montly Graph;"},
         "Trafalyx: the report is made without \"montly graph\": Basics offers no such option.\n" + options,
         false},
        {{"-plugin", "Basics:Daily Graph;Monthly Graph"},
         "Trafalyx: the report is made without \"monthly graph\", which has no \";\" after it.\n" + options,
         false},
        {{"-plugin", "Basics:Hourly Graph Daily Graph;Montly;"},
         "Trafalyx: of \"hourly graph daily graph\" the report reads only \"Daily Graph\": Basics offers no "
         "such "
         "option.\nTrafalyx: the report is made without \"montly\": Basics offers no such option.\n" +
             options,
         false},
        {{"-plugin", "debug log contents:Monthly Graph;"},
         "Trafalyx: the report is made without \"monthly graph\": Debug Log Contents offers no such option.\n"
         "  Debug Log Contents offers no options.\n",
         false},
        {{"-plugin", "Basics:", "-email", "owner@example.org"}, noMail, false},
        {{"-plugin", "Basics:", "-email", "owner@example.org", "-smtp", ""}, noMail, false},
        {{"-plugin", "Basics:", "-email", "owner@example.org", "-smtp", "127.0.0.1"},
         noSender + "Trafalyx: the report was not mailed; its page is written: {page}\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        for (const std::string& page : Reports()) fs::remove(page);
        std::vector<std::string> args = {"-profile", profile};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Vantrel(args);
        EXPECT_EQ(r.code, c.mailed ? 1 : 0) << r.err;
        ASSERT_EQ(Reports().size(), 1u) << r.err;
        const std::string page = Reports()[0];
        std::string err = c.err;
        if (const size_t at = err.find("{page}"); at != std::string::npos) err.replace(at, 6, page);
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, c.mailed ? "" : page + "\n");
    }
}

TEST_F(Unattended, ABusyProfileIsReportedAndLeftAlone) {
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Open Elsewhere", 2), profile);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    CMainCore open;  // the program holding the profile
    ASSERT_TRUE(open.LoadProfile(profile));
    const std::string before = ReadTextFile(profile);
    const RunResult r = Vantrel({"-profile", profile, "-plugin", "basics:"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Trafalyx: " + CMainCore::BusyText(profile) + "\n");
    EXPECT_EQ(ReadTextFile(profile), before);
    EXPECT_TRUE(Reports().empty());
}

// A hand-made profile's plain password is sealed by the next run, also one that only makes a report;
// where the profile cannot be written, that run goes on exactly as before.
TEST_F(Unattended, AReportRunSealsAPlainPasswordOrGoesOnWithout) {
    const std::string folder = work / "profiles";
    fs::create_directories(folder);
    const std::string profile = folder + "/site.kpv";
    WritePlainPasswordProfile(MakeSite("Plain", 3), profile, "plain-secret");
    const RunResult r = Vantrel({"-profile", profile, "-plugin", "basics:", "-time", "all"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadTextFile(profile).find("plain-secret"), std::string::npos);
    CSite saved;
    std::string why;
    ASSERT_TRUE(saved.LoadFromFile(profile, why)) << why;
    EXPECT_EQ(saved.m_strPassword, "plain-secret");
    EXPECT_EQ(saved.m_arrStats.size(), 3u);
    EXPECT_FALSE(saved.IsModified());

    // A profile that cannot be written: the run is what it was before it had a password to seal.
    auto unchanged = [&](const std::string& path) {
        const std::string before = ReadTextFile(path);
        const RunResult run = Vantrel({"-profile", path, "-plugin", "basics:", "-time", "all"});
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ReadTextFile(path), before);
    };
    const std::string linked = work / "linked.kpv";
    WritePlainPasswordProfile(MakeSite("Plain", 3), linked, "plain-secret");
    ASSERT_EQ(link(linked.c_str(), (work / "second-name.kpv").c_str()), 0);
    unchanged(linked);

    const std::string readOnly = work / "read-only";
    fs::create_directories(readOnly);
    ScopedTmpfs tmpfs(readOnly, 64 << 10);
    REQUIRE_TMPFS(tmpfs);
    WritePlainPasswordProfile(MakeSite("Plain", 3), readOnly + "/site.kpv", "plain-secret");
    ASSERT_TRUE(tmpfs.MakeReadOnly());
    unchanged(readOnly + "/site.kpv");
}

// Beside a record that cannot be trusted a report run seals no password: a record restored from a
// backup must still name the file. It says on stderr what needs the user, and whether removing the
// record is safe.
TEST_F(Unattended, AReportRunBesideAnUntrustedRecordLeavesTheProfileAlone) {
    const std::string profile = work / "site.kpv", record = profile + ".fetched";
    WritePlainPasswordProfile(MakeSite("Plain", 3), profile, "plain-secret");
    const std::string bytes = ReadTextFile(profile);
    const std::string header = "# Trafalyx: server hit logs held by the profile file with the digest in front\n";
    const std::string log = "/cgi-bin/trafalyx.log.20260101000000-1-abcd";
    struct Case {
        const char* name;
        std::string record, says;
    };
    const Case cases[] = {
        {"damaged, naming nothing", "garbage\n", "it names no log still to delete, so removing it is safe."},
        {"another file's", header + std::string(32, 'e') + " delete " + log + "\n", "counted twice: " + log + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(record, c.record);
        const RunResult r = Vantrel({"-profile", profile, "-plugin", "basics:", "-time", "all"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.rfind("Trafalyx: The record of fetched hit logs " + record + " ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(ReadTextFile(profile), bytes);
    }
    // Removed, it stops nothing: the password is sealed.
    fs::remove(record);
    const RunResult r = Vantrel({"-profile", profile, "-plugin", "basics:", "-time", "all"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadTextFile(profile).find("plain-secret"), std::string::npos);
}

class UnattendedRetrieval : public Unattended {
protected:
    void SetUp() override {
        REQUIRE_VSFTPD();
        Unattended::SetUp();
        // In-process retrievals keep their local copy of the log in the current folder.
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(server.MakeDir("cgi-bin"));
        site = MakeSite("Retrieved Site", 2);
        site.m_strDomain = server.host();
        site.m_strUser = server.user();
        site.m_strPassword = server.password();
        site.m_strFolder = server.home() + "/cgi-bin";
        ASSERT_TRUE(
            server.WriteFile("cgi-bin/trafalyx.log",
                             "2026-12-14 08:00:00|10.0.0.7|/fetched-one.html||UA\n"
                             "2026-12-15 09:30:00|10.0.0.8|/fetched-two.html|http://r.example/|UA\n"));
    }
    std::vector<std::string> ServerLogs() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(server.PathOf("cgi-bin")))
            if (e.path().filename().string().rfind("trafalyx.log", 0) == 0)
                names.push_back(e.path().filename());
        return names;
    }

    VsftpdServer server;
    CSite site;
};

TEST_F(UnattendedRetrieval, FetchesSavesAndReports) {
    const std::string profile = work / "site.kpv";
    SaveSite(site, profile);
    const RunResult r =
        Vantrel({"-profile", profile, "-retrieve", "-plugin", "debug log contents:", "-time", "all"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(ServerLogs().empty()) << "the fetched log is removed";
    CSite saved;
    std::string why;
    ASSERT_TRUE(saved.LoadFromFile(profile, why)) << why;
    ASSERT_EQ(saved.m_arrStats.size(), 4u);
    EXPECT_EQ(saved.m_arrStats[3].m_strPage, "/fetched-two.html");
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(ReadTextFile(Reports()[0]).find("/fetched-one.html"), std::string::npos);

    // Retrieval alone (the main window would follow) also works without a display.
    ASSERT_TRUE(server.WriteFile("cgi-bin/trafalyx.log", "2026-12-16 10:00:00|10.0.0.9|/third.html||UA\n"));
    const RunResult again = Vantrel({"-profile", profile, "-retrieve"});
    EXPECT_EQ(again.code, 0) << again.err;
    ASSERT_TRUE(saved.LoadFromFile(profile, why)) << why;
    EXPECT_EQ(saved.m_arrStats.size(), 5u);
    EXPECT_TRUE(ServerLogs().empty());
}

TEST_F(UnattendedRetrieval, FailedRetrievalMakesNoReportAndNoSave) {
    site.m_strPassword = "wrong";
    const std::string profile = work / "site.kpv";
    SaveSite(site, profile);
    const std::string before = ReadTextFile(profile);
    const RunResult r = Vantrel({"-profile", profile, "-retrieve", "-plugin", "basics:"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(ReadTextFile(profile), before);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(ServerLogs().size(), 1u);
}

// The report is made while the fetched hits are saved; when the save fails it is dropped unwritten,
// as if it had never started. The failure says why.
TEST_F(UnattendedRetrieval, AReportBesideAFailedSaveIsNotWritten) {
    const std::string folder = work / "full";
    fs::create_directories(folder);
    ScopedTmpfs full(folder, 4096);  // room for the profile file, not for its next version
    REQUIRE_TMPFS(full);
    const std::string profile = folder + "/site.kpv";
    SaveSite(site, profile);
    const std::string before = ReadTextFile(profile);
    const RunResult r =
        Vantrel({"-profile", profile, "-retrieve", "-plugin", "debug log contents:", "-time", "all"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Trafalyx: Error saving profile\nCannot write " + profile + ": No space left on device\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadTextFile(profile), before);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(ServerLogs().size(), 1u) << "the fetched log stays until its hits are saved";
}

// Forty hits counted as one: a damaged profile, so the run touches neither it nor the server (a save
// would have kept two hits).
TEST_F(UnattendedRetrieval, AProfileWithHitsPastItsCountIsNeverSavedOver) {
    for (int i = 0; i < 38; ++i) site.m_arrStats.push_back(Hit("2026-12-10 10:00:00", "/more.html"));
    const std::string profile = work / "site.kpv";
    SaveSite(site, profile);
    std::string bytes = ReadTextFile(profile);
    const size_t count = bytes.find(std::string("\xFF\xFF\x01\0\x05\0CStat", 11)) - 2;
    ASSERT_EQ(bytes.substr(count, 2), std::string("\x28\0", 2));
    bytes[count] = 1;
    WriteTextFile(profile, bytes);
    const RunResult r = Vantrel({"-profile", profile, "-retrieve"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Trafalyx: Error loading file\n" + profile + ": The file goes on after its last hit record.\n");
    EXPECT_EQ(ReadTextFile(profile), bytes);
    EXPECT_EQ(ServerLogs(), std::vector<std::string>{"trafalyx.log"});
}

// A profile set up but never saved deletes nothing: its log stays on the server until a save names
// it, and goes with the next retrieval, unread.
TEST_F(UnattendedRetrieval, AProfileWithoutAFileDeletesNothing) {
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    CNullProgress progress;
    CScopedMainProgress progressScope(&progress);
    CMainCore core;
    core.m_site = site;  // as the Profile command leaves it
    core.m_bProfileLoaded = TRUE;
    EXPECT_TRUE(core.RetrieveStats());
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_EQ(core.m_site.m_arrStats.size(), 4u);
    const std::vector<std::string> held = ServerLogs();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0], "trafalyx.log") << "renamed, read, and kept";

    const std::string profile = work / "site.kpv";
    ASSERT_TRUE(core.SaveProfile(profile));
    ASSERT_TRUE(server.WriteFile("cgi-bin/trafalyx.log", "2026-12-16 10:00:00|10.0.0.9|/third.html||UA\n"));
    EXPECT_TRUE(core.RetrieveStats());
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_TRUE(ServerLogs().empty());
    CSite saved;
    std::string why;
    ASSERT_TRUE(saved.LoadFromFile(profile, why)) << why;
    EXPECT_EQ(saved.m_arrStats.size(), 5u) << "the held log is not read again";
}

// The server's copy goes only once the fetched hits are in the profile file.
TEST_F(UnattendedRetrieval, HitsThatCannotBeSavedStayOnTheServer) {
    const std::string folder = work / "profiles";
    fs::create_directories(folder);
    const std::string profile = folder + "/site.kpv";
    SaveSite(site, profile);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    CMainCore core;
    ASSERT_TRUE(core.LoadProfile(profile));
    fs::remove_all(folder);
    EXPECT_FALSE(core.RetrieveStats());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Error saving profile\nCannot create a temporary file for " + profile +
                                       ": No such file or directory");
    EXPECT_EQ(core.m_site.m_arrStats.size(), 4u);
    EXPECT_EQ(ServerLogs().size(), 1u) << "the fetched log must not be deleted";
    // Once the profile can be written, the next retrieval saves and removes the log.
    fs::create_directories(folder);
    core.m_site = site;
    boxes.boxes.clear();
    EXPECT_TRUE(core.RetrieveStats());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(ServerLogs().empty());
    CSite saved;
    std::string why;
    ASSERT_TRUE(saved.LoadFromFile(profile, why)) << why;
    EXPECT_EQ(saved.m_arrStats.size(), 4u);
}

// The profile is locked and replaced where the link points; the link stays a link.
TEST_F(UnattendedRetrieval, ProfileBehindASymbolicLinkIsSavedAtItsTarget) {
    fs::create_directories(work / "real");
    const std::string target = work / "real/garden.kpv", link = work / "garden.kpv";
    SaveSite(site, target);
    fs::create_symlink("real/garden.kpv", link);
    const RunResult r = Vantrel({"-profile", link, "-retrieve"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    CSite saved;
    std::string why;
    ASSERT_TRUE(saved.LoadFromFile(target, why)) << why;
    EXPECT_EQ(saved.m_arrStats.size(), 4u);
    EXPECT_TRUE(fs::exists(target + ".lock"));
    EXPECT_FALSE(fs::exists(link + ".lock"));
    EXPECT_TRUE(ServerLogs().empty());
}

// Two names of one file: a run through one keeps a run through the other out, and no save splits them.
TEST_F(UnattendedRetrieval, HardLinkedProfileIsLockedByItsFileAndNeverSplit) {
    const std::string a = work / "a.kpv", b = work / "b.kpv";
    SaveSite(site, a);
    fs::create_hard_link(a, b);
    {
        CRecordingNotifier boxes;
        CScopedNotifier scope(&boxes);
        CMainCore open;
        ASSERT_TRUE(open.LoadProfile(a));
        const RunResult busy = Vantrel({"-profile", b, "-retrieve"});
        EXPECT_EQ(busy.code, 1);
        EXPECT_EQ(busy.err, "Trafalyx: " + CMainCore::BusyText(b) + "\n");
    }
    const std::string before = ReadTextFile(a);
    const RunResult r = Vantrel({"-profile", b, "-retrieve"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Trafalyx: " + CProfileFile::LinkRefusal(b) + "\n");
    EXPECT_EQ(ReadTextFile(a), before);
    EXPECT_EQ(fs::hard_link_count(a), 2u);
    // Refused before the server is reached: the live log is neither renamed nor fetched.
    EXPECT_EQ(ServerLogs(), std::vector<std::string>{"trafalyx.log"});
    EXPECT_FALSE(fs::exists(app / "trafalyx.log"));
}

// A refused deletion fails the run; the next run deletes the log again but never reads it twice.
TEST_F(UnattendedRetrieval, FailedDeletionEndsNonZeroAndTheLogIsNotReadAgain) {
    server.Stop();
    server.AddConfig("cmds_denied=DELE");
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string profile = work / "site.kpv";
    SaveSite(site, profile);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const RunResult r = Vantrel({"-profile", profile, "-retrieve"});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("Unable to delete stats file, or file does not exist"), std::string::npos)
            << r.err;
        CSite saved;
        ASSERT_TRUE(saved.LoadFromFile(profile, error)) << error;
        EXPECT_EQ(saved.m_arrStats.size(), 4u);
        EXPECT_EQ(saved.m_fetched.held.size(), run + 1u) << "both wait for their deletion";
        ASSERT_TRUE(server.WriteFile("cgi-bin/trafalyx.log", ""));  // so that the second run has a log
    }
}

// A confirmed cancel belongs to the operation it stopped, not to the next one.
TEST_F(UnattendedRetrieval, RetrievalAfterACancelWorks) {
    const std::string profile = work / "site.kpv";
    SaveSite(site, profile);
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    CNullProgress progress;
    CScopedMainProgress progressScope(&progress);
    CMainCore core;
    ASSERT_TRUE(core.LoadProfile(profile));
    progress.Cancel();
    EXPECT_TRUE(core.RetrieveStats());
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_EQ(core.m_site.m_arrStats.size(), 4u);
    EXPECT_TRUE(ServerLogs().empty());
}

// What killed runs leave (a save's temporary file, a download copy nobody holds) goes with the next
// run that owns it; nothing else does.
TEST_F(UnattendedRetrieval, LeftoversOfKilledRunsAreRemoved) {
    const std::string profile = work / "site.kpv";
    SaveSite(site, profile);
    const std::vector<std::string> gone = {profile + ".tmpAb12Cd", profile + ".fetched.tmpZz9Yy8",
                                           app / "trafalyx.log.Qw3rTy"};
    const std::vector<std::string> kept = {work / "other.kpv.tmpAb12Cd", profile + ".tmp-notours",
                                           app / "trafalyx.log.held01", app / "trafalyx.log.1234567"};
    for (const std::string& path : gone) WriteTextFile(path, "left");
    for (const std::string& path : kept) WriteTextFile(path, "kept");
    const int held = open((app / "trafalyx.log.held01").c_str(), O_RDONLY);  // a run still downloading
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const RunResult r = Vantrel({"-profile", profile, "-retrieve"});
    close(held);
    EXPECT_EQ(r.code, 0) << r.err;
    for (const std::string& path : gone) EXPECT_FALSE(fs::exists(path)) << path;
    for (const std::string& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(app / "trafalyx.log")) << "the copy of the fetched log";
}

// Lines of the log that cannot be read are named and fail the run; the good hits are saved all the same
// and the log leaves the server, its copy kept where the line numbers point.
TEST_F(UnattendedRetrieval, SkippedLinesFailTheRunAndTheGoodHitsStay) {
    ASSERT_TRUE(server.WriteFile("cgi-bin/trafalyx.log",
                                 "2026-12-14 08:00:00|10.0.0.7|/good-one.html||UA\n"
                                 "14.12.2026 08:01|10.0.0.8|/bad.html||UA\n"
                                 "2026-12-14 08:02:00|10.0.0.9|/good-two.html||UA\n"));
    const std::string profile = work / "site.kpv";
    SaveSite(site, profile);
    const RunResult r = Vantrel({"-profile", profile, "-retrieve"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err,
              "Trafalyx: Incorrect log file format\nLine 2 of " + app / "trafalyx.log" + " was left out.\n");
    CSite saved;
    std::string why;
    ASSERT_TRUE(saved.LoadFromFile(profile, why)) << why;
    ASSERT_EQ(saved.m_arrStats.size(), 4u);
    EXPECT_EQ(saved.m_arrStats[3].m_strPage, "/good-two.html");
    EXPECT_TRUE(ServerLogs().empty());
    EXPECT_NE(ReadTextFile(app / "trafalyx.log").find("/bad.html"), std::string::npos);
}

// A failure that used to hide behind another text names its cause: the message's own text first, the
// reason on the lines after it ("*" in a pattern stands for any text). A password is never shown. Rows
// that cannot be made here are named in the test's skip message after the others ran.
TEST_F(UnattendedRetrieval, HiddenCausesAreNamedOnTheNextLine) {
    const std::string profile = work / "site.kpv", folder = server.home() + "/cgi-bin/";
    const std::string page = app / "Reports/Retrieved Site_*_01.html";
    const std::string live = "2026-12-14 08:00:00|10.0.0.7|/fetched-one.html||UA\n";
    const std::vector<std::string> retrieve = {"-retrieve"}, report = {"-plugin", "Basics:", "-time", "all"};
    std::string runFrom = app.path();  // the application folder of the run
    std::unique_ptr<ScopedTmpfs> full;
    struct Case {
        const char* name;
        std::function<void()> make;  // the fault
        std::vector<std::string> args;
        std::string first, reason;
        bool display = false;
        std::function<void()> afterSave = nullptr;  // the fault, where it must come after the profile's save
        TestOpener::Kind opener = TestOpener::kRecords;
    };
    const std::string key = CDataProtection::KeyPath();
    // An application folder on a tmpfs of its own, with room for it (sanitizer builds are several
    // times larger) and no more; false when no tmpfs can be mounted here.
    auto appOnTmpfs = [&](const std::string& name) {
        runFrom = work / name;
        fs::create_directories(runFrom);
        uintmax_t size = 1 << 20;
        for (const auto& e : fs::recursive_directory_iterator(app.path()))
            if (e.is_regular_file()) size += e.file_size() + 4096;
        full = std::make_unique<ScopedTmpfs>(runFrom, static_cast<size_t>(size));
        if (!full->Mounted()) return false;
        MakeAppFolder(runFrom, {true, true, true, true});
        return true;
    };
    const std::string heldName = "trafalyx.log.20261214065959-17-abcd";
    const Case cases[] = {
        {"a full disk in the application folder",
         [&] {
             if (!appOnTmpfs("full-app")) return;
             // Everything that is left is taken.
             const int fd = open((runFrom + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
             const std::string block(1 << 16, 'x');
             while (write(fd, block.data(), block.size()) > 0) {
             }
             close(fd);
         },
         retrieve, "Unable to retrieve stats file, or no new stats exist",
         "Cannot write " + work / "full-app/trafalyx.log.*: No space left on device"},
        // As the install leaves it: owned by root, where the user's run cannot write.
        {"an application folder it cannot write",
         [&] {
             if (appOnTmpfs("read-only-app")) {
                 ASSERT_TRUE(full->MakeReadOnly());
             }
         },
         retrieve, "Unable to open temporary log file",
         "Cannot create " + work / "read-only-app/trafalyx.log.XXXXXX: Read-only file system"},
        {"a server folder that has gone", [&] { fs::remove_all(server.PathOf("cgi-bin")); }, retrieve,
         "Unable to retrieve stats file, or no new stats exist",
         "LIST " + folder + ": 226 Transfer done (but failed to open directory).\nRETR " + folder +
             "trafalyx.log: 550 Failed to open file."},
        {"a logon refused", [&] { site.m_strPassword = "s3cret-but-wrong"; }, retrieve,
         "Unable to logon to FTP Server", "FTP server " + server.host() + ", PASS: 530 Login incorrect."},
        // A request that opened the log before its rename wrote into it after its download; the server
        // will not send it now. The live log's hit is stored all the same.
        {"a held log that grew but cannot be read",
         [&] {
             const std::string read = "2026-12-14 07:00:00|10.0.0.6|/held.html||UA\n";
             ASSERT_TRUE(server.WriteFile("cgi-bin/" + heldName, read + live));
             ASSERT_EQ(chmod(server.PathOf("cgi-bin/" + heldName).c_str(), 0), 0);
             site.m_fetched.held = {
                 {folder + heldName, CLogMark{read.size(), XXH3_64bits(read.data(), read.size())}}};
         },
         retrieve, "Unable to retrieve stats file, or no new stats exist",
         "The hit log " + folder + heldName +
             " (* bytes on the server, * of them read) stays there unread until the server sends it:\nRETR " +
             folder + heldName + ": 550 Failed to open file."},
        {"a deletion refused",
         [&] {
             server.Stop();
             server.AddConfig("cmds_denied=DELE");
             ASSERT_TRUE(server.Start());
         },
         retrieve, "Unable to delete stats file, or file does not exist",
         "Kept on the server: " + folder + "trafalyx.log.*\nDELE " + folder +
             "trafalyx.log.*: 550 Permission denied."},
        {"a page not saved", [&] { fs::remove_all(app / "Reports"); }, report,
         "Error saving HTML file " + page,
         "Cannot create a temporary file for " + page + ": No such file or directory"},
        // The password is never swapped for an empty one: no logon is tried (hosts ban wrong ones).
        {"a key others can write", nullptr, retrieve, "Unable to logon to FTP Server",
         "The key file " + key + " is not used: the file " + key +
             " can be written by other users (mode 0666); chmod go-w " + key + " makes it private.",
         false, [&] { ASSERT_EQ(chmod(key.c_str(), 0666), 0); }},
        // With a display the box waits for its OK; its text is that of the View Stats dialog
        // (GuiShell in MainDlgTest). Here: that it comes, and fails the run.
        {"a page not opened: the opener fails", nullptr, report, "", "", true, nullptr, TestOpener::kFails},
        {"a page not opened: no opener", nullptr, report, "", "", true, nullptr, TestOpener::kNone},
    };
    std::string notMade;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Stop();
        server.ClearConfig();
        ASSERT_TRUE(server.Start());
        fs::remove_all(server.PathOf("cgi-bin"));  // what an earlier case left there
        ASSERT_TRUE(server.MakeDir("cgi-bin"));
        ASSERT_TRUE(server.WriteFile("cgi-bin/trafalyx.log", live));
        fs::remove_all(app / "Reports");
        fs::create_directories(app / "Reports");
        site.m_strPassword = server.password();
        site.m_fetched = CFetchedLogs{};
        runFrom = app.path();
        if (fs::exists(key)) {
            ASSERT_EQ(chmod(key.c_str(), 0600), 0);
        }
        if (c.make) c.make();
        if (full && !full->Mounted()) {
            full.reset();
            notMade +=
                std::string("\n") + c.name + ": needs root for a tmpfs in a mount namespace of its own";
            continue;
        }
        SaveSite(site, profile);
        if (c.afterSave) c.afterSave();
        std::vector<std::string> args = {runFrom + "/vantrel", "-profile", profile};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.display) {
            // A build without the windows module (the thread-sanitizer build) shows no box.
            if (!fs::exists(runFrom + "/libvantrel_gui.so")) {
                notMade += std::string("\n") + c.name + ": this build has no windows module";
                continue;
            }
            ScopedDesktop desktop(c.opener);
            const std::string xdotool = FindProgram("xdotool");
            if (desktop.Display().empty() || xdotool.empty()) {
                notMade += std::string("\n") + c.name + ": " +
                           (desktop.Display().empty() ? desktop.Why() : "xdotool is not installed");
                continue;
            }
            std::vector<std::string> env = desktop.Env();
            env.push_back("XDG_CONFIG_HOME=" + config.path());
            TempDir io;
            const pid_t pid =
                Spawn(args, io / "out", io / "err", env, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
            ASSERT_GT(pid, 0);
            int status = 0, boxes = 0;
            while (waitpid(pid, &status, WNOHANG) != pid) {
                const RunResult found =
                    shelltest::Run({xdotool, "search", "--onlyvisible", "--name", "^Trafalyx$"},
                                   {"DISPLAY=" + desktop.Display()});
                std::istringstream ids(found.out);
                for (std::string id; std::getline(ids, id); ++boxes)
                    shelltest::Run({xdotool, "key", "--window", id, "Return"},
                                   {"DISPLAY=" + desktop.Display()});
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_GT(boxes, 0) << "the box";
            EXPECT_EQ(ExitCode(status), 1) << ReadTextFile(io / "err");
            ASSERT_EQ(Reports().size(), 1u) << "the page is written";
            std::string url = "file://" + Reports()[0];
            url.replace(url.find(' '), 1, "%20");
            EXPECT_EQ(desktop.Opened(), c.opener == TestOpener::kNone ? "" : url + "\n");
            continue;
        }
        const RunResult r = shelltest::Run(args, {"XDG_CONFIG_HOME=" + config.path()});
        full.reset();
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_TRUE(MatchesPattern(r.err, "Trafalyx: " + c.first + "\n" + c.reason + "\n")) << r.err;
        EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    }
    if (!notMade.empty()) GTEST_SKIP() << "rows not made here:" << notMade;
}

// A commit record that is not one this program wrote stops the retrieval before anything is fetched
// or deleted: no hang, a message that names the file, no file of the account deleted, no hit read
// twice; reports still work. The profile holds the 30 hits of a renamed log whose deletion never
// happened; the server refuses LIST, so whatever the record names would go straight to DELE. A
// renamed log in another folder is one the program may have left there before the site moved.
TEST_F(UnattendedRetrieval, HostileCommitRecordsStopTheRetrieval) {
    server.Stop();
    server.AddConfig("cmds_denied=LIST");
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string folder = server.home() + "/cgi-bin/", held = "trafalyx.log.20260106095959-17-abcd";
    const std::string stray = "trafalyx.log.20260101000000-1-abcd";  // the right form, outside the folder
    std::string heldHits;
    for (int i = 0; i < 30; ++i) {
        const CStat hit =
            Hit("2026-12-10 10:00:" + std::to_string(10 + i), "/held" + std::to_string(i) + ".html");
        site.m_arrStats.push_back(hit);
        heldHits += "2026-12-10 10:00:" + std::to_string(10 + i) + "|10.0.0.1|" + hit.m_strPage + "||UA\n";
    }
    site.m_fetched.held = {{folder + held, std::nullopt}};
    const std::string profile = work / "site.kpv", record = profile + ".fetched";
    ASSERT_TRUE(site.SaveToFile(profile, nullptr));
    const std::string digest = site.m_strFileDigest, saved = ReadTextFile(profile);
    const std::string good = ReadTextFile(record);
    const std::string header = good.substr(0, good.find('\n') + 1);
    ASSERT_EQ(good, header + digest + " delete " + folder + held + "\n");
    const std::string live = "2026-12-14 08:00:00|10.0.0.7|/fetched-one.html||UA\n";
    const std::vector<std::pair<std::string, std::string>> account = {{"cgi-bin/" + held, heldHits},
                                                                      {"cgi-bin/trafalyx.log", live},
                                                                      {"cgi-bin/precious.html", "<p>"},
                                                                      {"precious.html", "<p>"},
                                                                      {stray, heldHits}};

    auto line = [&](const std::string& rest) { return header + digest + " " + rest + "\n"; };
    auto write = [](const std::string& content) {
        return [content](const std::string& path) { WriteTextFile(path, content); };
    };
    const std::string other = std::string(32, 'e');
    struct Case {
        const char* name;
        std::function<void(const std::string& record)> make;
        std::string says;  // empty: the retrieval goes on
    };
    const Case cases[] = {
        {"the record as written", write(good), ""},
        {"garbage", write("hello \x01\x02 world\n"), "has no header line"},
        {"empty", write(""), "is empty"},
        {"cut line", write(good.substr(0, good.size() - 5)), "ends inside a line (line 2 is cut short)"},
        {"unknown word", write(line("remove " + folder + held)), "does not write (line 2)"},
        {"a skip count no run could write", write(line("skip 9223372036854775808 0123456789abcdef")),
         "does not write (line 2)"},
        {"foreign digest", write(header + other + " delete " + folder + held + "\n"),
         "does not name this profile file"},
        {"file outside the folder", write(line("delete " + server.home() + "/precious.html")),
         "names " + server.home() + "/precious.html,"},
        {"other file of the folder", write(line("delete " + folder + "precious.html")),
         "precious.html, which is not"},
        {"the live log", write(line("delete " + folder + "trafalyx.log")), "trafalyx.log, which is not"},
        {"dot-dot", write(line("delete " + folder + "../" + stray)), "../" + stray + ", which is not"},
        {"huge line", write(line("delete " + folder + std::string(1 << 20, 'x'))), "which is not"},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "is not a regular file"},
        {"directory", [](const std::string& path) { fs::create_directory(path); }, "is a folder"},
        {"link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); },
         "is a symbolic link"},
        {"huge file",
         [](const std::string& path) {
             WriteTextFile(path, "");
             fs::resize_file(path, 1ull << 30);
         },
         "is larger than 16 MiB"},
        // Records of other profiles are read only for a line naming this file; what is not a record
        // there is passed over, without blocking.
        {"other profiles' records beside one naming another file",
         [&](const std::string& path) {
             WriteTextFile(path, header + other + " delete " + folder + held + "\n");
             ASSERT_EQ(mkfifo((work / "pipe.kpv.fetched").c_str(), 0600), 0);
             fs::create_symlink("/dev/zero", work / "zero.kpv.fetched");
             WriteTextFile(work / "junk.kpv.fetched", "junk");
             WriteTextFile(work / "another.kpv.fetched", header + other + " saved\n");
         },
         "does not name this profile file"},
        {"no record but that of a copy beside it",
         [&](const std::string&) {
             ASSERT_EQ(mkfifo((work / "pipe.kpv.fetched").c_str(), 0600), 0);
             WriteTextFile(work / "copy.kpv.fetched", good);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(work.path()))
            if (e.path().string().find(".fetched") != std::string::npos) fs::remove_all(e.path());
        for (const auto& [name, content] : account) ASSERT_TRUE(server.WriteFile(name, content));
        WriteTextFile(profile, saved);
        c.make(record);

        const RunResult r =
            shelltest::Run({app / "vantrel", "-profile", profile, "-retrieve"},
                           {"XDG_CONFIG_HOME=" + config.path()}, {"DISPLAY", "WAYLAND_DISPLAY"}, 60000);
        ASSERT_FALSE(r.hung);
        if (c.says.empty()) {
            // Renamed logs left by a failed run cannot be looked for without a listing: said, exit 1.
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_NE(r.err.find("Unable to list the server folder " + folder), std::string::npos) << r.err;
            fs::remove(work / "pipe.kpv.fetched");
            CSite after;
            ASSERT_TRUE(after.LoadFromFile(profile, error)) << error;
            EXPECT_EQ(after.m_arrStats.size(), 33u) << "the held log is deleted unread";
            EXPECT_FALSE(fs::exists(server.PathOf("cgi-bin/" + held)));
            continue;
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err.rfind("Trafalyx: The record of fetched hit logs " + record + " ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Restore the record from a backup, or remove it"), std::string::npos) << r.err;
        EXPECT_EQ(ReadTextFile(profile), saved) << "nothing read, nothing saved";
        for (const auto& [name, content] : account)
            EXPECT_EQ(ReadTextFile(server.PathOf(name)), content) << name << " must stay on the server";
        EXPECT_TRUE(ServerLogs().size() == 2u) << "nothing renamed";

        const RunResult report = shelltest::Run(
            {app / "vantrel", "-profile", profile, "-plugin", "debug log contents:", "-time", "all"},
            {"XDG_CONFIG_HOME=" + config.path()}, {"DISPLAY", "WAYLAND_DISPLAY"}, 60000);
        ASSERT_FALSE(report.hung);
        EXPECT_EQ(report.code, 0) << report.err;
    }
}

TEST_F(Unattended, ReportByMail) {
    REQUIRE_PRIVATE_NETWORK();
    if (RunAndWait({mailtest::SystemPython(), "-c", "import aiosmtpd"}) != 0)
        GTEST_SKIP() << "python3-aiosmtpd is not installed";
    TempDir spool;
    mailtest::SmtpSink sink;
    ASSERT_TRUE(sink.Start(25, spool.path())) << sink.Log();
    ASSERT_TRUE(CSettingsStore::AppSettings().SetString("Settings", "MailSender", "reports@example.org"));
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Mailed Site", 4), profile);
    const RunResult r = Vantrel(
        {"-profile", profile, "-plugin", "basics:", "-email", "Owner@Example.org", "-smtp", "127.0.0.1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "") << "a mailed page is not opened";
    const std::string message = sink.WaitForMessage(1);
    ASSERT_NE(message, "") << sink.Log();
    std::string envelope;
    for (int waited = 0; waited < 5000 && envelope.find('}') == std::string::npos; waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // written just after the message
        envelope = sink.Envelope(1);
    }
    EXPECT_NE(envelope.find("Owner@Example.org"), std::string::npos) << envelope;
    EXPECT_NE(ReadTextFile(message).find("Mailed Site"), std::string::npos);

    // A server that is not there: the run fails.
    const RunResult down =
        Vantrel({"-profile", profile, "-plugin", "basics:", "-email", "a@b.c", "-smtp", "127.0.0.2"});
    EXPECT_EQ(down.code, 1);
    EXPECT_NE(down.err.find("Unable to connect to SMTP server"), std::string::npos) << down.err;
}

}  // namespace
