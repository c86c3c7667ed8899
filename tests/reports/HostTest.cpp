/*
 * Exercises the report host from raw hits up to plug-in modules: hits become text lines, option
 * strings are parsed, fixture modules are loaded and run, and folders are read for plug-ins and
 * templates. Hit builds the input records, and ToVector makes a null-terminated line table
 * comparable. RecordingProgress takes the place of the progress display and logs what a running
 * report tells it. A report can be prepared only after a successful Load. The texts compared are
 * in local time, so their dates are built with LocalTime or its converter.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "../engine/EngineTestUtil.h"
#include "ChartControl.h"
#include "HitLines.h"
#include "LocalTime.h"
#include "Notifier.h"
#include "PluginArray.h"
#include "ProgressWindow.h"
#include "ReportPlugin.h"
#include "Site.h"
#include "TestDirs.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = VANTREL_REPORT_FIXTURES;
const std::string kProbe = kFixtures + "/KPVTestProbe.so";
const std::string kNoPreparer = kFixtures + "/KPVTestNoPreparer.so";
const std::string kDump = std::string(VANTREL_APP_DIR) + "/Plugins/KPVDump.so";

CStat Hit(time_t t, const std::string& address, const std::string& page = "/",
          const std::string& referrer = "", const std::string& agent = "") {
    CStat s;
    s.m_time = t;
    s.m_strAddress = address;
    s.m_strPage = page;
    s.m_strReferrer = referrer;
    s.m_strAgent = agent;
    return s;
}

// Stops at the null pointer that ends the table and ignores GetCount(), so the tests using it
// depend on that terminator.
std::vector<std::string> ToVector(const char** lines) {
    std::vector<std::string> v;
    for (; *lines; ++lines) v.emplace_back(*lines);
    return v;
}

// An IProgress that writes down every call.
class RecordingProgress : public IProgress {
public:
    std::vector<std::string> calls;
    // The answer a test chooses. SetStatus and SetPos return its opposite (TRUE means carry on),
    // while CheckCancel returns it as it is (TRUE means stop).
    BOOL cancel = FALSE;
    void ShowControls(BOOL s, BOOL p, BOOL b) override {
        // BOOL is an integer type, so the flags print as digits: ShowControls(FALSE, TRUE, TRUE)
        // is logged as "ShowControls 011".
        calls.push_back("ShowControls " + std::to_string(s) + std::to_string(p) + std::to_string(b));
    }
    BOOL SetStatus(const char* t) override {
        calls.push_back(std::string("SetStatus ") + t);
        return !cancel;
    }
    void SetRange(int l, int u) override {
        calls.push_back("SetRange " + std::to_string(l) + " " + std::to_string(u));
    }
    BOOL SetPos(int p) override {
        calls.push_back("SetPos " + std::to_string(p));
        return !cancel;
    }
    BOOL CheckCancel() override {
        calls.push_back("CheckCancel");
        return cancel;
    }
    void Show(BOOL s) override { calls.push_back("Show " + std::to_string(s)); }
    void Pump() override {}
    // Clears the flag besides logging, so a leftover cancel no longer affects the CheckCancel
    // calls that follow.
    void ResetCancel() override {
        calls.push_back("ResetCancel");
        cancel = FALSE;
    }
};

TEST(HitLines, RangeIncludesBothEndsInProfileOrder) {
    const time_t from = LocalTime(2004, 10, 20, 0, 0, 0), to = LocalTime(2004, 10, 21, 23, 59, 59);
    // The hits stand out of time order and the expected lines keep that order: Build filters but
    // does not sort. The first and fourth lie one second outside the range and drop out.
    std::vector<CStat> hits = {
        Hit(from - 1, "before"),
        Hit(to, "at-to", "/b", "http://r/", "Agent <x>"),
        Hit(from, "at-from", "/a"),
        Hit(to + 1, "after"),
        Hit(LocalTime(2004, 10, 21, 12, 5, 9), "middle", "", "", ""),
    };
    CHitLines lines;
    ASSERT_TRUE(lines.Build(hits, from, to));
    EXPECT_EQ(lines.GetCount(), 3u);
    const std::vector<std::string> expected = {
        "2004-10-21 23:59:59|at-to|/b|http://r/|Agent <x>",
        "2004-10-20 00:00:00|at-from|/a||",
        "2004-10-21 12:05:09|middle|||",
    };
    EXPECT_EQ(ToVector(lines.GetLines()), expected);

    // No hit lies in this range: Build still succeeds, and the first entry of the table is its
    // terminator.
    ASSERT_TRUE(lines.Build(hits, to + 10, to + 20));
    EXPECT_EQ(lines.GetCount(), 0u);
    EXPECT_EQ(lines.GetLines()[0], nullptr);
}

TEST(HitLines, BlockOfManyHugePagesHoldsEveryLine) {
    // Some 30 MB of lines: large enough for the pages to be mapped from the back while they are written.
    const time_t start = LocalTime(2004, 10, 20, 0, 0, 0);
    const std::string agent(80, 'a');
    CStatArray hits;
    // Up to three hits share a second, so the last one, 249999, lies at start + 83333, well inside
    // the range asked for below.
    for (int i = 0; i < 250000; ++i)
        hits.Append(start + i / 3, "10.0." + std::to_string(i % 251) + "." + std::to_string(i), "/p.html", "",
                    agent);
    CHitLines lines;
    ASSERT_TRUE(lines.Build(hits, start, start + 250000));
    ASSERT_EQ(lines.GetCount(), hits.size());
    CLocalTimeConverter times;
    for (size_t i = 0; i < hits.size(); ++i) {
        const std::string expected =
            times.Format(hits.Time(i)) + "|" + std::string(hits.Address(i)) + "|/p.html||" + agent;
        ASSERT_STREQ(lines.GetLines()[i], expected.c_str()) << i;
    }
    EXPECT_EQ(lines.GetLines()[hits.size()], nullptr);
}

TEST(HitLines, RangesWrittenApartCloseTheGapsOfTimesNoLineCarries) {
    // Enough hits to be written in ranges at once; hits after the year 9999 give no line, in every
    // range, and a date range of two hits leaves most ranges without any.
    const time_t start = LocalTime(2004, 10, 20, 0, 0, 0), far = 253402300800 + 86400;
    CStatArray hits;
    std::vector<std::string> expected;
    CLocalTimeConverter times;
    for (int i = 0; i < 70000; ++i) {
        // False for i = 4, 9004, 18004 and so on up to 63004, so 8 of the 70000 hits yield no
        // line.
        const bool carried = i % 9000 != 4;
        const time_t t = carried ? start + i : far + i;
        hits.Append(t, std::to_string(i), "/p", "", "");
        if (carried) expected.push_back(times.Format(t) + "|" + std::to_string(i) + "|/p||");
    }
    CHitLines lines;
    ASSERT_TRUE(lines.Build(hits, 0, far + 70000));
    EXPECT_EQ(ToVector(lines.GetLines()), expected);
    // Five hits without a line (4, 9004, 18004, 27004, 36004) precede hit 40000, so its line has
    // index 40000 - 5 = 39995, and this range covers entries 39995 and 39996.
    ASSERT_TRUE(lines.Build(hits, start + 40000, start + 40001));
    EXPECT_EQ(ToVector(lines.GetLines()),
              std::vector<std::string>(expected.begin() + 39995, expected.begin() + 39997));
}

TEST(ReportPlugin, OptionListSplitsAtSemicolons) {
    // A leading star checks the item and is taken off. The group runs from the first "[" to the
    // end of the item, brackets included, so "Top [10] pages[List]" splits after "Top ". An empty
    // item between two semicolons is kept, but a final semicolon adds none.
    struct Case {
        const char* list;
        std::vector<std::tuple<std::string, std::string, bool>> items;  // text, group, checked
    } cases[] = {
        {nullptr, {}},
        {"", {}},
        {"a;b", {{"a", "", false}, {"b", "", false}}},
        {"a;;b", {{"a", "", false}, {"", "", false}, {"b", "", false}}},
        {"a;", {{"a", "", false}}},
        {"*x[Group];y[Group];*z", {{"x", "[Group]", true}, {"y", "[Group]", false}, {"z", "", true}}},
        {"*[Only a group]", {{"", "[Only a group]", true}}},
        {"Top [10] pages[List]", {{"Top ", "[10] pages[List]", false}}},
    };
    for (const Case& c : cases) {
        std::vector<std::tuple<std::string, std::string, bool>> got;
        for (const auto& o : CReportPlugin::ParseOptions(c.list))
            got.emplace_back(o.text, o.group, o.checked);
        EXPECT_EQ(got, c.items) << (c.list ? c.list : "null");
    }
}

// A plug-in reads of an option string what it finds as "text;" (IsOptionSelected): every text that is
// not just an offered option is named, with whether it lacked its ";" and what is read of it.
TEST(ReportPlugin, UnreadOptionsAreTheTextsNoOfferedOptionMatches) {
    // The star before the third option only marks it as checked; the text to match is "Monthly
    // Graph". That is why "*monthly graph;" counts as unread below, yet is still read as that
    // option.
    const auto offered =
        CReportPlugin::ParseOptions("Hourly Graph[Graph Type];Daily Graph[Graph Type];*Monthly Graph");
    using Unread = std::vector<std::tuple<std::string, bool, std::string>>;  // text, unended, read as
    // The flag can be true just for the last text, as a ";" ends the ones before it. The third
    // value is the offered option still found inside the text, or empty.
    struct Case {
        std::string chosen;
        Unread unread;
    } cases[] = {
        {"", {}},
        {"Monthly Graph;", {}},
        {"hourly GRAPH;daily graph;", {}},
        {" Monthly Graph;", {}},   // read past the blank
        {";; ;Daily Graph;", {}},  // empty and blank texts mean nothing
        {"Montly Graph;", {{"Montly Graph", false, ""}}},
        {"Monthly Graph", {{"Monthly Graph", true, ""}}},
        {"Daily Graph;Monthly Graph", {{"Monthly Graph", true, ""}}},
        {"Monthly Graph ;", {{"Monthly Graph ", false, ""}}},  // "graph ;" is not "graph;"
        {"Graph Type;[Graph Type];", {{"Graph Type", false, ""}, {"[Graph Type]", false, ""}}},
        // A ";" missing between two options: only the second is read.
        {"Hourly Graph Daily Graph;", {{"Hourly Graph Daily Graph", false, "Daily Graph"}}},
        {"*monthly graph;", {{"*monthly graph", false, "Monthly Graph"}}},
    };
    for (const Case& c : cases) {
        Unread got;
        for (const auto& u : CReportPlugin::UnreadOptions(c.chosen, offered))
            got.emplace_back(u.text, u.unended, u.readAs);
        EXPECT_EQ(got, c.unread) << c.chosen;
    }
    // A plug-in that offers nothing reads nothing.
    EXPECT_EQ(CReportPlugin::UnreadOptions("Anything;", CReportPlugin::ParseOptions("")).size(), 1u);
}

TEST(ReportPlugin, FailedLoadsLeaveTheWrapperAsItWas) {
    TempDir dir;
    const std::string garbage = dir / "KPVGarbage.so";
    std::ofstream(garbage) << "not a library";

    CReportPlugin plugin;
    // One wrapper goes through four failures: a name without a folder, a text file, a module that
    // Load refuses and a missing file. None may leave a binding, a name or options behind, but
    // each must leave an error text.
    for (const std::string& path :
         {std::string("KPVTestProbe.so"), garbage, kNoPreparer, dir / "missing.so"}) {
        EXPECT_FALSE(plugin.Load(path)) << path;
        EXPECT_FALSE(plugin.IsBound());
        EXPECT_EQ(plugin.GetPluginName(), nullptr);
        EXPECT_EQ(plugin.GetOptions(), nullptr);
        EXPECT_FALSE(plugin.GetLastError().empty());
        std::string result = "untouched";
        CSite site;
        // Without a binding Prepare fails and leaves the caller's result text alone.
        EXPECT_FALSE(plugin.Prepare(nullptr, result, site, "", 0, 0));
        EXPECT_EQ(result, "untouched");
    }
    ASSERT_TRUE(plugin.Load(kProbe));
    EXPECT_STREQ(plugin.GetPluginName(), "Probe");
    EXPECT_TRUE(plugin.HasProgress());

    // A later failure keeps the working binding.
    EXPECT_FALSE(plugin.Load(kNoPreparer));
    ASSERT_TRUE(plugin.IsBound());
    EXPECT_STREQ(plugin.GetPluginName(), "Probe");
    EXPECT_STREQ(plugin.GetOptions(), "*Lines;Range[Group]");
}

TEST(ReportPlugin, PrepareHandsOverLinesRangeAndResult) {
    CReportPlugin plugin;
    ASSERT_TRUE(plugin.Load(kProbe));
    CSite site;
    site.m_strSiteName = "Shop";
    const time_t from = LocalTime(2004, 10, 20, 0, 0, 0), to = LocalTime(2004, 10, 20, 23, 59, 59);
    // The middle hit is one second past the end and drops out. The bar in "/c|x" is not escaped in
    // the line, so bars alone do not mark the field borders reliably.
    site.m_arrStats = {Hit(from, "1.1.1.1", "/a"), Hit(to + 1, "2.2.2.2"), Hit(to, "3.3.3.3", "/c|x")};

    std::string result;
    EXPECT_EQ(plugin.Prepare(nullptr, result, site, "Lines;Range;", from, to), 1);
    // 20 October 2004 was a Wednesday (day 3).
    EXPECT_EQ(result,
              "from=2004-10-20 00:00:00/3/0 to=2004-10-20 23:59:59/3\n"
              "2004-10-20 00:00:00|1.1.1.1|/a||\n"
              "2004-10-20 23:59:59|3.3.3.3|/c|x||\n");

    // The report succeeds without a text, and the one from the previous call must not survive in
    // result.
    EXPECT_EQ(plugin.Prepare(nullptr, result, site, "NoResult;", from, to), 1);
    EXPECT_EQ(result, "");
    EXPECT_EQ(plugin.Prepare(nullptr, result, site, "Fail;", from, to), 0);
    EXPECT_EQ(result, "Probe failed");

    // An empty range still reaches the plug-in, with no lines.
    EXPECT_EQ(plugin.Prepare(nullptr, result, site, "Lines;", to + 100, to + 200), 1);
    EXPECT_EQ(result, "");
}

TEST(ReportPlugin, ThePlugInFillsTheHostsChartThroughItsVirtualFunctions) {
    CReportPlugin plugin;
    ASSERT_TRUE(plugin.Load(kProbe));
    CSite site;
    site.m_strSiteName = "Shop";
    CChartControl chart;
    chart.Create(300, 300);
    std::string result;
    ASSERT_EQ(plugin.Prepare(&chart, result, site, "Chart;", 0, 10), 1);
    const ChartValue* title = chart.FindProperty(CChartControl::PROP_TITLE);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->AsText(), "Shop;Probe");
    EXPECT_EQ(chart.FindProperty(CFlpGrf::DISPID_BACKCOLOR)->AsInt(), 0xC0C0C0);
    ASSERT_EQ(chart.GetCells().size(), 6u);
    EXPECT_EQ(chart.GetCells().at({3, 0}).AsText(), "Three");
    EXPECT_EQ(chart.GetCells().at({3, 1}).AsInt(), 30);
    EXPECT_EQ(chart.GetPointColors().at(3), 0x400000u);
}

TEST(ReportPlugin, ProgressMessagesReachTheProgressAndAnEarlierCancelIsForgotten) {
    CReportPlugin plugin;
    ASSERT_TRUE(plugin.Load(kProbe));
    CSite site;
    RecordingProgress progress;
    progress.cancel = TRUE;  // left over from an earlier, cancelled operation
    std::string result;
    EXPECT_EQ(plugin.Prepare(nullptr, result, site, "Progress;", 0, 10, &progress), 1);
    // The probe asks about a cancel before each of its three steps and once after the last, hence
    // four CheckCancel entries around SetPos 0, 33 and 66.
    const std::vector<std::string> expected = {
        "ResetCancel",                                                     // the host operation starts clean
        "ResetCancel", "Show 1",    "ShowControls 011", "SetRange 0 100",  // WM_PROGRESS_SHOW
        "CheckCancel", "SetPos 0",  "CheckCancel",      "SetPos 33",
        "CheckCancel", "SetPos 66", "CheckCancel",
        "Show 0",  // WM_PROGRESS_HIDE
    };
    EXPECT_EQ(progress.calls, expected);

    // A cancel confirmed during the report ends it.
    struct CancelOnSecondQuery : RecordingProgress {
        int queries = 0;
        // Counts its calls without logging them: the first query answers FALSE, the second TRUE.
        // As the cancel flag stays FALSE, SetPos keeps saying carry on, and the report is stopped
        // by this query alone.
        BOOL CheckCancel() override { return ++queries >= 2; }
    } cancelling;
    EXPECT_EQ(plugin.Prepare(nullptr, result, site, "Progress;", 0, 10, &cancelling), 0);
    EXPECT_EQ(result, "Cancelled by user");
    // Even a cancelled report must hide the progress again as its last act.
    EXPECT_EQ(cancelling.calls.back(), "Show 0");
}

TEST(ProgressWindow, UnknownMessagesAndMissingProgressAnswerZero) {
    CProgressWindow window;
    HWND wnd = window.GetHandle();
    // The handle carries its own send function and context, so a message is a plain call. With no
    // progress set yet, the query is answered 0, meaning no cancel.
    EXPECT_EQ(wnd->send(wnd->ctx, WM_PROGRESS_QUERYCANCEL, 0, 0), 0);
    RecordingProgress progress;
    progress.cancel = TRUE;
    window.SetProgress(&progress);
    EXPECT_EQ(wnd->send(wnd->ctx, WM_PROGRESS_QUERYCANCEL, 0, 0), 1);
    EXPECT_EQ(wnd->send(wnd->ctx, 0x0400 + 9, 0, 0), 0);
    // The single entry proves that neither the query before SetProgress nor the unknown message
    // reached the progress.
    EXPECT_EQ(progress.calls, std::vector<std::string>{"CheckCancel"});
}

TEST(PluginArray, LoadsSortedSkipsAndReportsBrokenModules) {
    TempDir app;
    const std::string plugins = app / "Plugins";
    fs::create_directories(plugins);
    fs::copy_file(kProbe, plugins + "/a_probe.so");
    fs::copy_file(kNoPreparer, plugins + "/b_incomplete.so");
    fs::copy_file(kDump, plugins + "/c_dump.so");
    std::ofstream(plugins + "/readme.txt") << "not a module";
    TempDir outside;
    // The link leads to a copy of the module that loads as c_dump.so, so it is the link that gets
    // refused and not the module's content.
    fs::copy_file(kDump, outside / "evil.so");
    fs::create_symlink(outside / "evil.so", plugins + "/d_link.so");

    CRecordingNotifier notifier;
    CScopedNotifier scope(&notifier);
    CPluginArray array;
    ASSERT_TRUE(array.LoadPlugins(plugins));
    ASSERT_EQ(array.GetSize(), 2);
    EXPECT_STREQ(array[0]->GetPluginName(), "Probe");
    EXPECT_STREQ(array[1]->GetPluginName(), "Debug Log Contents");
    EXPECT_EQ(array[2], nullptr);

    // The messages carry the resolved folder, which differs from the plain path if the temporary
    // folder itself lies behind a link.
    const std::string real = fs::canonical(plugins).string();
    ASSERT_EQ(notifier.boxes.size(), 2u);
    EXPECT_EQ(notifier.boxes[0].text, "Error loading plugin: " + real + "/b_incomplete.so");
    EXPECT_EQ(notifier.boxes[1].text, "Error loading plugin: " + real + "/d_link.so");
    EXPECT_EQ(notifier.boxes[0].type & MB_TYPEMASK, static_cast<unsigned>(MB_OK));

    // Names match without regard to case. The results are positions in load order, a_probe.so
    // before c_dump.so, and -1 stands for not found.
    EXPECT_EQ(array.FindByName("debug log contents"), 1);
    EXPECT_EQ(array.FindByName("PROBE"), 0);
    EXPECT_EQ(array.FindByName("Basics"), -1);
}

TEST(PluginArray, NothingToLoad) {
    TempDir app;
    CPluginArray array;
    EXPECT_FALSE(array.LoadPlugins(app / "Plugins"));
    fs::create_directories(app / "Plugins");
    EXPECT_FALSE(array.LoadPlugins(app / "Plugins"));
    EXPECT_EQ(array.GetSize(), 0);
}

TEST(ReportTemplates, ReadWholeOrFail) {
    TempDir app;
    CReportTemplates t;
    EXPECT_FALSE(t.LoadTemplates(app.path()));
    fs::create_directories(app / "Plugins");
    // The length is given because the text would otherwise end at its zero byte. Zero, CR and LF
    // must come back unchanged, so the file is written in binary mode.
    std::ofstream(app / "Plugins/template.html", std::ios::binary) << std::string("a\0b\r\n", 5);
    // The second template is absent, so the load fails, yet the one that was read stays in
    // m_strTemplate.
    EXPECT_FALSE(t.LoadTemplates(app.path()));
    EXPECT_EQ(t.m_strTemplate, std::string("a\0b\r\n", 5));
    // Opening the stream is enough to create an empty file, and an empty template counts as read.
    std::ofstream(app / "Plugins/nographtemplate.html");
    EXPECT_TRUE(t.LoadTemplates(app.path()));
    EXPECT_EQ(t.m_strNoGraphTemplate, "");

    // The templates we ship carry every placeholder.
    CReportTemplates shipped;
    ASSERT_TRUE(shipped.LoadTemplates(VANTREL_APP_DIR));
    for (const char* p :
         {"[%SITENAME%]", "[%DATETIME%]", "[%DATE%]", "[%FROM%]", "[%TO%]", "[%GRAPH%]", "[%TABLE%]"})
        EXPECT_NE(shipped.m_strTemplate.find(p), std::string::npos) << p;
    for (const char* p : {"[%SITENAME%]", "[%DATETIME%]", "[%DATE%]", "[%FROM%]", "[%TO%]", "[%TABLE%]"})
        EXPECT_NE(shipped.m_strNoGraphTemplate.find(p), std::string::npos) << p;
    EXPECT_NE(shipped.m_strTemplate.find("trafalyxheader.gif"), std::string::npos);
    EXPECT_TRUE(fs::exists(std::string(VANTREL_APP_DIR) + "/trafalyxheader.gif"));
}

}  // namespace
