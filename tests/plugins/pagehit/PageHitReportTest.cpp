/*
 * Runs the page hit report on made-up log lines and checks both of its outputs, the HTML table and
 * the calls made to a recording chart. RunReport feeds the lines and an option string to
 * PreparePageHitReport; Rows then reads the page and count pairs back from the HTML. The tests
 * cover how pages are grouped, how chart labels are shortened, how options set order and length,
 * and what remains when there are no hits.
 */
#include <gtest/gtest.h>

#include "../RecordingChart.h"
#include "../ReportTestUtil.h"
#include "PageHitReport.h"

using namespace kpv;

namespace {

// The seconds spill over into minutes, so 75 gives 10:01:15; the hour stays 10, and values from
// 3600 on repeat earlier times.
std::string Hit(const std::string& page, int second = 0) {
    char when[32];
    std::snprintf(when, sizeof when, "2026-03-04 10:%02d:%02d", second / 60 % 60, second % 60);
    return std::string(when) + "|10.0.0.1|" + page + "|-|Agent";
}

// n pages, page k (1-based) hit k times, in a shuffled but fixed order.
std::vector<std::string> PagesHitByRank(int n) {
    std::vector<std::string> lines;
    // Page k appears in rounds 0 to k - 1, which makes k hits; the round also serves as the
    // second, so the hits of one page have different times.
    for (int round = 0; round < n; ++round)
        for (int k = n; k >= 1; --k)
            if (round < k)
                lines.push_back(Hit("http://www.example.com/p" + std::to_string(k) + ".htm", round));
    return lines;
}

TEST(PageHitReport, GoldenWithHeaderRowEscapingAndEquals) {
    CRecordingChart chart;
    // Pages that differ only in letter case share a row, and so do the two odd pages, which end up
    // as "/odd=page" with 2 hits. The ampersand is escaped in the HTML but reaches the chart as it
    // is.
    const std::vector<std::string> lines = {Hit("http://www.example.com/index.htm"),
                                            Hit("http://www.example.com/a.cgi?x=1&y=2"),
                                            Hit("HTTP://WWW.EXAMPLE.COM/INDEX.HTM", 1),
                                            Hit("http://www.example.com/a.cgi?x=1&y=2", 2),
                                            Hit("http://www.example.com/a.cgi?x=1&y=2", 3),
                                            Hit("/odd<->page"),
                                            Hit("/odd=page")};
    auto r = RunReport(&PreparePageHitReport, &chart, lines, "First 10 Only;", "Site & Co");
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(Rows(r.text), (std::vector<std::pair<std::string, std::string>>{
                                {"http://www.example.com/a.cgi?x=1&amp;y=2", "3"},
                                {"HTTP://WWW.EXAMPLE.COM/INDEX.HTM", "2"},  // latest spelling
                                {"/odd=page", "2"}}));
    EXPECT_NE(r.text.find(
                  "<TR BGCOLOR=\"#CCCCCC\"><TD ALIGN=\"CENTER\"><FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN "
                  "STYLE=\"font-size: 8pt\"><B>Page</B></SPAN></FONT></TD>"),
              std::string::npos);
    EXPECT_TRUE(MatchesGolden(r.text, VANTREL_TEST_DATA "/plugins/pagehit_golden.html"));

    auto expected = ExpectedPreamble();
    Append(expected, ExpectedLayout(30, "Site & Co;Web Page Hits", true));
    Append(expected, ExpectedPoint(1, "/a.cgi?x=1&y=2", 3));
    Append(expected, ExpectedPoint(2, "/INDEX.HTM", 2));
    Append(expected, ExpectedPoint(3, "/odd=page", 2));
    EXPECT_EQ(chart.calls, expected);
}

TEST(PageHitReport, ChartLabels) {
    const std::string path40 = "/" + std::string(39, 'p');
    // A label is the path after the host, cut to 30 characters. A page with no path to find keeps
    // its whole text.
    struct Case {
        std::string page, label;
    } cases[] = {
        {"http://www.example.com" + path40, path40.substr(0, 30)},
        {"http://h/x", "/x"},
        {"http:///x/y", "/y"},  // the search starts at the second character after "//"
        {"/a/bare/path/that/is/longer/than/thirty", "/a/bare/path/that/is/longer/th"},
        {"http://host-without-path", "http://host-without-path"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PageChartLabel(c.page), c.label) << c.page;
}

TEST(PageHitReport, LimitsAndOrder) {
    const auto lines = PagesHitByRank(25);
    // All 25 pages have different counts, so the order has no ties. Sorting comes before the
    // limit: ascending with ten rows starts at p1 with 1 hit. Without the limit the table shows
    // all 25 pages but the chart stops at 21 points.
    struct Case {
        const char* options;
        size_t rows;
        const char* firstPage;
        const char* firstCount;
        int points;
    } cases[] = {
        {"First 10 Only;", 10, "http://www.example.com/p25.htm", "25", 10},
        {"", 25, "http://www.example.com/p25.htm", "25", 21},
        {"First 10 Only;Ascending;", 10, "http://www.example.com/p1.htm", "1", 10},
        {"Ascending;", 25, "http://www.example.com/p1.htm", "1", 21},
    };
    for (const Case& c : cases) {
        CRecordingChart chart;
        auto r = RunReport(&PreparePageHitReport, &chart, lines, c.options);
        auto rows = Rows(r.text);
        ASSERT_EQ(rows.size(), c.rows) << c.options;
        EXPECT_EQ(rows[0].first, c.firstPage) << c.options;
        EXPECT_EQ(rows[0].second, c.firstCount) << c.options;
        EXPECT_EQ(chart.Points(), c.points) << c.options;
        EXPECT_TRUE(chart.Has("prop 52 I2:30"));
    }
}

TEST(PageHitReport, NoHits) {
    CRecordingChart chart;
    auto r = RunReport(&PreparePageHitReport, &chart, {}, "First 10 Only;");
    // No hits is still a successful report: the table is closed without data rows, and the chart
    // gets its layout but no points.
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(CellTexts(r.text).empty());
    EXPECT_TRUE(r.text.ends_with("</B></SPAN></FONT></TD></TR></TABLE>\n"));
    auto expected = ExpectedPreamble();
    Append(expected, ExpectedLayout(30, "My Site;Web Page Hits", true));
    EXPECT_EQ(chart.calls, expected);
}

}  // namespace
