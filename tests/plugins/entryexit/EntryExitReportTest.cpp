/*
 * Runs the entry and exit page report on made-up log lines and reads its HTML tables back. The
 * report groups hits by address, orders them by time and splits them into visits; each visit adds
 * one to its first page, its last page and its path. The tests cover where a visit ends, the order
 * of visits with equal counts, the option text that picks the tables, and the row limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "../ReportTestUtil.h"
#include "EntryExitReport.h"

using namespace kpv;

namespace {

// A hit `seconds` after 2026-03-04 10:00:00 local time.
std::string Hit(const std::string& address, int seconds, const std::string& page) {
    // For example 3661 seconds give 11:01:01. The date is fixed, so seconds must stay below 50400,
    // where the hour would reach 24.
    const int h = 10 + seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    char when[32];
    std::snprintf(when, sizeof when, "2026-03-04 %02d:%02d:%02d", h, m, s);
    return std::string(when) + "|" + address + "|" + page + "|-|Agent";
}

struct Visits {
    Counts entries, exits, paths;
};
// Two options give three tables, because the entry/exit option writes one table for entries and
// one for exits. Each is picked out by its title.
Visits RunVisits(const std::vector<std::string>& lines) {
    auto r =
        RunReport(&PrepareEntryExitReport, nullptr, lines, "All Entry/Exit pages;All User Navigation Paths;");
    EXPECT_EQ(r.result, 1) << r.text;
    return {Table(r.text, "All Entry Pages"), Table(r.text, "All Exit Pages"),
            Table(r.text, "All User Navigation Paths")};
}

TEST(EntryExitReport, NavigationPaths) {
    // A pause of 3600 seconds or more between two hits of one address starts a new visit, while
    // 3599 does not. In the second case the hits at 0, 600 and 1200 form one visit, and the 6000
    // seconds up to 7200 begin another.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        // A page is left out of the path when the path text already ends with it: "/index.html"
        // adds nothing to "/x/index.html", yet it is still the exit page. A page seen again after
        // another one is added again, as in "/a; /b; /a".
        Counts entries, exits, paths;
    } cases[] = {
        {"single hit", {Hit("1.1.1.1", 0, "/a")}, {{"/a", "1"}}, {{"/a", "1"}}, {{"/a", "1"}}},
        {"two visits at a pause",
         {Hit("1.1.1.1", 0, "/a"), Hit("1.1.1.1", 600, "/b"), Hit("1.1.1.1", 1200, "/b"),
          Hit("1.1.1.1", 7200, "/c")},
         {{"/a", "1"}, {"/c", "1"}},
         {{"/b", "1"}, {"/c", "1"}},
         {{"/a; /b", "1"}, {"/c", "1"}}},
        {"exactly an hour",
         {Hit("1.1.1.1", 0, "/a"), Hit("1.1.1.1", 3600, "/b")},
         {{"/a", "1"}, {"/b", "1"}},
         {{"/a", "1"}, {"/b", "1"}},
         {{"/a", "1"}, {"/b", "1"}}},
        {"a second less",
         {Hit("1.1.1.1", 0, "/a"), Hit("1.1.1.1", 3599, "/b")},
         {{"/a", "1"}},
         {{"/b", "1"}},
         {{"/a; /b", "1"}}},
        {"path already ends with the page",
         {Hit("1.1.1.1", 0, "/x/index.html"), Hit("1.1.1.1", 5, "/index.html")},
         {{"/x/index.html", "1"}},
         {{"/index.html", "1"}},
         {{"/x/index.html", "1"}}},
        {"back to a page",
         {Hit("1.1.1.1", 0, "/a"), Hit("1.1.1.1", 5, "/b"), Hit("1.1.1.1", 9, "/a")},
         {{"/a", "1"}},
         {{"/a", "1"}},
         {{"/a; /b; /a", "1"}}},
        {"lines out of time order",
         {Hit("1.1.1.1", 60, "/b"), Hit("1.1.1.1", 0, "/a")},
         {{"/a", "1"}},
         {{"/b", "1"}},
         {{"/a; /b", "1"}}},
        {"interleaved visitors",
         {Hit("1.1.1.1", 0, "/a"), Hit("2.2.2.2", 10, "/x"), Hit("1.1.1.1", 20, "/b"),
          Hit("2.2.2.2", 30, "/y"), Hit("1.1.1.1", 40, "/c")},
         {{"/a", "1"}, {"/x", "1"}},
         {{"/c", "1"}, {"/y", "1"}},
         {{"/a; /b; /c", "1"}, {"/x; /y", "1"}}},
        {"last address alone",
         {Hit("1.1.1.1", 0, "/a"), Hit("1.1.1.1", 9, "/b"), Hit("9.9.9.9", 5, "/z")},
         {{"/a", "1"}, {"/z", "1"}},
         {{"/b", "1"}, {"/z", "1"}},
         {{"/a; /b", "1"}, {"/z", "1"}}},
        {"empty page is /", {Hit("1.1.1.1", 0, "")}, {{"/", "1"}}, {{"/", "1"}}, {{"/", "1"}}},
        {"same visit twice over",
         {Hit("1.1.1.1", 0, "/a"), Hit("1.1.1.1", 9, "/b"), Hit("2.2.2.2", 0, "/a"), Hit("2.2.2.2", 9, "/b")},
         {{"/a", "2"}},
         {{"/b", "2"}},
         {{"/a; /b", "2"}}},
    };
    for (const Case& c : cases) {
        Visits v = RunVisits(c.lines);
        EXPECT_EQ(v.entries, c.entries) << c.what;
        EXPECT_EQ(v.exits, c.exits) << c.what;
        EXPECT_EQ(v.paths, c.paths) << c.what;
    }
}

// Visits of equal count are listed in the order their visitors are walked: their hits as
// CompareHitsByAddress orders them, and addresses that differ only in case by their bytes. The lines
// are in another order; the addresses agree in their first 16 bytes, differ in case alone, or one
// starts another.
TEST(EntryExitReport, VisitorOrder) {
    const std::vector<std::pair<std::string, std::string>> walked = {
        {"10.0.0.1", "/p0"},
        {"10.0.0.10", "/p1"},
        {"HOST-0123456789a-A.test", "/p2"},
        {"host-0123456789a-A.test", "/p3"},
        {"host-0123456789A-b.test", "/p4"},
        {"host-0123456789a-b.test", "/p5"},
        {"host-0123456789a-b.test2", "/p6"},
        {"zz", "/p7"},
        {"\xC3\xA9t\xC3\xA9", "/p8"},
    };
    std::vector<std::string> lines;
    // Testing before the decrement lets the unsigned index run down to 0 and stop there.
    for (size_t i = walked.size(); i-- > 0;) lines.push_back(Hit(walked[i].first, 0, walked[i].second));
    // Breaks the plain reversal, so that a report which merely turned its input round would fail.
    std::swap(lines[1], lines[5]);
    // Each visitor has a single hit, so the paths all count 1 and only the walking order decides
    // the rows.
    auto r = RunReport(&PrepareEntryExitReport, nullptr, lines, "All User Navigation Paths;");
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [address, page] : walked) expected.push_back({page, "1"});
    EXPECT_EQ(Rows(r.text), expected);

    // The same order from the comparator that defines it.
    std::vector<const char*> texts;
    for (const std::string& line : lines) texts.push_back(line.c_str());
    // The loader is given no count; a null pointer ends the array. The other pointers refer to
    // lines, which must stay unchanged while they are in use.
    texts.push_back(nullptr);
    ASSERT_TRUE(LoadHits(texts.data(), PageTreatment::None));
    // LoadHits fills a global array; sorting a copy leaves that shared state as loaded.
    std::vector<CStat> hits(g_StatArray.begin(), g_StatArray.end());
    std::sort(hits.begin(), hits.end(), [](const CStat& a, const CStat& b) {
        const int c = CompareHitsByAddress(a, b);
        // Addresses differing only in case compare as 0 and are then ordered by bytes. Without
        // this their order would be undefined, since std::sort is not stable.
        return c != 0 ? c < 0 : a.Address() < b.Address();
    });
    std::vector<std::pair<std::string, std::string>> sorted;
    for (const CStat& hit : hits) sorted.push_back({std::string(hit.Page()), "1"});
    EXPECT_EQ(sorted, expected);
}

std::vector<std::string> GoldenLines() {
    return {Hit("10.0.0.2", 0, "/index.htm"),        Hit("10.0.0.1", 0, "/index.htm"),
            Hit("10.0.0.1", 30, "/a.cgi?x=1&y=<2>"), Hit("10.0.0.2", 50, "/b.htm"),
            Hit("10.0.0.1", 4000, "/b.htm"),         Hit("10.0.0.3", 1, "/index.htm")};
}

size_t TableCount(const std::string& html) {
    size_t n = 0;
    for (size_t p = html.find("<TABLE"); p != std::string::npos; p = html.find("<TABLE", p + 1)) ++n;
    return n;
}

TEST(EntryExitReport, GoldenAndOptions) {
    auto r = RunReport(&PrepareEntryExitReport, nullptr, GoldenLines(),
                       "Top 10 Entry/Exit pages;All Entry/Exit pages;Top 30 User Navigation Paths;");
    ASSERT_EQ(r.result, 1);
    EXPECT_TRUE(MatchesGolden(r.text, VANTREL_TEST_DATA "/plugins/entryexit_golden.html"));
    EXPECT_NE(r.text.find("&nbsp;/index.htm; /a.cgi?x=1&amp;y=&lt;2&gt;&nbsp;"), std::string::npos);

    // Empty options select the three "All" tables; otherwise only the tables asked for appear,
    // entry pages before exit pages.
    struct Case {
        const char* options;
        std::vector<std::string> titles;
    } cases[] = {
        {"", {"All Entry Pages", "All Exit Pages", "All User Navigation Paths"}},
        {"Top 10 Entry/Exit pages;All Entry/Exit pages;",
         {"Top 10 Entry Pages", "Top 10 Exit Pages", "All Entry Pages", "All Exit Pages"}},
        {"Top 30 Entry/Exit pages;Top 10 User Navigation Paths;",
         {"Top 30 Entry Pages", "Top 30 Exit Pages", "Top 10 User Navigation Paths"}},
        {"All User Navigation Paths;", {"All User Navigation Paths"}},
    };
    for (const Case& c : cases) {
        auto rc = RunReport(&PrepareEntryExitReport, nullptr, GoldenLines(), c.options);
        EXPECT_EQ(TableCount(rc.text), c.titles.size()) << c.options;
        size_t at = 0;
        for (const std::string& t : c.titles) {
            // Each search starts where the previous title was found, so the titles must also come
            // in the listed order. A miss keeps the old position, and the remaining titles are
            // still checked.
            const size_t p = rc.text.find("<B>" + t + "</B>", at);
            EXPECT_NE(p, std::string::npos) << c.options << ": " << t;
            at = p == std::string::npos ? at : p;
        }
    }
    // Without any hits the report returns 0 and a plain message in place of tables.
    auto none = RunReport(&PrepareEntryExitReport, nullptr, {}, "");
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.text, "No statistics available");
}

TEST(EntryExitReport, Limits) {
    std::vector<std::string> lines;
    // Page "/p" + k is visited once by each of k separate addresses, so its entry count is k.
    for (int k = 1; k <= 40; ++k)
        for (int i = 0; i < k; ++i)
            lines.push_back(
                Hit("10.0." + std::to_string(k) + "." + std::to_string(i), 0, "/p" + std::to_string(k)));
    auto r = RunReport(&PrepareEntryExitReport, nullptr, lines, "Top 10 Entry/Exit pages;");
    auto rows = Rows(r.text);
    // Ten entry rows and ten exit rows. The tenth entry row is "/p31", since 40 - 9 = 31.
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"/p40", "40"}));
    EXPECT_EQ(rows[9].second, "31");
}

}  // namespace
