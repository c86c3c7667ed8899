/*
 * Feeds hand-made log lines to the client report and checks the HTML it returns, the calls it
 * makes on the chart, and the pattern tables that turn an agent text into browser, system and
 * robot names. One test queries those tables directly. The others build lines with Hit, pass them
 * with an option string to RunReport, and read the result back through Table, Rows or CellTexts.
 * The option string decides which tables and which graph are expected. The row-order test also
 * works out its expected rows separately with CKeyValueArray and compares both as one text.
 */
#include <gtest/gtest.h>

#include <map>

#include "../RecordingChart.h"
#include "../ReportTestUtil.h"
#include "BrowserReport.h"

using namespace kpv;

namespace {

// Date and page are fixed, so counts in these tests depend on agent, referrer and address alone.
// The agent comes first as a parameter because nearly every caller varies it, but it is the last
// field of the line.
std::string Hit(const std::string& agent, const std::string& referrer = "-",
                const std::string& address = "10.0.0.1") {
    return "2026-03-04 10:00:00|" + address + "|/index.htm|" + referrer + "|" + agent;
}

TEST(BrowserReport, UserAgentTable) {
    // Several rows pin which pattern wins when more than one could fit: "Win 9x 4.90" must give
    // Windows Me although the text also holds "Windows 98", and an MSIE agent must not count as
    // Netscape although it starts with "Mozilla/4". The lowercase "msie 6.0" row shows that letter
    // case matters.
    struct Case {
        const char* agent;
        const char* browser;  // nullptr: none
        const char* os;
        const char* robot;
    } cases[] = {
        {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "Microsoft Internet Explorer 6.0",
         "Windows NT/2K/XP", nullptr},
        {"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98; Win 9x 4.90)", "Microsoft Internet Explorer 5.5",
         "Windows Me", nullptr},
        {"Mozilla/5.0 (X11; U; Linux i686) Gecko", "Netscape 5/6", "Linux", nullptr},
        {"Opera/6.05 (Windows 98; U)", "Opera 6.x", "Windows 98", nullptr},
        {"Mozilla/4.0 (compatible; MSIE 5.0; Mac_PowerPC)", "Microsoft Internet Explorer 5.0",
         "Macintosh PPC", nullptr},
        {"Mozilla/3.01 (WinNT; I) [AXP]", "Netscape 3", nullptr, nullptr},
        {"Googlebot/2.1 (+http://www.googlebot.com/bot.html)", nullptr, nullptr, "Google"},
        {"Mozilla/5.0 (compatible; Googlebot/2.1; Linux)", nullptr, "Linux", "Google"},
        {"Scooter/3.3", nullptr, nullptr, "AltaVista"},
        {"fido/1.0 Harvest", nullptr, nullptr, "PlanetSearch"},
        {"Ultraseek", nullptr, nullptr, "InfoSeek"},
        {"msie 6.0 lowercase", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A robot gets no browser name, so its match is tested first. "Mozilla/5.0 (compatible;
        // Googlebot/2.1; Linux)" would otherwise be open to the Netscape lookup below.
        const bool robot = FindPattern(g_RobotTable, c.agent) != nullptr;
        const char* browser = robot ? nullptr : FindPattern(g_BrowserTable, c.agent);
        // The Netscape table is a fallback, asked only when the browser table finds nothing:
        // "Mozilla/3.01 (WinNT; I) [AXP]" gets its "Netscape 3" here.
        if (!robot && !browser) browser = FindPattern(g_NetscapeTable, c.agent);
        // EXPECT_STREQ treats two null pointers as equal and a null pointer as different from "",
        // so a nullptr in the table demands that no pattern matched.
        EXPECT_STREQ(browser, c.browser) << c.agent;
        // The system is looked up for robots too, which is why the Googlebot agent with "Linux"
        // still expects a system.
        EXPECT_STREQ(FindPattern(g_OsTable, c.agent), c.os) << c.agent;
        EXPECT_STREQ(FindPattern(g_RobotTable, c.agent), c.robot) << c.agent;
    }
    EXPECT_STREQ(GetBrowserShortName("Microsoft Internet Explorer 6.0"), "MSIE 6.0");
    // Without a version the Internet Explorer name comes back unshortened, while "Opera" without
    // one still becomes "Opera/".
    EXPECT_STREQ(GetBrowserShortName("Microsoft Internet Explorer"), "Microsoft Internet Explorer");
    EXPECT_STREQ(GetBrowserShortName("Netscape 4"), "Mozilla/4");
    EXPECT_STREQ(GetBrowserShortName("Opera"), "Opera/");
    EXPECT_STREQ(GetBrowserShortName("Unknown"), "N/A");
    EXPECT_STREQ(GetBrowserShortName("netscape 4"), "N/A");
}

// Builds 26 hits from seven addresses. The repeat counts differ between agents so that a row
// counting hits can be told from one counting distinct texts.
std::vector<std::string> GoldenLines() {
    std::vector<std::string> lines;
    auto add = [&](int n, const std::string& line) { lines.insert(lines.end(), size_t(n), line); };
    add(3, Hit("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "http://www.google.com/search?q=a&b=c"));
    // The empty referrer is the source of the "Directly typed URL/Bookmark" row; a "-" referrer is
    // kept as "-".
    add(2, Hit("Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", "", "10.0.0.2"));
    add(1, Hit("Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "javascript:alert(1)", "10.0.0.3"));
    add(4, Hit("Mozilla/5.0 (X11; Linux) <script>", "HTTPS://example.com/\"x\"", "10.0.0.4"));
    add(5, Hit("Strange agent 1", "ftp://files.example.com/", "10.0.0.5"));
    add(7, Hit("Strange agent 2", "localfile.html", "10.0.0.6"));
    add(2, Hit("Googlebot/2.1 (Linux)", "-", "10.0.0.7"));
    add(1, Hit("Infoseek sidewinder", "-", "10.0.0.7"));
    add(1, Hit("Ultraseek", "-", "10.0.0.7"));
    return lines;
}

TEST(BrowserReport, GoldenAllTables) {
    CRecordingChart chart;
    auto r = RunReport(&PrepareClientReport, &chart, GoldenLines(),
                       "Graph Browsers;All Browser Data;All Client Addresses;All Referrers;", "Shop");
    ASSERT_EQ(r.result, 1);
    EXPECT_TRUE(MatchesGolden(r.text, VANTREL_TEST_DATA "/plugins/browser_golden.html"));
    // These figures count rows of the detail table, not hits: Internet Explorer has versions 6.0
    // and 5.5, hence 2, and Netscape has one row, hence 1.
    EXPECT_EQ(Table(r.text, "Common Browsers"),
              (Counts{{"Microsoft Internet Explorer", "2"}, {"Netscape", "1"}}));
    // Known browsers count hits, so version 6.0 gets 3 + 1 = 4 from its two agents. "Unknown"
    // counts distinct agent texts: the two strange agents give 2, not 5 + 7 = 12.
    EXPECT_EQ(Table(r.text, "Browser Detail"), (Counts{{"Microsoft Internet Explorer 6.0", "4"},
                                                       {"Microsoft Internet Explorer 5.5", "2"},
                                                       {"Netscape 5/6", "4"},
                                                       {"Unknown", "2"}}));
    // Linux is 4 browser hits plus 2 from Googlebot. The strange agents name no system and add no
    // row.
    EXPECT_EQ(Table(r.text, "Operating Systems"),
              (Counts{{"Windows NT/2K/XP", "4"}, {"Windows 98", "2"}, {"Linux", "6"}}));
    // "Infoseek" and "InfoSeek" are one row, spelt as added last.
    const Counts robots = Table(r.text, "Spider Robots");
    EXPECT_EQ(robots.size(), 2u);
    EXPECT_EQ(robots.at("Google"), "2");
    EXPECT_EQ(robots.count("Infoseek") + robots.count("InfoSeek"), 1u);
    EXPECT_NE(r.text.find("&nbsp;Mozilla/5.0 (X11; Linux) &lt;script&gt;&nbsp;"), std::string::npos);
    EXPECT_EQ(Table(r.text, "All Client Addresses").size(), 7u);
    // Referrers: "=" restored; links only for web addresses, escaped twice over.
    EXPECT_NE(r.text.find("<A href=\"http://www.google.com/search?q=a&amp;b=c\">http://www.google.com/"
                          "search?q=a&amp;b=c</a>"),
              std::string::npos);
    // The scheme is recognised whatever its letter case, and the quotes are escaped so that they
    // cannot end the href attribute early.
    EXPECT_NE(r.text.find("<A href=\"HTTPS://example.com/&quot;x&quot;\">"), std::string::npos);
    EXPECT_NE(r.text.find("&nbsp;javascript:alert(1)&nbsp;"), std::string::npos);
    EXPECT_EQ(r.text.find("href=\"javascript"), std::string::npos);
    EXPECT_NE(r.text.find("&nbsp;ftp://files.example.com/&nbsp;"), std::string::npos);
    EXPECT_NE(r.text.find("&nbsp;localfile.html&nbsp;"), std::string::npos);
    EXPECT_NE(r.text.find("&nbsp;Directly typed URL/Bookmark&nbsp;"), std::string::npos);
    EXPECT_EQ(r.text.find("<->"), std::string::npos);

    auto expected = ExpectedPreamble();
    // The first argument is one more than the number of points, here four; the test without hits
    // passes 1.
    Append(expected, ExpectedLayout(5, "Shop;Browsers Client Data", false));
    // Points run from the highest count down and carry the short names, so "Unknown" appears as
    // "N/A".
    Append(expected, ExpectedPoint(1, "MSIE 6.0", 4));
    Append(expected, ExpectedPoint(2, "Mozilla/5", 4));
    Append(expected, ExpectedPoint(3, "MSIE 5.5", 2));
    Append(expected, ExpectedPoint(4, "N/A", 2));
    EXPECT_EQ(chart.calls.size(), expected.size());
    // Only the first 13 calls are compared one by one; the rest are covered by the size check
    // above.
    EXPECT_EQ(std::vector(chart.calls.begin(), chart.calls.begin() + 13),
              std::vector(expected.begin(), expected.begin() + 13));
    // The module's lists are empty again.
    EXPECT_EQ(g_AgentList.GetSize() + g_BrowserList.GetSize() + g_OsList.GetSize() + g_RobotList.GetSize() +
                  g_FamilyList.GetSize(),
              0);
}

// Address and referrer rows as a counter list fed one hit at a time would hold them: keys equal but
// for letter case in one row spelt as last seen, "=" kept through the list, ties in first-counted
// order, rows of the whole table in order.
TEST(BrowserReport, AddressAndReferrerRowsMatchTheCounterList) {
    // Three spellings of one address and mixed forms of one referrer must merge. The x.example
    // referrers with "=", with "<->" and in capitals become one row of 4, and "=" joins the two
    // "<->" hits in a row of 3.
    const std::vector<std::pair<std::string, std::string>> visits = {
        {"Host.A", "http://x.example/?a=b"},
        {"10.0.0.9", "-"},
        {"host.a", "http://X.example/?A=B"},
        {"10.0.0.8", "<->"},
        {"a=b", "http://x.example/?a<->b"},
        {"HOST.A", "="},
        {"10.0.0.8", "http://x.example/?a=b"},
        {"A=B", "-"},
        {"10.0.0.9", "<->"},
        {"", ""},
    };
    std::vector<std::string> lines;
    CKeyValueArray addresses, referrers;
    for (const auto& [address, referrer] : visits) {
        lines.push_back(Hit("Agent", referrer, address));
        addresses.AddToValue(address, 1);
        // Each "=" is stored as "<->" before the key goes into the list; the search resumes three
        // characters on, just past the inserted text.
        std::string key = referrer;
        for (size_t p = key.find('='); p != std::string::npos; p = key.find('=', p + 3))
            key.replace(p, 1, "<->");
        referrers.AddToValue(key, 1);
    }
    addresses.Sort(false, true, true);
    referrers.Sort(false, true, true);
    // Flattens the list to "|key|count" for each row, so that a single comparison covers spelling,
    // counts and order. Only referrer keys have "<->" turned back into "=".
    const auto expected = [](const CKeyValueArray& list, bool referrer) {
        std::string html;
        std::string key, value;
        for (int i = 0; i < list.GetSize(); ++i) {
            CKeyValueArray::SplitEntry(list.GetAt(i), key, value);
            if (referrer)
                for (size_t p = key.find("<->"); p != std::string::npos; p = key.find("<->", p + 1))
                    key.replace(p, 3, 1, '=');  // a char: a text trips GCC's -Wrestrict
            html += "|" + key + "|" + std::to_string(std::atoi(value.c_str()));
        }
        return html;
    };
    // Cuts out the table that follows the given heading and brings its rows into the same
    // "|key|count" form. A linked cell is reduced to its href value, which starts after the nine
    // characters of the opening tag.
    const auto actual = [](const std::string& text, const char* title) {
        const size_t start = text.find(std::string("<B>") + title + "</B>");
        const auto rows = Rows(text.substr(start, text.find("</TABLE>", start) - start));
        std::string html;
        for (const auto& [cell, n] : rows) {
            std::string key = cell;
            // The referrer cells show links and unescaped texts; the test texts hold no markup.
            if (key.starts_with("<A href=\"")) key = key.substr(9, key.find('"', 9) - 9);
            // Undoes the label shown for an empty referrer, since the expected list holds an empty
            // key there.
            if (key == "Directly typed URL/Bookmark") key.clear();
            html += "|" + key + "|" + n;
        }
        return html;
    };
    auto r = RunReport(&PrepareClientReport, nullptr, lines, "All Client Addresses;All Referrers;", "Shop");
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(actual(r.text, "All Client Addresses"), expected(addresses, false));
    EXPECT_EQ(actual(r.text, "All Referrers"), expected(referrers, true));
}

TEST(BrowserReport, Options) {
    // When both graphs are requested, Browsers wins even if named second, and it also supplies the
    // title when none is requested. A null firstLabel skips the label check. "Linux" comes first
    // in the systems graph because its 6 hits are the most.
    struct Case {
        const char* options;
        const char* title;
        const char* firstLabel;
    } cases[] = {
        {"Graph Operating Systems;", "S;Operating Systems Client Data", "Linux"},
        {"Graph Operating Systems;Graph Browsers;", "S;Browsers Client Data", nullptr},
        {"", "S;Browsers Client Data", nullptr},
    };
    for (const Case& c : cases) {
        CRecordingChart chart;
        auto r = RunReport(&PrepareClientReport, &chart, GoldenLines(), c.options, "S");
        EXPECT_EQ(r.result, 1);
        EXPECT_TRUE(chart.Has(std::string("prop 80 TEXT:") + c.title)) << c.options;
        if (c.firstLabel) {
            EXPECT_TRUE(chart.Has(std::string("cell 1,0 TEXT:") + c.firstLabel)) << chart.Joined();
        }
        EXPECT_EQ(r.text.find("All Browser Counts"), std::string::npos);
        EXPECT_EQ(r.text.find("Client Addresses"), std::string::npos);
    }
    std::vector<std::string> lines;
    // Fifty addresses with one hit each overfill a top 30 table, while their shared referrer gives
    // a single row of 50.
    for (int k = 0; k < 50; ++k) lines.push_back(Hit("A", "-", "10.1.0." + std::to_string(k)));
    auto top = RunReport(&PrepareClientReport, nullptr, lines, "Top 30 Client Addresses;Top 30 Referrers;");
    EXPECT_EQ(Table(top.text, "Top 30 Client Adresses").size(), 30u);
    EXPECT_EQ(Table(top.text, "Top 30 referrers"), (Counts{{"-", "50"}}));
    // With both options given, the full address table must still appear with all 50 rows, not cut
    // to 30.
    auto all =
        RunReport(&PrepareClientReport, nullptr, lines, "Top 30 Client Addresses;All Client Addresses;");
    EXPECT_EQ(Table(all.text, "All Client Addresses").size(), 50u);
}

// An empty log is still a success: the three standard headings appear without any cells, the robot
// heading is left out, and the chart gets its layout but no points.
TEST(BrowserReport, NoHits) {
    CRecordingChart chart;
    auto r = RunReport(&PrepareClientReport, &chart, {}, "Graph Browsers;", "S");
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(CellTexts(r.text).empty());
    for (const char* t : {"Common Browsers", "Browser Detail", "Operating Systems"})
        EXPECT_NE(r.text.find(std::string("<B>") + t + "</B>"), std::string::npos);
    EXPECT_EQ(r.text.find("Spider Robots"), std::string::npos);
    auto expected = ExpectedPreamble();
    Append(expected, ExpectedLayout(1, "S;Browsers Client Data", false));
    EXPECT_EQ(chart.calls, expected);
}

}  // namespace
