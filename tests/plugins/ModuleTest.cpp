/*
 * Checks the built plug-in files rather than the code linked into this test. Two helpers run
 * readelf and nm and turn their output into sets of names, from which the tests judge what each
 * file exports and contains. The other tests load the modules through PluginModule and compare
 * their descriptions, sizes and reports with expected values or with the same report body linked
 * in here. The modules must already stand in the Plugins folder under VANTREL_APP_DIR, and both
 * tools must be installed. A tool that fails yields an empty set, so the tests also require names
 * that have to be present.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BasicsReport.h"
#include "BrowserReport.h"
#include "EntryExitReport.h"
#include "PageHitReport.h"
#include "PluginModule.h"
#include "ProviderReport.h"
#include "RecordingChart.h"
#include "ReportTestUtil.h"
#include "SearchReport.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::set<std::string> names;
    FILE* p = popen(("readelf --dyn-syms -W '" + path + "'").c_str(), "r");
    if (!p) return names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // Reads the eight columns of a symbol row; titles, blank lines and rows without a name
        // have fewer and are passed over.
        if (!(in >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
        // UND marks a symbol the file imports rather than defines. The heading row needs its own
        // test on "Ndx", because its first word "Num:" ends in a colon just like a row number.
        if (num.empty() || num.back() != ':' || ndx == "UND" || ndx == "Ndx") continue;
        // Cuts off a symbol version, so "Preparer@@V1" becomes "Preparer". Without an @, find
        // returns npos and the whole name is kept.
        names.insert(name.substr(0, name.find('@')));
    }
    pclose(p);
    return names;
}

// The demangled names a built file or archive defines, local symbols included (clones folded into
// their function).
std::set<std::string> DefinedSymbols(const fs::path& path) {
    // From "0001a0 t foo(int) [clone .cold]" the first group takes "foo(int)". It is lazy, so
    // trailing clone marks fall to the second group. Static, so the pattern is compiled once.
    static const std::regex symbol("^[0-9a-f]+ [A-Za-z] (.*?)( \\[clone [^\\]]*\\])*$");
    std::set<std::string> names;
    // The tool's errors are discarded, so a missing file shows up only as an empty set.
    FILE* p = popen(("nm -C --defined-only '" + path.string() + "' 2>/dev/null").c_str(), "r");
    if (!p) return names;
    char line[4096];
    std::smatch m;
    while (fgets(line, sizeof line, p)) {
        std::string text(line);
        // The pattern's dot does not match a line break, so with it left on no line would match.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // Member headings that nm prints for an archive have no address and type letter in front,
        // so they do not match.
        if (std::regex_match(text, m, symbol)) names.insert(m[1]);
    }
    pclose(p);
    return names;
}

std::vector<fs::path> BuiltModules() {
    std::vector<fs::path> modules;
    for (const auto& e : fs::directory_iterator(fs::path(VANTREL_APP_DIR) / "Plugins"))
        if (e.path().extension() == ".so") modules.push_back(e.path());
    return modules;
}

TEST(PluginModules, ExportOnlyTheEntryPoints) {
    const std::set<std::string> allowed = {"GetPluginName", "GetOptions", "GetSize", "Preparer",
                                           "SetProgressWnd"};
    const auto modules = BuiltModules();
    // With no modules the loop below would check nothing and the test would pass.
    ASSERT_FALSE(modules.empty());
    for (const fs::path& m : modules) {
        EXPECT_EQ(m.filename().string().rfind("KPV", 0), 0u) << m;
        const auto names = DefinedDynamicSymbols(m.string());
        // Also catches a failed readelf: an empty set would pass the loop below without a single
        // check.
        EXPECT_TRUE(names.count("Preparer")) << m;
        for (const std::string& n : names) EXPECT_TRUE(allowed.count(n)) << m << " exports " << n;
    }
}

TEST(PluginModules, LoadStandaloneWithTheRequiredEntryPoints) {
    for (const fs::path& m : BuiltModules()) {
        PluginModule module(m.filename().string());
        ASSERT_TRUE(module.Complete()) << m << ": " << (module.handle ? "" : dlerror());
        EXPECT_NE(module.getPluginName()[0], '\0');
    }
}

// Hits for every module: a dozen pages hit 1 to 12 times by a few visitors over two days, with search
// engine referrers, browsers, a robot and texts that need escaping.
std::vector<std::string> SampleLines() {
    const char* const agents[] = {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
                                  "Mozilla/5.0 (X11; Linux) <script>", "Googlebot/2.1 (Linux)",
                                  "Strange agent"};
    // The query %3Cb%3E+%26amp decodes to "<b> &amp", text that must be escaped again when it is
    // written to a report.
    const char* const referrers[] = {"http://www.google.com/search?hl=en&q=blue+cars&btnG=Search", "-",
                                     "http://www.google.com/search?q=%3Cb%3E+%26amp", "localfile.html",
                                     "HTTPS://example.com/\"x\""};
    std::vector<std::string> lines;
    int n = 0;
    for (int round = 0; round < 12; ++round)
        for (int k = 12; k > round; --k, ++n) {
            char when[32];
            // Times rise with n: 0 gives 2026-03-04 08:00:00, 59 gives 13:59:53 and 60 moves on to
            // 2026-03-05 14:00:00. The last, 77, gives 15:17:59.
            std::snprintf(when, sizeof when, "2026-03-0%d %02d:%02d:%02d", 4 + n / 60, 8 + n / 10 % 12,
                          n % 60, n * 7 % 60);
            // Address and referrer both follow n % 5, so a visitor keeps one referrer. The agent
            // follows n % 4, so over 20 lines each visitor appears with every agent.
            lines.push_back(std::string(when) + "|10.0.0." + std::to_string(1 + n % 5) + "|/p" +
                            std::to_string(k) + ".htm|" + referrers[n % 5] + "|" + agents[n % 4]);
        }
    return lines;
}

// A module's report through its Preparer equals the report body linked into this test.
void ExpectSameAsLibrary(PluginModule& module, ReportBodyFn body, const char* options) {
    const auto lines = SampleLines();
    // Each run gets its own chart, so the recorded drawing calls can be compared as well as the
    // text.
    CRecordingChart viaModule, viaLibrary;
    const auto fromModule = RunReport(module.preparer, &viaModule, lines, options);
    const auto fromLibrary = RunReport(body, &viaLibrary, lines, options);
    EXPECT_EQ(fromModule.result, 1) << fromModule.text;
    // This shows that the module runs the same report, not that the report itself is right.
    EXPECT_EQ(fromModule.text, fromLibrary.text);
    EXPECT_EQ(viaModule.calls, viaLibrary.calls);
}

// The result is one number: 21 means width 2 and height 1. Starting values that differ, such as 3
// and 4 giving 34, show a size left alone, where 11 shows that both were set to 1.
struct SizeCase {
    const char* options;
    int width, height;  // as the host sets them before the call
    int size;           // width * 10 + height after it
};

// What one module must answer. The report function runs last, on the module already loaded for the
// other checks.
struct EntryPointCase {
    const char* file;
    const char* name;
    const char* options;
    bool progress;  // exports SetProgressWnd
    std::vector<SizeCase> sizes;
    std::function<void(PluginModule&)> report;
};

TEST(PluginModules, EntryPointsOfEveryModule) {
    const EntryPointCase cases[] = {
        {"KPVBasics.so",
         "Basics",
         "Hourly Graph[Graph Type];Daily Graph[Graph Type];*Monthly Graph",
         true,
         {{"Daily Graph;", 1, 1, 11}, {"hourly graph;", 1, 1, 21}},
         [](PluginModule& m) { ExpectSameAsLibrary(m, &kpv::PrepareBasicsReport, "Daily Graph;"); }},
        {"KPVBrowser.so",
         "Client Information",
         "*Graph Browsers;Graph Operating Systems;All Browser Data;Top 30 Client Addresses;All Client "
         "Addresses;Top 30 Referrers;All Referrers",
         false,
         {{"Graph Browsers;", 3, 4, 34}},  // left as the host set them
         [](PluginModule& m) { ExpectSameAsLibrary(m, &kpv::PrepareClientReport, "All Referrers;"); }},
        {"KPVEntryExit.so",
         "Entry/Exit pages",
         "*Top 10 Entry/Exit pages;Top 30 Entry/Exit pages;All Entry/Exit pages;Top 10 User Navigation "
         "Paths;Top 30 User Navigation Paths;All User Navigation Paths",
         false,
         {{"Top 10 Entry/Exit pages;", 1, 1, 0}},
         [](PluginModule& m) { ExpectSameAsLibrary(m, &kpv::PrepareEntryExitReport, ""); }},
        {"KPVGeography.so",
         "Geographical information",
         "*Top 10 Countries;Top 30 Countries;All Countries",
         false,
         {{"", 5, 7, 11}},
         [](PluginModule& m) {
             // The module looks for the database beside the running program (here the test
             // executable's folder, which has none).
             const std::string line = "2026-03-04 10:00:00|1.2.3.4|/index.htm|-|Agent";
             // Points into the string above, which must live until both runs are done.
             const char* lines[] = {line.c_str(), nullptr};
             CRecordingChart chart;
             std::string text;
             // A chosen report needs the database, so the run fails and the reason becomes its
             // text. Only the start of that text is compared.
             EXPECT_EQ(m.Run(&chart, lines, "Top 10 Countries;", text), 0);
             EXPECT_EQ(text.rfind("Unable to open the IP database.", 0), 0u) << text;
             // With no option chosen the run succeeds without the database. The same text variable
             // is used again, so the earlier message must be gone.
             EXPECT_EQ(m.Run(&chart, lines, "", text), 1);
             EXPECT_EQ(text, "");
         }},
        {"KPVPageHit.so",
         "Page Hits",
         "*First 10 Only;Ascending",
         false,
         {{"First 10 Only;", 1, 1, 11}},
         [](PluginModule& m) { ExpectSameAsLibrary(m, &kpv::PreparePageHitReport, "First 10 Only;"); }},
        {"KPVProvider.so",
         "Provider Information",
         "View Descending",
         true,
         {{"View Descending;", 1, 1, 11}},
         [](PluginModule& m) {
             // No hits, so no name is looked up.
             CRecordingChart chart;
             // The title "S" must come back in the layout title "S; Provider Data" below. The
             // table is still closed and the chart still set up when there are no hits.
             const auto r = RunReport(m.preparer, &chart, {}, "", "S");
             EXPECT_EQ(r.result, 1);
             EXPECT_TRUE(Rows(r.text).empty());
             EXPECT_TRUE(r.text.ends_with("</TABLE>\n<BR><BR>"));
             auto expected = ExpectedPreamble();
             Append(expected, ExpectedLayout(1, "S; Provider Data", false));
             EXPECT_EQ(chart.calls, expected);
         }},
        {"KPVSearch.so",
         "Search Engines",
         "*Top 10 Search Engines;All Search Engines;Top 10 Search Keywords;Top 30 Search Keywords;All "
         "Search Keywords;Top 10 Spider Robot Visits;All Spider Robot Visits",
         false,
         {{"", 3, 4, 11}},
         [](PluginModule& m) {
             ExpectSameAsLibrary(
                 m, &kpv::PrepareSearchReport,
                 "Top 10 Search Engines;All Search Engines;Top 10 Search Keywords;Top 30 Search "
                 "Keywords;All Search Keywords;Top 10 Spider Robot Visits;All Spider Robot Visits;");
         }},
    };
    for (const EntryPointCase& c : cases) {
        SCOPED_TRACE(c.file);
        PluginModule module(c.file);
        ASSERT_TRUE(module.Complete()) << dlerror();
        EXPECT_STREQ(module.getPluginName(), c.name);
        EXPECT_STREQ(module.getOptions(), c.options);
        // The pointer is null where a module has no such export, so a missing one is a fault only
        // when the case expects it.
        EXPECT_EQ(module.setProgressWnd != nullptr, c.progress);
        for (const SizeCase& size : c.sizes) {
            // Copies, because getSize writes through the pointers and the cases are const.
            int w = size.width, h = size.height;
            module.getSize(size.options, &w, &h);
            EXPECT_EQ(w * 10 + h, size.size) << size.options;
        }
        c.report(module);
    }
}

// The host's hit record ::CStat and the plug-ins' kpv::CStat share a name by design; no built file may
// hold both. So the program and its modules hold no frame code (what they share with the plug-ins
// comes from the base library), and a plug-in holds no host record.
TEST(PluginModules, EachSideHoldsOnlyItsOwnHitRecord) {
    // Matches CStat or CStatArray unless a colon, letter, digit or underscore stands before it.
    // "CStat::Page()" and "vector<CStat>" match, while "kpv::CStat::Page()" and "CStats" do not.
    const std::regex hostRecord("(^|[^:A-Za-z0-9_])CStat(Array)?\\b");
    const auto hostNames = [&](const std::set<std::string>& names) {
        size_t n = 0;
        for (const std::string& name : names) n += std::regex_search(name, hostRecord) ? 1 : 0;
        return n;
    };
    const std::set<std::string> base = DefinedSymbols(VANTREL_BASE_LIBRARY);
    // Shows that the base library's symbols were really read. With an empty set, shared functions
    // such as HtmlEscape would be counted as frame code below.
    ASSERT_TRUE(std::any_of(base.begin(), base.end(),
                            [](const std::string& name) { return name.starts_with("kpv::HtmlEscape"); }));
    // Names of the plug-ins' namespace that the base library does not define.
    const auto frameNames = [&](const std::set<std::string>& names) {
        std::vector<std::string> frame;
        for (const std::string& name : names)
            if (name.find("kpv::") != std::string::npos && !base.count(name)) frame.push_back(name);
        return frame;
    };

    const fs::path app(VANTREL_APP_DIR);
    const auto program = DefinedSymbols(app / "vantrel");
    // A program without a symbol table would give no names and pass the checks below unseen.
    ASSERT_GT(hostNames(program), 0u) << "the program's symbol table lists its hit record";
    std::string notBuilt;  // a build without the windows module
    for (const char* file : {"vantrel", "libvantrel_gui.so", "libvantrel_chart.so"}) {
        if (!fs::exists(app / file)) {
            // Noted rather than failed, so the files that were built are still checked.
            notBuilt += std::string(" ") + file;
            continue;
        }
        for (const std::string& name : frameNames(DefinedSymbols(app / file)))
            ADD_FAILURE() << file << " holds frame code: " << name;
    }
    for (const fs::path& m : BuiltModules()) {
        const auto names = DefinedSymbols(m);
        // A plug-in must show some frame code; otherwise the zero expected on the next line could
        // just mean that no symbols were read.
        EXPECT_GT(frameNames(names).size(), 0u) << m;
        EXPECT_EQ(hostNames(names), 0u) << m;
    }
    // Stands last because it leaves the test at once. Failures recorded before it still count as
    // failures.
    if (!notBuilt.empty()) GTEST_SKIP() << "not built here, so not checked:" << notBuilt;
}

}  // namespace
