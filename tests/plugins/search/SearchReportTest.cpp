/*
 * Runs the search report on made-up log lines and checks the page text and the chart calls it
 * produces. The path is tested in layers: CrackReferrer splits a referrer into host and extra
 * part, ClassifyReferrer turns these into an engine and a keyword with the two tables filled
 * beforehand, and RunReport drives PrepareSearchReport over whole logs. The report tests read the
 * result back as rows, as raw text and as the calls a recording chart has noted, so a change in
 * the order of puts fails as well as a wrong number.
 */
#include <gtest/gtest.h>

#include "../RecordingChart.h"
#include "../ReportTestUtil.h"
#include "SearchReport.h"

using namespace kpv;

namespace {

// Joins time, address, page, referrer and agent with "|". Nothing is escaped, so a referrer or
// agent holding "|" would shift the fields. The default agent counts as no robot, which lets a
// test vary the referrer without adding robot visits.
std::string Hit(const std::string& referrer, const std::string& agent = "Mozilla/4.0") {
    return "2026-03-04 10:00:00|10.0.0.1|/index.htm|" + referrer + "|" + agent;
}

// The host loses user name, password and port but keeps its case and its IPv6 brackets. The extra
// part starts at the first "?" or "#", whichever comes first, so "/page#a?b" gives "#a?b". Escapes
// in it are decoded: "%26" becomes "&", "%00" ends the text, and an incomplete "%2" stays as
// written. A missing or empty scheme, a scheme starting with a digit and an empty host are
// refused.
TEST(UrlSplitter, Table) {
    const std::string longQuery = "?q=" + std::string(600, 'k');
    struct Case {
        std::string url;
        bool ok;
        std::string host, extra;
    } cases[] = {
        {"http://www.google.com/search?hl=en&q=blue+cars", true, "www.google.com", "?hl=en&q=blue+cars"},
        {"http://www.google.com/search?q=a%26b&x=1", true, "www.google.com", "?q=a&b&x=1"},
        {"http://www.google.com/search?q=x#frag", true, "www.google.com", "?q=x#frag"},
        {"http://www.google.com/page#a?b", true, "www.google.com", "#a?b"},
        {"http://WWW.GOOGLE.COM/search?q=x", true, "WWW.GOOGLE.COM", "?q=x"},
        {"https://user:pw@www.google.com:8080/search?q=x", true, "www.google.com", "?q=x"},
        {"http://www.google.com?q=x", true, "www.google.com", "?q=x"},
        {"http://www.google.com", true, "www.google.com", ""},
        {"http://www.google.com/search?q=a%00b", true, "www.google.com", "?q=a"},
        {"http://www.google.com/search?q=100%+sure%2", true, "www.google.com", "?q=100%+sure%2"},
        {"http://www.google.com/search" + longQuery, true, "www.google.com", longQuery},
        {"http://[::1]:80/x?y", true, "[::1]", "?y"},
        {"www.google.com/search?q=x", false, "", ""},
        {"", false, "", ""},
        {"-", false, "", ""},
        {"://www.google.com/?q=x", false, "", ""},
        {"http:///path?q=x", false, "", ""},
        {"1http://www.google.com/?q=x", false, "", ""},
    };
    for (const Case& c : cases) {
        // Both outputs start with a leftover value, so the refused cases also prove that a failure
        // empties them rather than leaving them untouched.
        std::string host = "stale", extra = "stale";
        EXPECT_EQ(CrackReferrer(c.url, host, extra), c.ok) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(extra, c.extra) << c.url;
    }
}

TEST(SearchReport, ReferrerClassification) {
    std::unordered_map<std::string, std::string> hosts, markers;
    FillSearchEngineTables(hosts, markers);
    EXPECT_EQ(hosts.size(), 10u);
    struct Case {
        std::string referrer, engine;
        bool hasKeyword;
        std::string keyword;
    } cases[] = {
        {"http://www.google.com/search?hl=en&q=blue+cars&btnG=Search", "Google", true, "blue+cars"},
        {"http://www.google.com/search?aq=f&q=x", "Google", true, "f"},  // first occurrence counts
        {"http://www.google.com/search?q=&hl=en", "Google", true, ""},
        {"http://www.google.com/search?hl=en&q=", "Google", true, ""},
        {"http://www.google.com/search?q=a%26b", "Google", true, "a"},  // decoded before the split
        {"http://www.google.com/", "Google", false, ""},
        {"http://www.yahoo.com/search?p=cheap+flights", "Yahoo", true, "cheap+flights"},
        {"http://www.lycos.com/?query=x&y", "Lycos", true, "x"},
        {"http://www.overture.com/d/search?Keywords=boats", "Overture", true, "boats"},
        {"http://www.excite.com/search/web/blue+cars", "Excite", false, ""},  // the path is not searched
        {"http://www.excite.com/x?/search/web/blue", "Excite", true, "blue"},
        {"http://www.looksmart.com/r?qt=lamps", "Looksmart", true, "lamps"},
        {"http://www.ask.com/web?q=why", "Ask Jeeves", true, "why"},
        {"http://WWW.GOOGLE.COM/search?q=x", "", false, ""},
        {"http://google.com/search?q=x", "", false, ""},
        {"http://www.example.com/?q=x", "", false, ""},
        {"-", "", false, ""},
    };
    for (const Case& c : cases) {
        ReferrerSearch s = ClassifyReferrer(c.referrer, hosts, markers);
        EXPECT_EQ(s.engine, c.engine) << c.referrer;
        EXPECT_EQ(s.hasKeyword, c.hasKeyword) << c.referrer;
        EXPECT_EQ(s.keyword, c.keyword) << c.referrer;
    }
    // A 600-character query is not dropped.
    const std::string words(600, 'w');
    EXPECT_EQ(ClassifyReferrer("http://www.google.com/search?q=" + words, hosts, markers).keyword, words);
}

const char* const kAllOptions =
    "Top 10 Search Engines;All Search Engines;Top 10 Search Keywords;Top 30 Search Keywords;All Search "
    "Keywords;Top 10 Spider Robot Visits;All Spider Robot Visits;";

// Ten hits whose counts the tests below rely on. Six name a known engine: Google four times, Yahoo
// and Excite once each. Only four carry a keyword, since the Excite words stand in the path and
// one Google hit has no query: "blue+cars" twice, "red" once, and "%3Cb%3E+%26amp", which decodes
// to "<b>+&amp" and is cut at the "&" to "<b>+". Changing a line here also changes the golden page
// and the chart points.
std::vector<std::string> GoldenLines() {
    return {Hit("http://www.google.com/search?hl=en&q=blue+cars&btnG=Search"),
            Hit("http://www.google.com/search?q=blue+cars"),
            Hit("http://www.google.com/search?q=%3Cb%3E+%26amp"),
            Hit("http://www.yahoo.com/search?p=red"),
            Hit("http://www.excite.com/search/web/boats"),
            Hit("-", "Googlebot/2.1 msnbot"),
            Hit("-", "msnbot/1.0"),
            Hit("-", "Yahoo! Slurp"),
            Hit("http://www.google.com/", "Mozilla/5.0 (compatible; Googlebot/2.1)"),
            Hit("http://www.example.com/?q=x", "googlebot")};
}

TEST(SearchReport, GoldenAllTables) {
    CRecordingChart chart;
    auto r = RunReport(&PrepareSearchReport, &chart, GoldenLines(), kAllOptions, "Shop");
    ASSERT_EQ(r.result, 1);
    EXPECT_TRUE(MatchesGolden(r.text, VANTREL_TEST_DATA "/plugins/search_golden.html"));
    for (const char* title :
         {"Top 10 Search Engines", "All Search Engines", "Top 10 Search Keywords", "Top 30 Search Keywords",
          "All Search Keywords", "Top 10 Spider Robot Visits", "All Spider Robot Visits"})
        EXPECT_NE(r.text.find(std::string("<B>") + title + "</B>"), std::string::npos) << title;
    // Rows come in page order, so the first one is the leader of the first table, the engines.
    auto rows = Rows(r.text);
    using Row = std::pair<std::string, std::string>;
    // Engines: Google 4, Yahoo 1, Excite 1.
    EXPECT_EQ(rows[0], (Row{"Google", "4"}));
    // Keywords escaped; "+" stays.
    EXPECT_NE(r.text.find("&nbsp;&lt;b&gt;+&nbsp;"), std::string::npos);
    EXPECT_NE(r.text.find("&nbsp;blue+cars&nbsp;"), std::string::npos);
    // Robots: the first token in search order wins; "googlebot" is no token.
    EXPECT_NE(r.text.find("&nbsp;Googlebot&nbsp;</SPAN></FONT></TD><TD ALIGN=\"Right\"> <FONT FACE=\"Arial\" "
                          "COLOR=\"#000000\"><SPAN STYLE=\"font-size: 8pt\">&nbsp;2&nbsp;"),
              std::string::npos);
    // The whole call list is compared, so the pieces must be appended in the order the report
    // makes them: preamble, layout, then points by falling count. Yahoo and Excite tie at 1 and
    // are expected in the order of their hits in GoldenLines.
    auto expected = ExpectedPreamble();
    Append(expected, ExpectedLayout(30, "Shop;Search Engines", true));
    Append(expected, ExpectedPoint(1, "Google", 4));
    Append(expected, ExpectedPoint(2, "Yahoo", 1));
    Append(expected, ExpectedPoint(3, "Excite", 1));
    EXPECT_EQ(chart.calls, expected);
}

// There is one chart however many tables are asked for. It shows the engines as soon as an engine
// or keyword table is chosen, so keywords alone still chart engines, and otherwise the robots,
// even when no option is set and the page has no table.
TEST(SearchReport, ChartFollowsTheTables) {
    struct Case {
        const char* options;
        const char* title;
        int points;
        size_t tables;
    } cases[] = {
        {"Top 10 Spider Robot Visits;", "S;Spider Robot visits", 3, 1},
        {"All Spider Robot Visits;Top 10 Spider Robot Visits;", "S;Spider Robot visits", 3, 2},
        {"Top 10 Search Keywords;", "S;Search Engines", 3, 1},
        {"", "S;Spider Robot visits", 3, 0},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, because calls left from the case before would add to the
        // points and could satisfy the title check.
        CRecordingChart chart;
        auto r = RunReport(&PrepareSearchReport, &chart, GoldenLines(), c.options, "S");
        EXPECT_EQ(r.result, 1);
        EXPECT_TRUE(chart.Has(std::string("prop 80 TEXT:") + c.title)) << c.options;
        EXPECT_EQ(chart.Points(), c.points) << c.options;
        size_t tables = 0;
        for (size_t p = r.text.find("<TABLE"); p != std::string::npos; p = r.text.find("<TABLE", p + 1))
            ++tables;
        EXPECT_EQ(tables, c.tables) << c.options;
    }
    // With no hits the result is 0 and the page is just the message, although every table is asked
    // for. Hits without options, the last case above, still give 1.
    auto r = RunReport(&PrepareSearchReport, nullptr, {}, kAllOptions);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.text, "No statistics available");
}

TEST(SearchReport, RankingAndLimits) {
    std::vector<std::string> lines;
    // Word k gets k hits, 820 lines in all, added from the rarest word to the most frequent, so
    // the expected ranking is the reverse of the order of arrival.
    for (int k = 1; k <= 40; ++k)
        for (int i = 0; i < k; ++i)
            lines.push_back(Hit("http://www.google.com/search?q=word" + std::to_string(k)));
    CRecordingChart chart;
    auto r = RunReport(&PrepareSearchReport, &chart, lines, "Top 30 Search Keywords;");
    auto rows = Rows(r.text);
    // Stops the test on a short list, since rows[29] is read below.
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"word40", "40"}));
    // Row i holds word 40 - i, so the last of the thirty has 11 hits and word1 to word10 are left
    // out.
    EXPECT_EQ(rows[29].second, "11");
    EXPECT_EQ(chart.Points(), 1);  // the engines: Google only
}

}  // namespace
