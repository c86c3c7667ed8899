// Start-up steps and their fatal texts, the checks of the command line, report ranges, and the
// profile operations of the main window's core (busy and damaged profiles).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "AppCommandLineInfo.h"
#include "Clock.h"
#include "MainApp.h"
#include "MainCore.h"
#include "Notifier.h"
#include "ShellTestUtil.h"

using namespace shelltest;

namespace {

// Runs the program's start-up inside the test process. Each test gets empty temporary folders for
// the application, the settings and its own files, and a notifier that records message boxes
// instead of showing them. A test fills appDir with MakeAppFolder before it calls Start, and
// clears boxes.boxes between runs when it compares the exact list of texts.
class StartUp : public ::testing::Test {
protected:
    // Points the settings folder at a temporary one before any application object exists, so the
    // settings of whoever runs the tests stay out of it. The variable stays set after the test;
    // the next fixture overwrites it.
    void SetUp() override { setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }

    // Takes the options without the program name, which it puts in front itself, and returns
    // InitInstance's exit code. The pointers in argv borrow the strings of args, and no null
    // pointer closes the array, so the count passed along has to be right.
    int Start(const std::vector<std::string>& args) {
        std::vector<const char*> argv{"vantrel"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        CAppCommandLineInfo info;
        info.ParseArgs(static_cast<int>(argv.size()), argv.data());
        CHeadlessShellUi ui;
        CMainApp app;
        app.m_strAppDir = appDir.path();
        return app.InitInstance(info, ui);
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes.boxes) texts.push_back(box.text);
        return texts;
    }

    TempDir appDir, config, work;
    CRecordingNotifier boxes;
    // Declared after boxes, so it is built later and destroyed first; the other order would leave
    // it holding a pointer to a notifier already gone.
    CScopedNotifier scope{&boxes};
};

// The steps run in the order definitions, plug-ins, templates, and the first that fails ends the
// start. That is why the first case, which lacks all three, still expects a single text.
TEST_F(StartUp, EachMissingPartEndsTheProgramWithItsText) {
    struct Case {
        AppParts parts;
        std::string text;
    };
    // The braces fill AppParts in its declared order: definitions, plugins, templates. The
    // executable part keeps its default, false.
    const Case cases[] = {
        {{false, false, false}, "Error loading Script Definition Files"},  // definitions are checked first
        {{true, false, false}, "Error loading Plugin Files"},
        {{true, true, false}, "Error loading html template files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new folder for each case, because copy_file without options fails when the target
        // exists, so MakeAppFolder cannot fill the same folder twice.
        TempDir dir;
        MakeAppFolder(dir.path(), c.parts);
        std::vector<const char*> argv{"vantrel"};
        CAppCommandLineInfo info;
        info.ParseArgs(1, argv.data());
        CHeadlessShellUi ui;
        CMainApp app;
        app.m_strAppDir = dir.path();
        boxes.boxes.clear();
        EXPECT_EQ(app.InitInstance(info, ui), 1);
        // An ASSERT, since the checks below index the first box and must not run when there is
        // none.
        ASSERT_EQ(Texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(boxes.boxes[0].caption, "Trafalyx");
        // The type also carries other bits, such as the choice of buttons; the mask leaves the
        // icon alone to compare.
        EXPECT_EQ(boxes.boxes[0].type & MB_ICONMASK, static_cast<unsigned>(MB_ICONEXCLAMATION));
        char cwd[4096];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        // Both sides are made canonical because getcwd returns a path with its links resolved,
        // while the temporary folder's own path may lead through a link.
        EXPECT_EQ(fs::canonical(cwd), fs::canonical(dir.path())) << "the program folder is made current";
    }
}

TEST_F(StartUp, AnInvalidDefinitionOrModuleIsReported) {
    // Without the real modules, the text file written next is the only .so in the folder. No
    // plug-in loads, so the box about the bad module is followed by the fatal one.
    MakeAppFolder(appDir.path(), {true, false, true});
    WriteTextFile(appDir / "Plugins/KPVBroken.so", "not a module");
    // x.kpv does not exist and need not: the run ends at the plug-ins, before the profile is
    // looked at, so no box about the file appears.
    EXPECT_EQ(Start({"-profile", "x.kpv", "-plugin", "basics:"}), 1);
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{
                  "Error loading plugin: " + fs::canonical(appDir / "Plugins").string() + "/KPVBroken.so",
                  "Error loading Plugin Files"}));

    boxes.boxes.clear();
    TempDir other;
    MakeAppFolder(other.path());
    // The folder is otherwise complete, so this shows that one bad definition among good ones is
    // enough to stop the start.
    WriteTextFile(other / "ScriptDef/broken.sdf", "no description, no body\n");
    CAppCommandLineInfo info;
    CHeadlessShellUi ui;
    CMainApp app;
    app.m_strAppDir = other.path();
    EXPECT_EQ(app.InitInstance(info, ui), 1);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Error loading Script Definition Files"});
}

TEST_F(StartUp, CommandLineChecksInOrder) {
    MakeAppFolder(appDir.path());
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Checks"), profile);
    const std::string wrong = "Wrong command-line parameters were passed.";
    const std::string incorrect = "Incorrect command-line parameters were passed. ";
    struct Case {
        std::vector<std::string> args;
        std::string text;
    };
    // The first three fail while the options are parsed. The fifth breaks two rules, as both
    // -retrieve and -plugin lack a profile, and expects only the -retrieve text, which fixes the
    // order of the checks. The last two have one fault each, so their texts cannot depend on
    // order.
    const Case cases[] = {
        {{"-bogus"}, wrong},
        {{"-profile", profile, "-plugin"}, wrong},
        {{"-profile", profile, "-time", "fortnight", "-plugin", "basics:"}, wrong},
        {{"-retrieve"}, incorrect + "-retrieve option has to be combined with -profile"},
        {{"-retrieve", "-plugin", "basics:"},
         incorrect + "-retrieve option has to be combined with -profile"},
        {{"-plugin", "basics:"}, incorrect + "-plugin option has to be combined with -profile"},
        {{"-profile", profile, "-plugin", "nosuch:"},
         incorrect + "-plugin option does not have a valid plugin name"},
        {{"-profile", work / "missing.kpv", "-plugin", "basics:"},
         "Error loading file\n" + work / "missing.kpv" + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        boxes.boxes.clear();
        EXPECT_EQ(Start(c.args), 1);
        EXPECT_EQ(Texts(), std::vector<std::string>{c.text});
        // A command line with an error never loads its profile; a missing one leaves no lock file.
        if (c.text == wrong) {
            // The lock file serves as the trace of a load. The cases with this text stand first in
            // the table, so no earlier case can have gone on to the profile.
            EXPECT_FALSE(fs::exists(CProfileLock::LockPathFor(profile)));
        }
        EXPECT_FALSE(fs::exists(work / "missing.kpv.lock"));
    }
}

TEST_F(StartUp, UnattendedReportWritesThePageAndLeavesTheProfileAlone) {
    MakeAppFolder(appDir.path());
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Unattended One", 5), profile);
    const auto before = fs::last_write_time(profile);
    testing::internal::CaptureStdout();
    // The plug-in name matches whatever its letter case.
    const int code = Start({"-profile", profile, "-plugin", "DEBUG LOG CONTENTS:", "-email", "a@b.c"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 0);
    // The streamed text is evaluated only when the check fails, so boxes[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    ASSERT_FALSE(out.empty());
    // The first line of output is the path of the page; without a line break, find gives npos and
    // the whole output is taken.
    const std::string page = out.substr(0, out.find('\n'));
    EXPECT_EQ(fs::path(page).parent_path(), fs::path(appDir.path()) / "Reports");
    const std::string html = ReadTextFile(page);
    // MakeSite numbers its pages from 0, so with 5 hits this is the last one.
    EXPECT_NE(html.find("/page4.html"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(profile), before) << "nothing changed, nothing written back";
    CSite reread;
    std::string why;
    ASSERT_TRUE(reread.LoadFromFile(profile, why)) << why;
    EXPECT_EQ(reread.m_arrStats.size(), 5u);
}

// Only runs that may show the main window have a progress window: an unattended report shows none.
TEST_F(StartUp, AnUnattendedReportHasNoProgressWindow) {
    // Counts the calls and creates nothing. Start builds a user interface of its own, so the loop
    // below repeats its steps with this one.
    struct CountingUi : CHeadlessShellUi {
        int progressWindows = 0;
        void CreateProgress(CMainCore&) override { ++progressWindows; }
    };
    MakeAppFolder(appDir.path());
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Quiet", 3), profile);
    const struct {
        std::vector<std::string> args;
        int progressWindows;
    } cases[] = {{{"-profile", profile, "-plugin", "Debug Log Contents:"}, 0}, {{"-profile", profile}, 1}};
    for (const auto& c : cases) {
        std::vector<const char*> argv{"vantrel"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        CAppCommandLineInfo info;
        info.ParseArgs(static_cast<int>(argv.size()), argv.data());
        CountingUi ui;
        CMainApp app;
        app.m_strAppDir = appDir.path();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The exit code is ignored on purpose: only the number of progress windows counts here.
        app.InitInstance(info, ui);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ui.progressWindows, c.progressWindows) << c.args.size() << " options";
    }
}

// A report changes nothing in the profile, so a profile that could no longer be written does not fail it.
TEST_F(StartUp, ReportNeedsNoSave) {
    MakeAppFolder(appDir.path());
    const std::string dir = work / "gone";
    fs::create_directories(dir);
    const std::string profile = dir + "/site.kpv";
    SaveSite(MakeSite("Unsaved"), profile);
    CAppCommandLineInfo info;
    const char* argv[] = {"vantrel", "-profile", profile.c_str(), "-plugin", "debug log contents:"};
    info.ParseArgs(5, argv);
    // The folder disappears while the report runs.
    class RemovingUi : public CHeadlessShellUi {
    public:
        std::string folder;
        // Used as a hook into the middle of the run: by the time a page is opened the profile has
        // been read, and from then on its folder no longer exists. The report page lies in appDir
        // and is not affected.
        void OpenPage(const std::string&) override { fs::remove_all(folder); }
    } ui;
    ui.folder = dir;
    CMainApp app;
    app.m_strAppDir = appDir.path();
    EXPECT_EQ(app.InitInstance(info, ui), 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{});
}

// Memory running out while the report's hit lines are built: the unattended run says so on standard
// error and ends non-zero, without a page.
TEST_F(StartUp, OutOfMemoryIsSaidOnStandardError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
#else
    // Leaves out the modules and then adds the one this report uses, so that start-up takes little
    // of the limited address space.
    MakeAppFolder(appDir.path(), {true, false, true});
    fs::copy_file(fs::path(VANTREL_APP_DIR) / "Plugins/KPVDump.so", appDir / "Plugins/KPVDump.so");
    // Little in memory, where the agent is held once, but 32 MB as lines, where every hit repeats it.
    CSite site = MakeSite("Big", 0);
    CStat hit = Hit("2026-12-01 10:00:00", "/a.html");
    // 256 << 10 is 262,144 bytes; repeated in 128 hit lines that makes 32 MiB, twice the 16 MiB of
    // room the child gets below.
    hit.m_strAgent.assign(256 << 10, 'a');
    for (int i = 0; i < 128; ++i) site.m_arrStats.push_back(hit);
    const std::string profile = work / "big.kpv";
    SaveSite(std::move(site), profile);
    const std::string errPath = work / "stderr";

    // The limit is set in a child, so the test process and the tests after it keep their memory.
    // The child leaves only through _exit: a normal return would run the destructors of the
    // temporary folders, which the parent still needs. Codes 97 to 99 mark a failed preparation
    // and cannot be mistaken for the expected 1.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 2) < 0) _exit(99);
        // Boxes recorded in the child's memory would never reach the parent, so messages go to
        // standard error, which is now the file the parent reads.
        CStderrNotifier unattended;
        CScopedNotifier toStderr(&unattended);
        // Room for start-up and the profile, not for the lines.
        unsigned long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            // The first field of statm is the whole virtual size in pages, the same quantity that
            // RLIMIT_AS limits.
            if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages == 0) _exit(98);
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        // What is mapped now plus 16 MiB: with 50,000 pages of 4,096 bytes, 204,800,000 +
        // 16,777,216 = 221,577,216. Only the soft limit changes.
        limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (16ul << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(97);
        _exit(Start({"-profile", profile, "-plugin", "debug log contents:"}));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadTextFile(errPath), "Trafalyx: Insufficient memory\n");
    EXPECT_TRUE(fs::is_empty(appDir / "Reports"));
#endif
}

TEST(ReportRange, FromFollowsTheRangeToIsTodayEvening) {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Uses EXPECT because ASSERT returns without a value, which does not compile in a function
    // that returns a time.
    auto at = [](const char* text) {
        time_t t = 0;
        EXPECT_TRUE(CStat::SetTimeFromString(t, text)) << text;
        return t;
    };
    struct Case {
        const char* now;
        int range;
        const char* from;
    };
    // Range 0 starts today, 1 on the week's Sunday, 2 on the first of the month, 3 on the first of
    // the year; 4 and the unlisted 9 start on the day of the earliest hit. From Friday 2027-01-01,
    // range 1 goes back five days to 2026-12-27.
    const Case cases[] = {
        {"2026-12-16 14:37:12", 0, "2026-12-16 00:00:00"},  // a Wednesday
        {"2026-12-16 14:37:12", 1, "2026-12-13 00:00:00"},
        {"2026-12-13 09:00:00", 1, "2026-12-13 00:00:00"},  // a Sunday is its own week's start
        {"2027-01-01 08:00:00", 1, "2026-12-27 00:00:00"},  // the week reaches into last year
        {"2027-01-01 08:00:00", 2, "2027-01-01 00:00:00"},
        {"2027-01-01 08:00:00", 3, "2027-01-01 00:00:00"},
        {"2026-11-02 12:00:00", 2, "2026-11-01 00:00:00"},  // across the end of summer time
        {"2026-12-16 14:37:12", 4, "2026-03-29 00:00:00"},  // day of the earliest hit
        {"2026-12-16 14:37:12", 9, "2026-03-29 00:00:00"},
    };
    // Clocks in Berlin jump from 02:00 to 03:00 that morning, so 03:30 is only two and a half
    // hours after midnight. Taking 3:30 off in seconds would land at 23:00 the day before;
    // midnight has to be worked out as local time.
    const time_t earliest = at("2026-03-29 03:30:00");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.now) + " range " + std::to_string(c.range));
        time_t from = 0, to = 0;
        CMainApp::ReportRange(c.range, at(c.now), earliest, from, to);
        EXPECT_EQ(from, at(c.from));
        EXPECT_EQ(to, at((std::string(c.now).substr(0, 10) + " 23:59:59").c_str()));
    }
}

// Drives CMainCore directly, without start-up, so it needs no application folder.
class Core : public ::testing::Test {
protected:
    void SetUp() override { setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }
    TempDir config, work;
    CRecordingNotifier boxes;
    CScopedNotifier scope{&boxes};
};

TEST_F(Core, ABusyProfileIsRefusedUntilTheOtherRunLetsGo) {
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Busy", 2), profile);
    // Held by pointer so that it can be destroyed halfway through the test, which is what lets go
    // of the profile.
    auto first = std::make_unique<CMainCore>();
    ASSERT_TRUE(first->LoadProfile(profile));

    CMainCore second;
    second.m_site = MakeSite("Other", 1);
    // Both cores live in one process, so the lock has to tell holders apart and not just
    // processes.
    EXPECT_FALSE(second.LoadProfile(profile));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, CMainCore::BusyText(profile));
    EXPECT_EQ(second.m_site.m_strSiteName, "Other");
    EXPECT_FALSE(second.m_bProfileLoaded);
    EXPECT_TRUE(second.m_strProfilePath.empty());
    // Saving over it is refused as well, by whatever name.
    fs::create_symlink(profile, work / "alias.kpv");
    // The link is a different path to the same file, so comparing path strings would not find the
    // conflict.
    EXPECT_FALSE(second.SaveProfile(work / "alias.kpv"));

    first->m_site.m_arrStats.push_back(Hit("2026-12-10 10:00:00", "/new.html"));
    ASSERT_TRUE(first->SaveProfile(profile));  // still its own after the file was replaced
    EXPECT_FALSE(second.LoadProfile(profile));
    first.reset();
    ASSERT_TRUE(second.LoadProfile(profile));
    // Two hits from the start and the one added by the first core: the second reads what was saved
    // while it was refused.
    EXPECT_EQ(second.m_site.m_arrStats.size(), 3u);
}

// The box names the file and says what is wrong with it: a missing file, a hit log picked by mistake and
// a damaged profile are told apart, in the window as in an unattended run.
TEST_F(Core, AFailedLoadSaysWhichFileAndWhy) {
    SaveSite(MakeSite("Good", 4), work / "good.kpv");
    const std::string bytes = ReadTextFile(work / "good.kpv");
    WriteTextFile(work / "cut.kpv", bytes.substr(0, bytes.size() - 7));
    WriteTextFile(work / "hits.log", "2026-12-14 08:00:00|10.0.0.7|/a.html||UA\n");
    fs::create_directory(work / "folder.kpv");
    const struct {
        std::string file, reason;
    } cases[] = {
        {"missing.kpv", "No such file or directory"},
        {"hits.log", "The file ends too early."},
        {"cut.kpv", "The file ends inside a hit record."},
        {"folder.kpv", "The file could not be read."},
    };
    for (const auto& c : cases) {
        boxes.boxes.clear();
        CMainCore core;
        EXPECT_FALSE(core.LoadProfile(work / c.file));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Error loading file\n" + work / c.file + ": " + c.reason);
    }
}

TEST_F(Core, ADamagedProfileLeavesTheSiteAndTheFileAlone) {
    const std::string good = work / "good.kpv", damaged = work / "damaged.kpv";
    SaveSite(MakeSite("Good", 4), good);
    std::string bytes = ReadTextFile(good);
    bytes.resize(bytes.size() - 7);
    WriteTextFile(damaged, bytes);

    CMainCore core;
    ASSERT_TRUE(core.LoadProfile(good));
    // The same core fails on a second file after a good load. It keeps the site it had, but the
    // loaded flag and the path are cleared, so the site is no longer tied to a file and
    // RetrieveStats below refuses to work.
    EXPECT_FALSE(core.LoadProfile(damaged));
    EXPECT_EQ(boxes.boxes.at(0).text,
              "Error loading file\n" + damaged + ": The file ends inside a hit record.");
    EXPECT_EQ(core.m_site.m_strSiteName, "Good");
    EXPECT_EQ(core.m_site.m_arrStats.size(), 4u);
    EXPECT_FALSE(core.m_bProfileLoaded);
    EXPECT_TRUE(core.m_strProfilePath.empty());
    EXPECT_EQ(ReadTextFile(damaged), bytes);
    EXPECT_FALSE(core.RetrieveStats());
    EXPECT_EQ(boxes.boxes.back().text, "Please load a website or setup a profile first");
}

}  // namespace
