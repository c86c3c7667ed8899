// `cmake --install <build> --prefix DIR`: DIR is a complete application folder that runs from where it
// lies (its libraries found beside it, none in the build tree), with a desktop entry and icon that name
// the installed files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <set>

#include "ShellTestUtil.h"

using namespace shelltest;

namespace {

// Files the program itself leaves in its folder while it runs: not part of an installation. A run on
// the sample profile leaves its lock file beside it.
bool WrittenByRuns(const fs::path& relative) {
    const std::string first = relative.begin()->string(), name = relative.filename().string();
    return first == "Reports" || name.rfind("trafalyx.log", 0) == 0 || name == "Sample.kpv.lock";
}

std::set<std::string> FilesBelow(const fs::path& dir) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), dir).string());
    return files;
}

size_t PagesIn(const fs::path& dir) {
    size_t pages = 0;
    for (const auto& e : fs::directory_iterator(dir)) pages += e.path().extension() == ".html";
    return pages;
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    return out;
}

bool IsElf(const fs::path& path) {
    return ReadTextFile(path).compare(0, 4,
                                      "\x7f"
                                      "ELF") == 0;
}

// Width and height from a PNG file's header; 0 x 0 when it is none.
std::pair<unsigned, unsigned> PngSize(const fs::path& path) {
    const std::string data = ReadTextFile(path);
    if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || data.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        unsigned v = 0;
        for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(data[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

class Installed : public ::testing::Test {
protected:
    // One installation serves every test; each leaves it as it found it apart from report pages.
    static void SetUpTestSuite() {
        prefix_ = std::make_unique<TempDir>();
        dir_ = prefix_->path() + "/opt/Vantrel";
        const RunResult r = shelltest::Run({VANTREL_CMAKE, "--install", VANTREL_BUILD_DIR, "--prefix", dir_});
        installLog_ = r.out + r.err;
        installed_ = r.code == 0;
    }
    static void TearDownTestSuite() { prefix_.reset(); }
    void SetUp() override { ASSERT_TRUE(installed_) << installLog_; }

    static std::unique_ptr<TempDir> prefix_;
    static std::string dir_, installLog_;
    static bool installed_;
    TempDir config, work;
};
std::unique_ptr<TempDir> Installed::prefix_;
std::string Installed::dir_, Installed::installLog_;
bool Installed::installed_ = false;

TEST_F(Installed, HoldsEveryFileOfTheApplicationFolderAndFindsItsLibrariesBesideItself) {
    const fs::path dir = dir_;
    std::set<std::string> built;
    for (const std::string& f : FilesBelow(VANTREL_APP_DIR))
        if (!WrittenByRuns(f)) built.insert(f);
    const std::set<std::string> installed = FilesBelow(dir);
    for (const std::string& f : built) EXPECT_TRUE(installed.count(f)) << f << " is not installed";
    for (const char* f : {"vantrel", "libqdx.so", "libvantrel_chart.so", "libvantrel_gui.so", "ip2cntry.dat",
                          "Plugins/KPVBasics.so", "Plugins/template.html", "ScriptDef/perl.sdf"})
        EXPECT_TRUE(installed.count(f)) << f;
    EXPECT_TRUE(fs::is_directory(dir / "Reports"));
    EXPECT_EQ(access((dir / "vantrel").c_str(), X_OK), 0);

    // Only $ORIGIN: a path into the build tree would find the build's libraries instead.
    for (const std::string& f : installed) {
        if (!IsElf(dir / f)) continue;
        const std::string dynamic = CommandOutput("readelf -d '" + (dir / f).string() + "'");
        for (const char* tag : {"(RUNPATH)", "(RPATH)"}) {
            const size_t at = dynamic.find(tag);
            if (at == std::string::npos) continue;
            const std::string line = dynamic.substr(at, dynamic.find('\n', at) - at);
            EXPECT_NE(line.find("[$ORIGIN]"), std::string::npos) << f << ": " << line;
        }
    }
}

// The report runs both ways from the installed folder: without a display (as cron starts it), and
// with one, which opens the windows module and libqdxgui.so from the same folder.
TEST_F(Installed, MakesAnUnattendedReportFromThere) {
    const fs::path dir = dir_;
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Installed Site", 6), profile);
    // The countries table needs ip2cntry.dat, the chart libvantrel_chart.so.
    const std::vector<std::string> args = {
        dir / "vantrel", "-profile", profile, "-plugin", "Geographical information:All Countries;",
        "-time",         "all"};
    const size_t pagesBefore = PagesIn(dir / "Reports");
    const RunResult r = shelltest::Run(args, {"XDG_CONFIG_HOME=" + config.path()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind((dir / "Reports").string() + "/", 0), 0u) << r.out;
    const fs::path page = r.out.substr(0, r.out.size() - 1);
    const std::string html = ReadTextFile(page);
    EXPECT_NE(html.find("Installed Site"), std::string::npos);
    EXPECT_NE(html.find("Unknown Country"), std::string::npos) << "the countries table";
    EXPECT_TRUE(fs::exists(fs::path(page).replace_extension(".gif"))) << "the chart picture";

    ScopedDesktop desktop;
    REQUIRE_DESKTOP(desktop);
    std::vector<std::string> env = desktop.Env();
    env.push_back("XDG_CONFIG_HOME=" + config.path());
    const RunResult shown = shelltest::Run(args, env, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(desktop.Opened(), "") << "the page goes to the browser";
    EXPECT_EQ(shown.err.find("cannot be loaded"), std::string::npos) << shown.err;
    EXPECT_EQ(PagesIn(dir / "Reports"), pagesBefore + 2);
}

// What the README tells a user setting up mail: without MailSender the job makes its page, mails
// nothing, and says why on standard error with a failing exit code.
TEST_F(Installed, MailWithoutASenderMakesThePageAndSaysWhy) {
    const fs::path dir = dir_;
    const std::string profile = work / "site.kpv";
    SaveSite(MakeSite("Unmailed Site", 3), profile);
    const size_t pagesBefore = PagesIn(dir / "Reports");
    const RunResult r = shelltest::Run({dir / "vantrel", "-profile", profile, "-plugin",
                                        "Page Hits:", "-email", "owner@example.org", "-smtp", "127.0.0.1"},
                                       {"XDG_CONFIG_HOME=" + config.path()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    const std::string why =
        "Trafalyx: No sender address is set for report mail: set MailSender in the "
        "[Settings] section of " +
        config / "Kestrine/Trafalyx.ini" + "\n";
    const std::string written = "Trafalyx: the report was not mailed; its page is written: ";
    ASSERT_EQ(r.err.substr(0, why.size() + written.size()), why + written);
    EXPECT_EQ(PagesIn(dir / "Reports"), pagesBefore + 1) << "the page is made all the same";
    const std::string page =
        r.err.substr(why.size() + written.size(), r.err.size() - why.size() - written.size() - 1);
    EXPECT_EQ(fs::path(page).parent_path(), dir / "Reports");
    EXPECT_TRUE(fs::exists(page)) << page;
}

TEST_F(Installed, DesktopEntryStartsTheInstalledProgramWithItsIcon) {
    const fs::path dir = dir_;
    const std::string entry = ReadTextFile(dir / "share/applications/vantrel.desktop");
    ASSERT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u) << entry;
    auto value = [&](const std::string& key) {
        const size_t at = entry.find("\n" + key + "=");
        return at == std::string::npos
                   ? std::string()
                   : entry.substr(at + key.size() + 2, entry.find('\n', at + 1) - at - key.size() - 2);
    };
    EXPECT_EQ(value("Type"), "Application");
    EXPECT_EQ(value("Exec"), "\"" + (dir / "vantrel").string() + "\"");
    EXPECT_EQ(value("Icon"), (dir / "share/icons/hicolor/256x256/apps/vantrel.png").string());
    for (unsigned size : {16u, 32u, 48u, 256u}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        EXPECT_EQ(PngSize(dir / "share/icons/hicolor" / name / "apps/vantrel.png"),
                  std::make_pair(size, size))
            << name;
    }
}

}  // namespace
