// What the built program maps: no Qt at all without a display, libgd and its codecs only when a chart
// is drawn, and the windows module when there is a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "NetNamespace.h"
#include "ShellTestUtil.h"

using namespace shelltest;

namespace {

// Libraries that only the windows bring in.
const char* const kGuiLibraries[] = {"libQt6",  "libqdxgui.so", "libvantrel_gui.so",
                                     "libdbus", "libEGL",       "libGL"};
// libgd and what it pulls in: image codecs, and X11 for XPM pictures.
const char* const kChartLibraries[] = {"libvantrel_chart.so",
                                       "libgd.so",
                                       "libpng",
                                       "libjpeg",
                                       "libtiff",
                                       "libwebp",
                                       "libheif",
                                       "libavif",
                                       "libXpm",
                                       "libX11",
                                       "libxcb"};

// A plain substring match, so "libQt6" matches a full path such as "/usr/lib/libQt6Core.so.6" as
// well as a bare name. An empty set gives false, which is why the absence checks need proof first
// that the trace recorded something.
bool Maps(const std::set<std::string>& libraries, const std::string& part) {
    for (const std::string& l : libraries)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

// Each test gets a new fixture with its own application and settings folders, so a test may delete
// a module from the application folder without affecting the others.
class Libraries : public ::testing::Test {
protected:
    void SetUp() override { MakeAppFolder(app.path(), {true, true, true, true}); }

    // Every shared object the dynamic linker loaded during a run without a display, as it names them.
    std::set<std::string> LoadedBy(const std::vector<std::string>& args, RunResult* result) {
        // The dynamic linker adds the process id to the name in LD_DEBUG_OUTPUT, so the file names
        // are not known beforehand and every file in this folder is read. The folder is new for
        // each call, so traces of an earlier run cannot mix in.
        TempDir trace;
        std::vector<std::string> argv = {app / "vantrel"};
        argv.insert(argv.end(), args.begin(), args.end());
        *result = shelltest::Run(
            argv, {"XDG_CONFIG_HOME=" + config.path(), "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + trace / "ld"});
        std::set<std::string> loaded;
        for (const auto& e : fs::directory_iterator(trace.path())) {
            std::istringstream lines(ReadTextFile(e.path()));
            for (std::string line; std::getline(lines, line);) {
                // In "file=libqdx.so [0];  generating link map" with "file=" at 10 and " [" at 24,
                // the name starts at 15 and is 24 - 10 - 5 = 9 characters long. Without "file="
                // the second search starts at npos and finds nothing either.
                const size_t file = line.find("file="), end = line.find(" [", file);
                // The linker also prints "file=" when a library is merely requested; only the link
                // map line means that the object was really mapped.
                if (file != std::string::npos && end != std::string::npos &&
                    line.find("generating link map") != std::string::npos)
                    loaded.insert(line.substr(file + 5, end - file - 5));
            }
        }
        return loaded;
    }

    TempDir app, config, work;
};

// Reads only the entries the executable itself names as needed. What its libraries bring in, or
// what is opened while it runs, is left to the traced runs.
TEST_F(Libraries, TheExecutableNeedsNoGuiLibraryAndNoLibgd) {
    const std::string readelf = FindProgram("readelf");
    if (readelf.empty()) GTEST_SKIP() << "readelf is not installed";
    const RunResult r = shelltest::Run({readelf, "-d", app / "vantrel"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Without this, output that lists no needed library at all would pass the absence checks.
    ASSERT_NE(r.out.find("(NEEDED)"), std::string::npos);
    for (const char* part : kGuiLibraries) EXPECT_EQ(r.out.find(part), std::string::npos) << part;
    EXPECT_EQ(r.out.find("libgd"), std::string::npos);
}

TEST_F(Libraries, RunsWithoutADisplayMapNoQtAndLibgdOnlyForAChart) {
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Headless", 5), profile);
    struct Case {
        std::vector<std::string> args;
        int code;
        bool chart;
    } cases[] = {
        {{"-profile", work / "none.kpv", "-plugin", "basics:"}, 1, false},  // ends before any report
        {{"-profile", profile, "-plugin", "Basics:Monthly Graph;", "-time", "all"}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        RunResult r;
        const std::set<std::string> loaded = LoadedBy(c.args, &r);
        EXPECT_EQ(r.code, c.code) << r.err;
        // Stops the test when the trace is empty, since all absence checks would then pass. The
        // ".so" in the name keeps libqdxgui.so from counting as this library.
        ASSERT_TRUE(Maps(loaded, "libqdx.so")) << "the trace names what was loaded";
        for (const char* part : kGuiLibraries) EXPECT_FALSE(Maps(loaded, part)) << part;
        if (c.chart) {
            EXPECT_TRUE(Maps(loaded, "libvantrel_chart.so"));
            EXPECT_TRUE(Maps(loaded, "libgd.so"));
        } else {
            for (const char* part : kChartLibraries) EXPECT_FALSE(Maps(loaded, part)) << part;
        }
    }
}

TEST_F(Libraries, AMissingWindowsModuleWithADisplayIsSaid) {
    // DISPLAY only has to be set here: the run is expected to end at loading the module, before
    // any display is used, so the value need not name a real one.
    fs::remove(app / "libvantrel_gui.so");
    const RunResult r =
        shelltest::Run({app / "vantrel"}, {"XDG_CONFIG_HOME=" + config.path(), "DISPLAY=:none"});
    EXPECT_EQ(r.code, 1);
    // Searching backwards from position 0 can match only at the very start, so nothing may be
    // printed ahead of this message.
    EXPECT_EQ(r.err.rfind("Trafalyx: the windows of the program cannot be loaded: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("libvantrel_gui.so"), std::string::npos) << r.err;
}

// With a display the program opens the windows module and shows the main window; Esc in it ends the
// program normally. Esc first closes the splash if that is still up.
TEST_F(Libraries, WithADisplayTheMainWindowOpens) {
    const std::string xdotool = FindProgram("xdotool");
    if (FindProgram("Xvfb").empty() || xdotool.empty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    ChildProcess xvfb;
    const std::string display = StartXvfb(xvfb);
    ASSERT_FALSE(display.empty()) << "no X display could be started";

    TempDir io;
    // Started without waiting for its end, because the test needs the process id to read its
    // memory map and to send keys while it runs.
    const pid_t pid = Spawn({app / "vantrel"}, io / "out", io / "err",
                            {"XDG_CONFIG_HOME=" + config.path(), "DISPLAY=" + display},
                            {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_GT(pid, 0);
    int status = 0;
    bool ended = false, mapsTheWindows = false;
    while (!ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Read before Esc is sent in the same round, because the map of an ended process is empty.
        const std::string maps = ReadTextFile("/proc/" + std::to_string(pid) + "/maps");
        // Once seen, it stays true: early rounds may come before the module is loaded, and later
        // ones may find the program gone.
        mapsTheWindows = mapsTheWindows || (maps.find("/libvantrel_gui.so") != std::string::npos &&
                                            maps.find("libQt6Widgets") != std::string::npos);
        // The name is a regular expression, anchored so that only windows with exactly this title
        // match. The search is repeated each round, so a window that appears after the splash has
        // closed gets its own Esc.
        const RunResult found = shelltest::Run({xdotool, "search", "--onlyvisible", "--name", "^Trafalyx$"},
                                               {"DISPLAY=" + display});
        std::istringstream ids(found.out);
        for (std::string id; std::getline(ids, id);)
            shelltest::Run({xdotool, "key", "--window", id, "Escape"}, {"DISPLAY=" + display});
        if (!found.out.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // With WNOHANG the call returns 0 while the program runs and its pid once it has ended, so
        // status is filled in only in the round that ends the loop.
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "the main window did not take Esc: " << ReadTextFile(io / "err");
    EXPECT_EQ(ExitCode(status), 0) << ReadTextFile(io / "err");
    EXPECT_TRUE(mapsTheWindows);
}

}  // namespace
