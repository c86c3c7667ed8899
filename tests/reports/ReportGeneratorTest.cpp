/*
 * Runs whole reports in a temporary application folder and checks the resulting page, picture,
 * message boxes and callbacks. The fixture holds the plug-ins, templates, site, fixed clock and
 * recording notifier that the generator works with; a test changes some of these, calls
 * GenerateReport and reads the outcome from the generator and the Reports folder. With TRUE as
 * first argument the page is opened or mailed, with FALSE a box names the files. The probe's
 * option words choose what it draws, writes or fails at. FillTemplate is also tested alone on a
 * bare block.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "../engine/EngineTestUtil.h"
#include "AtomicFile.h"
#include "Clock.h"
#include "GifProbe.h"
#include "Notifier.h"
#include "PluginArray.h"
#include "ReportGenerator.h"
#include "Site.h"
#include "TestDirs.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path) {
    std::string s;
    ReadWholeFile(path, s);
    return s;
}

// The site name stands twice, so a fill that stops after the first match is caught; the bars show
// where an empty value sits.
const char* kTemplate =
    "<h1>[%SITENAME%]</h1>[%DATETIME%]|[%DATE%]|[%FROM%]|[%TO%]|[%GRAPH%]|[%TABLE%]|[%SITENAME%]";

// An application folder with Reports/, the probe and the dump plug-in, and small templates.
class ReportGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(app / "Reports");
        fs::create_directories(app / "Plugins");
        fs::copy_file(std::string(VANTREL_REPORT_FIXTURES) + "/KPVTestProbe.so",
                      app / "Plugins/KPVTestProbe.so");
        fs::copy_file(std::string(VANTREL_APP_DIR) + "/Plugins/KPVDump.so", app / "Plugins/KPVDump.so");
        fs::copy_file(std::string(VANTREL_APP_DIR) + "/trafalyxheader.gif", app / "trafalyxheader.gif");
        ASSERT_TRUE(plugins.LoadPlugins(app / "Plugins"));
        probe = plugins.FindByName("Probe");
        dump = plugins.FindByName("Debug Log Contents");
        templates.m_strTemplate = kTemplate;
        templates.m_strNoGraphTemplate = "NOGRAPH [%SITENAME%] [%TABLE%]";
        site.m_strSiteName = "Shop";
        from = LocalTime(2004, 10, 1, 0, 0, 0);
        to = LocalTime(2004, 10, 20, 23, 59, 59);
        site.m_arrStats = {};
        // The generator works on the site through this pointer, so a test may still change the
        // name or the hits afterwards.
        generator.SetSite(&site);
        generator.m_onOpenPage = [this](const std::string& page, const std::string& dir) {
            opened.push_back(page + " in " + dir);
        };
    }

    std::string Reports(const std::string& name) { return app / ("Reports/" + name); }

    // Members are built in this order and destroyed in reverse: the folder comes first and
    // outlives the rest, each scope object follows the clock or notifier it points to, and the
    // generator comes after the plug-ins and templates it uses.
    TempDir app;
    CPluginArray plugins;
    CReportTemplates templates;
    CSite site;
    // 17 minutes past midnight on 20 October 2004, which gives "12:17 AM" in the page and 041020
    // in the file names.
    CFixedClock clock{LocalTime(2004, 10, 20, 0, 17, 57)};
    CScopedClock clockScope{&clock};
    CRecordingNotifier notifier;
    CScopedNotifier notifierScope{&notifier};
    CReportGenerator generator{plugins, templates, app.path()};
    int probe = -1, dump = -1;
    time_t from = 0, to = 0;
    std::vector<std::string> opened;
};

TEST_F(ReportGeneratorTest, FillsEveryPlaceholderAndWritesPageAndPicture) {
    site.m_strSiteName = "Bob's <Shop> & Co";
    ASSERT_TRUE(generator.GenerateReport(TRUE, probe, "Chart;Placeholder;", from, to));
    const std::string name = "Bob's <Shop> & Co_041020_01";
    EXPECT_EQ(generator.GetPageName(), name + ".html");
    EXPECT_EQ(generator.GetPicturePath(), Reports(name + ".gif"));
    // The site name takes three forms: unchanged in the file name, with entities in the text, and
    // percent-encoded in the image address, where a plain ' would end the quoted attribute.
    // Placeholders inside the plug-in's table stay as they are.
    EXPECT_EQ(generator.GetPageHtml(),
              "<h1>Bob's &lt;Shop&gt; &amp; Co</h1>October 20, 2004 12:17 AM|October 20|10/01/04|10/20/04|"
              "<CENTER><IMG SRC='Bob%27s %3CShop%3E %26 Co_041020_01.gif'></CENTER>|"
              "<p>[%DATE%] [%SITENAME%]</p>|Bob's &lt;Shop&gt; &amp; Co");
    EXPECT_EQ(Read(Reports(name + ".html")), generator.GetPageHtml());
    const GifInfo gif = ReadGif(Reports(name + ".gif"));
    EXPECT_TRUE(gif.ok);
    EXPECT_EQ(gif.width, 300);
    EXPECT_EQ(gif.height, 300);
    EXPECT_TRUE(fs::exists(Reports("trafalyxheader.gif")));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], Reports(name + ".html") + " in " + (app / "Reports"));
    EXPECT_TRUE(notifier.boxes.empty());
}

TEST_F(ReportGeneratorTest, AfternoonTimesAndEnglishMonthsWhateverTheLocale) {
    // 15:04 turns into 03:04 PM: the hour is padded to two digits, the day is not. Noon must read
    // 12:00 PM, not 00:00.
    clock.Set(LocalTime(2026, 3, 9, 15, 4, 0));
    EXPECT_EQ(CReportGenerator::FormatDateTime(clock.Now()), "March 9, 2026 03:04 PM");
    EXPECT_EQ(CReportGenerator::FormatDate(clock.Now()), "March 9");
    EXPECT_EQ(CReportGenerator::FormatDateTime(LocalTime(2026, 12, 31, 12, 0, 0)),
              "December 31, 2026 12:00 PM");
    EXPECT_EQ(CReportGenerator::FormatShortDate(LocalTime(2009, 1, 2, 3, 4, 5)), "01/02/09");
}

TEST_F(ReportGeneratorTest, NumbersRunOnPastNinetyNine) {
    ASSERT_TRUE(generator.GenerateReport(FALSE, probe, "Chart;", from, to));
    EXPECT_EQ(generator.GetPageName(), "Shop_041020_01.html");
    ASSERT_TRUE(generator.GenerateReport(FALSE, probe, "Chart;", from, to));
    EXPECT_EQ(generator.GetPageName(), "Shop_041020_02.html");
    // Only pictures are created for 3 to 99, so a number counts as taken even without its page.
    // Two digits are just the minimum width, which makes the next number 100.
    for (int n = 3; n <= 99; ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "Shop_041020_%02d.gif", n);
        std::ofstream(Reports(name)) << "";
    }
    ASSERT_TRUE(generator.GenerateReport(FALSE, probe, "Chart;", from, to));
    EXPECT_EQ(generator.GetPageName(), "Shop_041020_100.html");
    EXPECT_TRUE(fs::exists(Reports("Shop_041020_100.gif")));
}

TEST_F(ReportGeneratorTest, ChartlessReportKeepsTheEarlierPage) {
    // This chartless report, called with FALSE, fills m_strNoGraphTemplate; the next one, called
    // with TRUE, fills m_strTemplate and leaves the place of [%GRAPH%] empty.
    ASSERT_TRUE(generator.GenerateReport(FALSE, probe, "NoChart;Lines;", from, to));
    EXPECT_EQ(generator.GetPageName(), "Shop_041020_01.html");
    EXPECT_FALSE(generator.HasPicture());
    EXPECT_FALSE(fs::exists(Reports("Shop_041020_01.gif")));
    EXPECT_EQ(generator.GetPageHtml(), "NOGRAPH Shop ");

    ASSERT_TRUE(generator.GenerateReport(TRUE, probe, "NoChart;", from, to));
    EXPECT_EQ(generator.GetPageName(), "Shop_041020_02.html");
    EXPECT_NE(generator.GetPageHtml().find("|10/20/04||"), std::string::npos) << "empty [%GRAPH%]";
    EXPECT_TRUE(fs::exists(Reports("Shop_041020_01.html")));

    // One side of 0 units: no 0-pixel picture, no image tag.
    ASSERT_TRUE(generator.GenerateReport(TRUE, probe, "ZeroWidth;", from, to));
    EXPECT_FALSE(generator.HasPicture());
    EXPECT_FALSE(fs::exists(Reports("Shop_041020_03.gif")));
    EXPECT_EQ(generator.GetPageHtml().find("<IMG"), std::string::npos);

    // Two units wide: a 600 x 300 picture.
    ASSERT_TRUE(generator.GenerateReport(TRUE, probe, "Wide;Chart;", from, to));
    const GifInfo gif = ReadGif(generator.GetPicturePath());
    EXPECT_EQ(gif.width, 600);
    EXPECT_EQ(gif.height, 300);
}

TEST_F(ReportGeneratorTest, SiteNamesBecomeSafeFileNames) {
    // Both slashes and the tab become underscores; the dots and the blank stay. Without a slash
    // the leading dots are just part of a file name, so the page still lands in Reports.
    site.m_strSiteName = "../My Site/x\tz";
    ASSERT_TRUE(generator.GenerateReport(FALSE, probe, "", from, to));
    EXPECT_EQ(generator.GetPageName(), ".._My Site_x_z_041020_01.html");
    EXPECT_EQ(fs::path(generator.GetPagePath()).parent_path(), fs::path(app / "Reports"));
    EXPECT_TRUE(fs::exists(generator.GetPagePath()));
}

TEST_F(ReportGeneratorTest, GenerateNamesBothFilesAndMailGetsThePage) {
    ASSERT_TRUE(generator.GenerateReport(FALSE, probe, "Chart;", from, to));
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Your files have been generated with the following names:\n" +
                                          Reports("Shop_041020_01.gif") + "\n" +
                                          Reports("Shop_041020_01.html") + "\n");
    EXPECT_TRUE(fs::exists(Reports("Shop_041020_01.gif")));
    EXPECT_TRUE(opened.empty());

    std::vector<std::string> mailed;
    // Refers to a local vector, while the generator outlives this test body, so nothing may
    // trigger a mail afterwards. The html view only borrows its characters and is therefore copied
    // into a string.
    generator.m_onSendMail = [&](std::string_view html, const std::string& picPath, const std::string& picName,
                                 const std::string& to, const std::string& smtp) {
        mailed = {std::string(html), picPath, picName, to, smtp};
        return TRUE;
    };
    ASSERT_TRUE(
        generator.GenerateReport(TRUE, probe, "Chart;", from, to, TRUE, "a@example.org", "mail.example.org"));
    const std::vector<std::string> expected = {std::string(generator.GetPageHtml()), Reports("Shop_041020_02.gif"),
                                               "Shop_041020_02.gif", "a@example.org", "mail.example.org"};
    EXPECT_EQ(mailed, expected);
    EXPECT_TRUE(opened.empty());
}

TEST_F(ReportGeneratorTest, FailuresWriteNoPage) {
    EXPECT_FALSE(generator.GenerateReport(TRUE, probe, "Fail;Chart;", from, to));
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Probe failed");
    // Not even the header picture may be left there: a report whose plug-in fails leaves the
    // folder empty.
    EXPECT_TRUE(fs::is_empty(app / "Reports"));

    fs::remove_all(app / "Reports");
    EXPECT_FALSE(generator.GenerateReport(TRUE, probe, "", from, to));
    ASSERT_EQ(notifier.boxes.size(), 2u);
    EXPECT_EQ(notifier.boxes[1].text, "Error saving HTML file " + Reports("Shop_041020_01.html") +
                                          "\nCannot create a temporary file for " +
                                          Reports("Shop_041020_01.html") + ": No such file or directory");
}

// A chart past the renderer's size limit writes no picture, so neither the page nor the box names one.
TEST_F(ReportGeneratorTest, OversizedChartIsNamedNowhere) {
    ASSERT_TRUE(generator.GenerateReport(TRUE, probe, "Huge;Chart;", from, to));
    EXPECT_FALSE(generator.HasPicture());
    EXPECT_FALSE(fs::exists(Reports("Shop_041020_01.gif")));
    EXPECT_NE(generator.GetPageHtml().find("|10/20/04||"), std::string::npos) << "empty [%GRAPH%]";

    // Starts with a marker text, so the empty string checked below proves that the callback ran
    // and got neither path nor name.
    std::string mailedPicture = "unset";
    generator.m_onSendMail = [&](std::string_view, const std::string& path, const std::string& name,
                                 const std::string&, const std::string&) {
        mailedPicture = path + name;
        return TRUE;
    };
    ASSERT_TRUE(
        generator.GenerateReport(TRUE, probe, "Huge;Chart;", from, to, TRUE, "a@example.org", "smtp"));
    EXPECT_EQ(mailedPicture, "");

    ASSERT_TRUE(generator.GenerateReport(FALSE, probe, "Huge;Chart;", from, to));
    ASSERT_EQ(notifier.boxes.size(), 1u);
    // The number is 03 because the two calls before it, the mailed one included, each took one.
    EXPECT_EQ(notifier.boxes[0].text, "Your files have been generated with the following names:\n" +
                                          Reports("Shop_041020_03.html") + "\n");
    std::vector<std::string> pictures;
    for (const auto& entry : fs::directory_iterator(app / "Reports"))
        if (entry.path().extension() == ".gif") pictures.push_back(entry.path().filename());
    EXPECT_EQ(pictures, std::vector<std::string>{"trafalyxheader.gif"});
}

// A page that cannot be written (a full disk) fails the report and takes its picture away with it.
TEST_F(ReportGeneratorTest, FailedPageRemovesItsPicture) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    // Makes the mounts private first; if / were shared, the small disk mounted next would also
    // show up outside this namespace.
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    // Room for the picture (a few kilobytes), not for a page of 4000 hit lines.
    ASSERT_EQ(mount("tmpfs", (app / "Reports").c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        std::string dir;
        // Runs on an early return from an ASSERT too, and before the fixture deletes its folder,
        // which cannot be removed while something is mounted in it.
        ~Unmount() { umount(dir.c_str()); }
    } unmount{app / "Reports"};
    CStat hit;
    hit.m_time = LocalTime(2004, 10, 5, 13, 14, 15);
    hit.m_strAddress = "10.0.0.1";
    hit.m_strPage = "/index.html";
    site.m_arrStats = std::vector<CStat>(4000, hit);

    EXPECT_FALSE(generator.GenerateReport(FALSE, probe, "Chart;Lines;", from, to));
    ASSERT_EQ(notifier.boxes.size(), 1u);
    EXPECT_EQ(notifier.boxes[0].text, "Error saving HTML file " + Reports("Shop_041020_01.html") +
                                          "\nCannot write " + Reports("Shop_041020_01.html") +
                                          ": No space left on device");
    EXPECT_FALSE(generator.HasPicture());
    EXPECT_TRUE(fs::is_empty(app / "Reports")) << fs::directory_iterator(app / "Reports")->path();

    // With room for both, the same report keeps both.
    site.m_arrStats = {hit};
    // The failed run left no file behind, so its number is free and this report gets 01 again.
    ASSERT_TRUE(generator.GenerateReport(FALSE, probe, "Chart;Lines;", from, to));
    EXPECT_TRUE(fs::exists(Reports("Shop_041020_01.gif")));
    EXPECT_TRUE(fs::exists(Reports("Shop_041020_01.html")));
}

// The table's own block becomes the page: the template's pieces go around it at every place it is
// named, a table that names placeholders keeps them, and no table or no place still gives the page.
TEST(ReportGeneratorFill, TableBlockBecomesThePage) {
    struct Case {
        const char* tpl;
        const char* table;  // nullptr: the plug-in left no text
        const char* page;
    };
    // In the last case the inner marker is the first complete one, so it alone gives way and the
    // broken one around it stays. The site name is passed raw and escaped by the fill, while the
    // table text goes in unchanged.
    const Case cases[] = {
        {"<a>[%TABLE%]<b>", "T[%SITENAME%]", "<a>T[%SITENAME%]<b>"},
        {"[%TABLE%]", "T", "T"},
        {"x[%TABLE%]y[%TABLE%]z[%TABLE%]", "Tab", "xTabyTabzTab"},
        {"[%TABLE%][%TABLE%]", "", ""},
        {"[%SITENAME%] no table", "T", "S&amp;S no table"},
        {"[%TABLE%]|[%SITENAME%]", nullptr, "|S&amp;S"},
        {"[%TABLE%[%TABLE%]%]", "T", "[%TABLE%T%]"},
    };
    for (const Case& c : cases) {
        // The block gets a heap copy and not the literal itself, as FillTemplate turns this very
        // block into the page.
        CResultBlock block(c.table ? strdup(c.table) : nullptr);
        // No expected page is 99 characters long, so a size left unset is noticed. "xTabyTabzTab"
        // must give 12, without the terminating zero.
        size_t size = 99;
        CReportGenerator::FillTemplate(c.tpl, "S&S", 0, 0, 0, "", block, size);
        ASSERT_TRUE(block) << c.tpl;
        EXPECT_EQ(std::string(block.get()), c.page) << c.tpl;
        EXPECT_EQ(size, std::strlen(c.page)) << c.tpl;
    }
}

TEST_F(ReportGeneratorTest, DumpReportEndToEnd) {
    site.m_arrStats = {};
    CStat hit;
    hit.m_time = LocalTime(2004, 10, 5, 13, 14, 15);
    hit.m_strAddress = "10.0.0.1";
    hit.m_strPage = "/a?x=1&y=2";
    hit.m_strAgent = "Mozilla/5.0 <script>";
    site.m_arrStats.push_back(hit);
    // With nothing around the table, the page is exactly the plug-in's text. The host puts tables
    // in unescaped, so the entities expected here come from the dump plug-in.
    templates.m_strTemplate = "[%TABLE%]";
    ASSERT_TRUE(generator.GenerateReport(TRUE, dump, "", from, to));
    EXPECT_EQ(generator.GetPageHtml(),
              "2004-10-05 13:14:15|10.0.0.1|/a?x=1&amp;y=2||Mozilla/5.0 &lt;script&gt;<BR>\n");
    // The dump leaves the chart untouched; the host still writes its 300 x 300 picture.
    EXPECT_EQ(ReadGif(generator.GetPicturePath()).width, 300);
}

}  // namespace
