/*
 * Runs the country report against small databases written for each test and checks its tables, its
 * chart calls and its error messages. Each address is looked up in the database, hits are counted
 * per country, and the ranked result goes to HTML and, when a chart is given, to a recorder that
 * keeps the calls for comparison. The database path is a global setting, so tests point it at
 * their file before the run and reset it later. The last test uses the real database.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../../common/TestDirs.h"
#include "../RecordingChart.h"
#include "../ReportTestUtil.h"
#include "GeographyReport.h"
#include "IpDbFile.h"

using namespace kpv;

namespace {

// The first 40 codes of the name table, in its order (alphabetical by name).
const char* const kCountryCodes40[] = {"AF", "AL", "DZ", "AS", "AD", "AO", "AI", "AQ", "AG", "AR",
                                       "AM", "AW", "AU", "AT", "AZ", "BS", "BH", "BD", "BB", "BY",
                                       "BE", "BZ", "BJ", "BM", "BT", "BO", "BA", "BW", "BV", "BR",
                                       "IO", "BN", "BG", "BF", "BI", "KH", "CM", "CA", "CV", "KY"};

// Time, page and agent are constant, so only the address can influence the result.
std::string Hit(const std::string& address) {
    return "2026-03-04 10:00:00|" + address + "|/index.htm|-|Agent";
}

// Country k (0-based) owns k.0.0.0/8 + 1 (so 1.x.x.x is country 0); codes from `codes`.
struct GeoFixture {
    TempDir dir;
    explicit GeoFixture(const std::string& codes, int countries) {
        // Record k refers to the k-th two-letter code in codes. The first octet is k + 1, so
        // countries may not exceed 255.
        IpDbFile f;
        f.codes = codes;
        for (int k = 0; k < countries; ++k)
            f.records.push_back(
                {IpDbFile::Ip(k + 1, 0, 0, 0), IpDbFile::Ip(k + 1, 255, 255, 255), uint16_t(k)});
        f.Write(dir / "ip2cntry.dat");
        SetIpDatabasePath(dir / "ip2cntry.dat");
    }
    // The body runs before the members are destroyed, so the global path is reset while the folder
    // still exists.
    ~GeoFixture() { SetIpDatabasePath(""); }
};

std::vector<std::string> Hits(const std::vector<std::pair<std::string, int>>& perAddress) {
    std::vector<std::string> lines;
    for (const auto& [address, n] : perAddress)
        for (int i = 0; i < n; ++i) lines.push_back(Hit(address));
    return lines;
}

TEST(GeographyReport, GoldenTwoTablesWithUnknown) {
    // DE, FR, a code without a name, and an index past the code table (shown as unknown).
    IpDbFile f;
    // Three codes of two letters, with indexes 0 to 2; the last record's index 7 lies beyond them.
    f.codes = "DEFRQZ";
    f.records = {{IpDbFile::Ip(1, 0, 0, 0), IpDbFile::Ip(1, 255, 255, 255), 0},
                 {IpDbFile::Ip(2, 0, 0, 0), IpDbFile::Ip(2, 255, 255, 255), 1},
                 {IpDbFile::Ip(3, 0, 0, 0), IpDbFile::Ip(3, 255, 255, 255), 2},
                 {IpDbFile::Ip(4, 0, 0, 0), IpDbFile::Ip(4, 255, 255, 255), 7}};
    TempDir dir;
    f.Write(dir / "db");
    SetIpDatabasePath(dir / "db");
    CRecordingChart chart;
    // France gets 5 + 1 = 6. The address outside the ranges (4) and the unreadable one (1) make 5
    // unknown.
    const auto lines = Hits({{"2.1.1.1", 5},
                             {"1.0.0.1", 3},
                             {"2.9.9.9", 1},
                             {"3.3.3.3", 2},
                             {"9.9.9.9", 4},
                             {"not an address", 1},
                             {"4.0.0.1", 1}});
    auto r = RunReport(&PrepareGeographyReport, &chart, lines, "Top 10 Countries;All Countries;", "Shop <1>");
    // Reset ahead of the ASSERT, which leaves the test on failure and would otherwise pass this
    // path on to the next one.
    SetIpDatabasePath("");
    ASSERT_EQ(r.result, 1) << r.text;
    // "Unknown Country" appears twice: hits without a record and hits with the bad index are
    // counted apart and only share the name shown. "QZ" has no name, so the code itself is shown.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"France", "6"}, {"Unknown Country", "5"}, {"Germany", "3"}, {"QZ", "2"}, {"Unknown Country", "1"}};
    auto rows = Rows(r.text);
    // The same five rows twice, once for each requested table.
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(std::vector(rows.begin(), rows.begin() + 5), table);
    EXPECT_EQ(std::vector(rows.begin() + 5, rows.end()), table);
    EXPECT_EQ(r.text.find("Top 30"), std::string::npos);
    EXPECT_TRUE(r.text.ends_with("</TABLE>\n\n<br><br>\n"));
    EXPECT_TRUE(MatchesGolden(r.text, VANTREL_TEST_DATA "/plugins/geography_golden.html"));

    auto expected = ExpectedPreamble();
    // The chart receives the site name as it is, with "<1>" unescaped.
    Append(expected, ExpectedLayout(30, "Shop <1>;Countries", true));
    const char* labels[] = {"France", "Unknown Country", "Germany", "QZ", "Unknown Country"};
    const int counts[] = {6, 5, 3, 2, 1};
    // Points are numbered from 1 and follow the ranking of the table.
    for (int k = 0; k < 5; ++k) Append(expected, ExpectedPoint(k + 1, labels[k], counts[k]));
    EXPECT_EQ(chart.calls, expected);
}

TEST(GeographyReport, FortyCountries) {
    std::string codes;
    for (int k = 0; k < 40; ++k) codes += std::string(kCountryCodes40[k]);
    GeoFixture fx(codes, 40);
    std::vector<std::pair<std::string, int>> hits;
    // Country k gets 100 - k hits, so the ranking equals the order of the codes and the count of
    // each row is known.
    for (int k = 0; k < 40; ++k) hits.push_back({std::to_string(k + 1) + ".1.2.3", 100 - k});
    CRecordingChart chart;
    auto r = RunReport(&PrepareGeographyReport, &chart, Hits(hits), "Top 30 Countries;");
    ASSERT_EQ(r.result, 1) << r.text;
    auto rows = Rows(r.text);
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Afghanistan", "100"}));
    // Row 30 has k = 29, and 100 - 29 = 71.
    EXPECT_EQ(rows[29].second, "71");
    // The chart stops at 16 points although the table has 30 rows; the sixteenth holds 100 - 15 =
    // 85.
    EXPECT_EQ(chart.Points(), 16);
    EXPECT_TRUE(chart.Has("cell 16,1 I4:85"));
    EXPECT_TRUE(chart.Has("prop 52 I2:30"));
}

TEST(GeographyReport, EveryAddressUnknown) {
    GeoFixture fx("DE", 1);
    // An address outside the only range, an empty one and an IPv6 one fall into a single row: 3 +
    // 1 + 2 = 6.
    auto r = RunReport(&PrepareGeographyReport, nullptr, Hits({{"200.1.1.1", 3}, {"", 1}, {"::1", 2}}),
                       "All Countries;");
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(Rows(r.text), (std::vector<std::pair<std::string, std::string>>{{"Unknown Country", "6"}}));
}

TEST(GeographyReport, NoOptionReadsNoDatabase) {
    // Opening this path would make the report fail, so a result of 1 shows that the database was
    // not touched.
    SetIpDatabasePath("/nonexistent/ip2cntry.dat");
    CRecordingChart chart;
    auto r = RunReport(&PrepareGeographyReport, &chart, Hits({{"1.1.1.1", 1}}), "", "Site");
    SetIpDatabasePath("");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.text, "");
    // The chart is still set up and titled, but it gets no points.
    auto expected = ExpectedPreamble();
    Append(expected, ExpectedLayout(30, "Site;Countries", true));
    EXPECT_EQ(chart.calls, expected);
}

TEST(GeographyReport, Failures) {
    const auto lines = Hits({{"1.1.1.1", 1}});
    SetIpDatabasePath("/nonexistent/ip2cntry.dat");
    CRecordingChart chart;
    auto r = RunReport(&PrepareGeographyReport, &chart, lines, "Top 10 Countries;");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(
        r.text,
        "Unable to open the IP database. Please reinstall application. If the problem persists, contact "
        "customer support");
    TempDir dir;
    // A folder where the database belongs cannot be opened either.
    std::filesystem::create_directory(dir / "ip2cntry.dat");
    SetIpDatabasePath(dir / "ip2cntry.dat");
    r = RunReport(&PrepareGeographyReport, &chart, lines, "Top 10 Countries;");
    EXPECT_EQ(r.result, 0);
    // Searching backwards from position 0 can only match at the start, so this tests how the text
    // begins.
    EXPECT_EQ(r.text.rfind("Unable to open the IP database.", 0), 0u) << r.text;
    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // the report reads it. It opens, but its content is rejected, which gives a different message
    // from a file that cannot be opened.
    std::ofstream(dir / "bad", std::ios::binary) << "ip2x....";
    SetIpDatabasePath(dir / "bad");
    r = RunReport(&PrepareGeographyReport, &chart, lines, "All Countries;");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(
        r.text,
        "IP database is corrupted. Please reinstall application. If the problem persists, contact customer "
        "support");
    SetIpDatabasePath("");
    // With no hits the message is about missing statistics, even though no database path is set.
    r = RunReport(&PrepareGeographyReport, &chart, {}, "Top 10 Countries;");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.text, "No statistics available");
}

// The real database built from the tor-geoipdb data, through the report.
TEST(GeographyReport, ShippedDatabase) {
    SetIpDatabasePath(VANTREL_APP_DIR "/ip2cntry.dat");
    // Loopback and private addresses belong to no country, so the expected row does not depend on
    // how the data assigns public ranges.
    auto r = RunReport(&PrepareGeographyReport, nullptr, Hits({{"127.0.0.1", 2}, {"10.1.2.3", 1}}),
                       "All Countries;");
    SetIpDatabasePath("");
    ASSERT_EQ(r.result, 1) << r.text;
    EXPECT_EQ(Rows(r.text), (std::vector<std::pair<std::string, std::string>>{{"Unknown Country", "3"}}));
}

}  // namespace
