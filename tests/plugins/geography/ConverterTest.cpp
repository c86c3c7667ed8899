/*
 * Follows country data from comma-separated text ranges to a binary file and back through address
 * lookups. Reading parses and checks the lines, building maps the codes, merges and splits the
 * ranges and rejects overlaps, and the loaded file must then answer for addresses at the range
 * borders. The country name table is checked separately.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../../common/TestDirs.h"
#include "CountryNames.h"
#include "Ip2CountryConverter.h"
#include "IpDatabase.h"

using namespace ip2cntry;

namespace {

TEST(Ip2CountryConverter, CodeMapping) {
    // Some codes are turned into the ones the name table uses, such as TL into TP and RS into YU.
    // A code with no counterpart gives an empty text, and so does a lower-case one.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"US", "US"}, {"DE", "DE"}, {"AN", "AN"}, {"TL", "TP"}, {"UK", "GB"},
                 {"RS", "YU"}, {"ME", "YU"}, {"CS", "YU"}, {"EU", ""},   {"AP", ""},
                 {"??", ""},   {"AX", ""},   {"SS", ""},   {"us", ""},   {"--", ""}};
    for (const Case& c : cases) EXPECT_EQ(MapCountryCode(c.in), c.out) << c.in;
}

TEST(Ip2CountryConverter, BuildsASearchableFile) {
    // Text as the package ships it: comments, a range across three first octets, touching ranges of one
    // country, an unknown code, a code spelt the newer way.
    std::istringstream text(
        "# comment\n"
        "\n"
        "16777216,16777471,AU\n"        // 1.0.0.0-1.0.0.255
        "16777472,16778239,AU\r\n"      // 1.0.1.0-1.0.3.255, touches the one before
        "16778240,16779263,EU\n"        // dropped
        "33554432,67108863,TL\n"        // 2.0.0.0-3.255.255.255 -> TP
        "4294967040,4294967295,US\n");  // 255.255.255.0-255
    std::vector<TextRange> ranges;
    size_t lines = 0;
    std::string error, bytes;
    ASSERT_TRUE(ReadTextRanges(text, ranges, lines, error)) << error;
    // Comment and blank lines are counted too, which keeps the numbers in error messages in step
    // with the text.
    EXPECT_EQ(lines, 7u);
    ConvertStats stats;
    ASSERT_TRUE(BuildDatabase(ranges, bytes, stats, error)) << error;
    EXPECT_EQ(stats.dropped["EU"], 1u);
    EXPECT_EQ(stats.recordsWritten, 4u);  // AU merged; TP split into 2.x and 3.x; US
    // AU, TP and US; the dropped EU range leaves no code behind.
    EXPECT_EQ(stats.codes, 3u);

    TempDir dir;
    {
        // The inner block closes the stream, so the bytes are written out before Load opens the
        // file. Binary mode keeps them from being altered as line ends.
        std::ofstream f(dir / "db", std::ios::binary);
        f.write(bytes.data(), std::streamsize(bytes.size()));
    }
    kpv::CIpDatabase db;
    ASSERT_EQ(db.Load(dir / "db"), 0);
    struct Probe {
        const char* address;
        const char* code;
    } probes[] = {{"1.0.0.0", "AU"},       {"1.0.3.255", "AU"},       {"1.0.4.0", "--"},
                  {"2.0.0.0", "TP"},       {"2.200.0.1", "TP"},       {"3.0.0.0", "TP"},
                  {"3.255.255.255", "TP"}, {"4.0.0.0", "--"},         {"0.255.255.255", "--"},
                  {"255.255.255.0", "US"}, {"255.255.255.255", "US"}, {"128.0.0.1", "--"}};
    for (const Probe& p : probes) {
        const int index = db.Lookup(p.address);
        // A negative index means that no range holds the address.
        EXPECT_EQ(index < 0 ? std::string("--") : db.GetCountryCode(index), p.code) << p.address;
    }
}

TEST(Ip2CountryConverter, RejectsBadInput) {
    for (const char* line : {"1,2", "1,2,USA", "x,2,US", "5,4,US", "1,4294967296,US", "1,,US", " 1,2,US"}) {
        std::istringstream text(std::string("# ok\n") + line + "\n");
        std::vector<TextRange> ranges;
        size_t lines = 0;
        std::string error;
        EXPECT_FALSE(ReadTextRanges(text, ranges, lines, error)) << line;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
    std::string bytes, error;
    ConvertStats stats;
    // Range ends are inclusive, so address 20 would belong to both countries.
    EXPECT_FALSE(BuildDatabase({{10, 20, "US"}, {20, 30, "DE"}}, bytes, stats, error));
    EXPECT_NE(error.find("overlap"), std::string::npos);
}

TEST(CountryNames, Table) {
    kpv::CCountryNameMap names;
    // Filling must replace the old content; a leftover "XX" would also make the size 241.
    names["XX"] = "stale";
    kpv::FillCountryNames(names);
    EXPECT_EQ(kpv::g_CountryNameCount, 240u);
    EXPECT_EQ(names.size(), 240u);
    EXPECT_EQ(names.count("XX"), 0u);
    EXPECT_STREQ(kpv::g_CountryNames[0].name, "Afghanistan");
    EXPECT_STREQ(kpv::g_CountryNames[239].code, "--");
    // Spellings are compared exactly, including the double quotes inside names and the lower-case
    // "salvador" and "islands".
    struct Case {
        const char* code;
        const char* name;
    } cases[] = {{"--", "Unknown Country"},
                 {"CI", "Cote d\"Ivoire"},
                 {"KP", "Korea, Democratic People\"s Republic of"},
                 {"LA", "Lao, People\"s Democratic Republic of"},
                 {"TP", "East Timor"},
                 {"YU", "Yugoslavia"},
                 {"GB", "United Kingdom"},
                 {"US", "United States"},
                 {"BA", "Bosnia and Herzegovina"},
                 {"SV", "El salvador"},
                 {"MH", "Marshall islands"},
                 {"VI", "Virgin islands, U.S."},
                 {"KZ", "Kazakstan"},
                 {"ZW", "Zimbabwe"}};
    for (const Case& c : cases) EXPECT_EQ(names[c.code], c.name) << c.code;
}

}  // namespace
