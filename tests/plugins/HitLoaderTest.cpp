/*
 * Checks how hit lines of the form date|address|page|referrer|agent become records in the global
 * g_StatArray. A load replaces that array, so a test reads its records before loading again or
 * copies them with FieldsOf. Lines that are malformed or carry an impossible date are dropped with
 * a message on stderr, which the tests capture around the call. LoadHitsInChunks sets the number
 * of parts by hand, so that a split load can be compared with a load in one part.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../common/ScopedEnv.h"
#include "../engine/EngineTestUtil.h"
#include "HitLoader.h"

using namespace kpv;

namespace kpv {
// The loader's own seam: the records must not depend on how the lines are split.
BOOL LoadHitsInChunks(const char** hitLines, PageTreatment treatment, unsigned fields, unsigned chunks);
}  // namespace kpv

namespace {

// Hit lines as the host hands them: NULL-terminated, owning their texts.
struct Lines {
    std::vector<std::string> texts;
    std::vector<const char*> ptrs;
    // The pointers are taken once the texts are in their final place. A copy of this object would
    // keep pointers into the first one's strings, so pass it by reference.
    explicit Lines(std::vector<std::string> t) : texts(std::move(t)) {
        for (const std::string& s : texts) ptrs.push_back(s.c_str());
        ptrs.push_back(nullptr);
    }
    const char** data() { return ptrs.data(); }
};

// Returns copies, so that the fields of one load can be compared after the next has replaced
// g_StatArray.
std::vector<std::string> FieldsOf(const CStat& s) {
    return {std::string(s.Address()), std::string(s.Page()), std::string(s.Referrer()),
            std::string(s.Agent())};
}

TEST(LoadHits, ReadsTheFiveFields) {
    // With 70000 characters in one field, the fields after it start that far into the line as
    // well, so both a long field and late starts are covered.
    const std::string longText(70000, 'x');
    const struct Case {
        std::string line;
        std::vector<std::string> fields;
    } cases[] = {
        {"2004-10-20 00:17:57|10.0.0.1|/index.html||Mozilla/4.0",
         {"10.0.0.1", "/index.html", "", "Mozilla/4.0"}},
        {"2004-10-20 00:17:57|a|b|c|d|e|f", {"a", "b", "c", "d"}},
        {"2004-10-20 00:17:57", {"", "", "", ""}},
        {"2004-10-20 00:17:57|", {"", "", "", ""}},
        {"2004-10-20 00:17:57|a|b", {"a", "b", "", ""}},
        // Beyond what a record's offsets reach, in each field in turn.
        {"2004-10-20 00:17:57|" + longText + "|/p|r|u", {longText, "/p", "r", "u"}},
        {"2004-10-20 00:17:57|a|/" + longText + "|r|u", {"a", "/" + longText, "r", "u"}},
        {"2004-10-20 00:17:57|a|/p|" + longText + "|u", {"a", "/p", longText, "u"}},
        {"2004-10-20 00:17:57|a|/p|r|" + longText, {"a", "/p", "r", longText}},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) texts.push_back(c.line);
    Lines lines(texts);
    ASSERT_TRUE(LoadHits(lines.data(), PageTreatment::None));
    // Stops here on a wrong count: the loop pairs record i with case i, and one dropped line would
    // shift the rest.
    ASSERT_EQ(g_StatArray.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(g_StatArray[i].m_time, LocalTime(2004, 10, 20, 0, 17, 57)) << i;
        EXPECT_EQ(FieldsOf(g_StatArray[i]), cases[i].fields) << i;
    }
}

TEST(LoadHits, ReportsAndSkipsBadDates) {
    // The seven bad lines are a one-digit hour, a missing date, 30 February, month 13, a T in
    // place of the space, hour 24 and an empty line. The last line is good and shows that loading
    // goes on after them.
    Lines lines({"2004-10-20 0:17:57|a|b|c|d", "|a|b|c|d", "2004-02-30 00:00:00|a", "2004-13-01 00:00:00|a",
                 "2004-10-20T00:17:57|a", "2004-10-20 24:00:00|a", "", "2004-10-20 00:17:57|kept"});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(LoadHits(lines.data(), PageTreatment::None));
    std::string expected;
    for (int i = 0; i < 7; ++i) expected += "Incorrect log file format\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    ASSERT_EQ(g_StatArray.size(), 1u);
    EXPECT_EQ(g_StatArray[0].Address(), "kept");

    // A dropped first line has no say in the common page prefix.
    Lines stripped(
        {"2004-02-30 00:00:00|a|/x", "2004-10-20 00:17:57|a|/docs/a", "2004-10-20 00:17:58|a|/docs/b"});
    // The two kept pages share "/docs/", which leaves "a" and "b". If the dropped "/x" counted,
    // the prefix would shrink to "/" and leave "docs/a". With two parts the rule must hold across
    // the split as well.
    for (unsigned chunks : {1u, 2u}) {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(LoadHitsInChunks(stripped.data(), PageTreatment::StripAndFill, kHitAllFields, chunks));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Incorrect log file format\n");
        ASSERT_EQ(g_StatArray.size(), 2u);
        EXPECT_EQ(g_StatArray[0].Page(), "a") << chunks;
        EXPECT_EQ(g_StatArray[1].Page(), "b") << chunks;
    }
}

TEST(LoadHits, TimesAgreeWithMktimeAcrossDaylightSavingChanges) {
    // Every quarter hour across the spring and autumn changes, and the second-level ends of an hour.
    std::vector<std::string> texts;
    std::vector<time_t> expected;
    // Gives 2 * 3 * 24 * 3 * 2 = 864 lines.
    for (int month : {3, 10})
        for (int day : {29, 30, 31})
            for (int h = 0; h < 24; ++h)
                for (int mi : {0, 15, 59})
                    for (int s : {0, 59}) {
                        char text[32];
                        std::snprintf(text, sizeof text, "2026-%02d-%02d %02d:%02d:%02d", month, day, h, mi,
                                      s);
                        texts.push_back(std::string(text) + "|a|/p|r|w");
                        // Pushed together with its text, so both lists share one index. A local
                        // time that the zone skips must get the value LocalTime gives it; the size
                        // check below allows no dropped line.
                        expected.push_back(LocalTime(2026, month, day, h, mi, s));
                    }
    Lines lines(texts);
    ASSERT_TRUE(LoadHits(lines.data(), PageTreatment::None));
    ASSERT_EQ(g_StatArray.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(g_StatArray[i].m_time, expected[i]) << texts[i];
}

// Pages before and after one load, in the same order and number.
struct TreatmentCase {
    PageTreatment treatment;
    std::vector<std::string> pages;
    std::vector<std::string> expected;
};

TEST(LoadHits, PageTreatments) {
    const std::string longPage = "/docs/" + std::string(70000, 'x');
    // The prefix is compared without regard to case and may end inside a name: "/Docs/X",
    // "/docs/y" and "/d" share "/d", leaving "ocs/X", "ocs/y" and "". A single page is its own
    // prefix and is stripped whole. Fill turns an empty page into "/", but StripAndFill leaves it
    // empty when there was no common prefix to strip.
    const TreatmentCase cases[] = {
        {PageTreatment::StripAndFill, {"/docs/", longPage}, {"/", longPage.substr(6)}},
        {PageTreatment::StripAndFill, {longPage, longPage}, {"/", "/"}},
        {PageTreatment::Fill, {"", longPage}, {"/", longPage}},
        {PageTreatment::Strip, {"http://Example.COM/a.htm", "http://example.com/b.htm"}, {"a.htm", "b.htm"}},
        {PageTreatment::StripAndFill, {"/docs/", "/docs/x"}, {"/", "x"}},
        {PageTreatment::Strip, {"/docs/", "/docs/x"}, {"", "x"}},
        {PageTreatment::Fill, {"", "/a"}, {"/", "/a"}},
        {PageTreatment::StripAndFill, {"", "/a"}, {"", "/a"}},  // an empty page leaves no prefix
        {PageTreatment::StripAndFill, {"/only.htm"}, {"/"}},
        {PageTreatment::Strip, {"/A", "/a"}, {"", ""}},
        {PageTreatment::None, {"/docs/", "/docs/x"}, {"/docs/", "/docs/x"}},
        {PageTreatment::Strip, {"/Docs/X", "/docs/y", "/d"}, {"ocs/X", "ocs/y", ""}},
    };
    for (const TreatmentCase& c : cases) {
        std::vector<std::string> texts;
        for (const std::string& p : c.pages) texts.push_back("2004-10-20 00:17:57|1.2.3.4|" + p + "|r|a");
        Lines lines(texts);
        ASSERT_TRUE(LoadHits(lines.data(), c.treatment));
        std::vector<std::string> pages;
        for (const CStat& s : g_StatArray) pages.emplace_back(s.Page());
        // Only the first 20 characters go into the message, since some pages have over 70000.
        EXPECT_EQ(pages, c.expected) << c.pages.front().substr(0, 20);
    }
}

TEST(LoadHits, OnlyTheAskedFields) {
    Lines lines({"2004-10-20 00:17:57|1.1.1.1|/a|http://r/|Agent A", "2004-10-20 00:17:58|2.2.2.2|/b"});
    struct Case {
        unsigned fields;
        std::vector<std::string_view> first;  // address, page, referrer, agent of the first hit
    } cases[] = {
        {kHitAllFields, {"1.1.1.1", "/a", "http://r/", "Agent A"}},
        {kHitPage, {"", "/a", "", ""}},
        {kHitAddress | kHitPage, {"1.1.1.1", "/a", "", ""}},
        {kHitAgent, {"", "", "", "Agent A"}},
        {kHitAddress | kHitReferrer, {"1.1.1.1", "", "http://r/", ""}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(LoadHits(lines.data(), PageTreatment::None, c.fields));
        ASSERT_EQ(g_StatArray.size(), 2u);
        const CStat& s = g_StatArray[0];
        // A field that was not asked for must read as empty rather than hold text from the line.
        EXPECT_EQ((std::vector<std::string_view>{s.Address(), s.Page(), s.Referrer(), s.Agent()}), c.first)
            << c.fields;
        // The time is loaded whatever the mask says: 00:17:58 less 00:17:57 is 1.
        EXPECT_EQ(g_StatArray[1].m_time - s.m_time, 1);
    }
}

// Lines split over several threads give the records and messages of one thread: across clock changes
// (a repeated hour, a repeated half hour), with lines out of order, malformed ones, impossible dates,
// long lines and part boundaries inside a day with a change.
TEST(LoadHits, InPartsAsInOne) {
    // The third round puts a winter day just before the repeated hour: its conversions leave mktime
    // guessing winter time for the hour's first one.
    const struct {
        const char* zone;
        bool winterBefore;
    } rounds[] = {{"Europe/Berlin", false}, {"Australia/Lord_Howe", false}, {"Europe/Berlin", true}};
    for (const auto& round : rounds) {
        const char* zone = round.zone;
        // Must come before start is computed and the lines are loaded, since both depend on the
        // local zone.
        ScopedTimeZone tz(zone);
        std::vector<std::string> texts;
        // Six hours from midnight of the day of the change: the repeated part lies between part
        // boundaries and under them.
        const time_t start = std::string(zone) == "Europe/Berlin" ? LocalTime(2026, 10, 25, 0, 0, 0)
                                                                  : LocalTime(2026, 4, 5, 0, 0, 0);
        int n = 0;
        // Steps of 13 seconds over 21600 give 1662 lines. They run in real time, so the repeated
        // stretch is written twice with local times that do not tell the passes apart.
        for (time_t t = start; t < start + 6 * 3600; t += 13, ++n) {
            char date[32];
            std::tm tm{};
            localtime_r(&t, &tm);
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
            std::string line = std::string(date) + "|10.0.0." + std::to_string(n % 7) + "|/site/p" +
                               std::to_string(n % 5) + "|http://r/|Agent " + std::to_string(n % 3);
            // The four special kinds never meet on one line: 700, 600 and 300 are multiples of 50,
            // and the remainders 7, 3, 5 and 9 differ.
            if (n % 50 == 7) line = "bad line|x";
            if (n % 700 == 3) line = "2026-02-31 10:00:00|1.1.1.1|/site/q||";
            if (n % 600 == 5) line = "2026-07-01 12:00:00|2.2.2.2|/site/r||";  // another day in between
            if (n % 300 == 9) line += std::string(70000, 'z');
            // Looks for 02:00:00 to 02:00:09. With steps of 13 seconds that is one line in each
            // pass, 02:00:02 and 02:00:03, so the December line goes in twice, each time just
            // ahead of such a line.
            if (round.winterBefore && std::string(date).find(" 02:00:0") != std::string::npos)
                texts.push_back("2026-12-01 12:00:00|3.3.3.3|/site/w||");
            texts.push_back(line);
        }
        // Swaps each 13th line with the one three places on, so times also run backwards. It must
        // happen before Lines takes its copy.
        for (size_t i = 0; i + 3 < texts.size(); i += 13) std::swap(texts[i], texts[i + 3]);
        Lines lines(texts);
        const struct {
            PageTreatment treatment;
            unsigned fields;
        } loads[] = {{PageTreatment::StripAndFill, kHitAllFields},
                     {PageTreatment::Fill, kHitPage | kHitAgent}};
        for (const auto& load : loads) {
            std::vector<std::pair<time_t, std::vector<std::string>>> expected;
            testing::internal::CaptureStderr();
            // The load in one part is the reference for both records and messages.
            ASSERT_TRUE(LoadHitsInChunks(lines.data(), load.treatment, load.fields, 1));
            const std::string expectedMessages = testing::internal::GetCapturedStderr();
            for (const CStat& s : g_StatArray) expected.emplace_back(s.m_time, FieldsOf(s));
            // Guards against comparing nearly empty results: of 1662 lines, 34 are malformed and 3
            // have an impossible date, which leaves 1625.
            ASSERT_GT(expected.size(), 1400u);
            // 37 parts come to about 45 lines each on average, under ten minutes of hits, so
            // several boundaries fall close to the clock change.
            for (unsigned chunks : {2u, 3u, 4u, 37u}) {
                testing::internal::CaptureStderr();
                ASSERT_TRUE(LoadHitsInChunks(lines.data(), load.treatment, load.fields, chunks));
                EXPECT_EQ(testing::internal::GetCapturedStderr(), expectedMessages) << zone << chunks;
                std::vector<std::pair<time_t, std::vector<std::string>>> got;
                for (const CStat& s : g_StatArray) got.emplace_back(s.m_time, FieldsOf(s));
                // Compared inside EXPECT_TRUE so that a mismatch does not print over a thousand
                // records, some with 70000 characters.
                EXPECT_TRUE(got == expected) << zone << " " << chunks;
            }
        }
    }
}

TEST(CheckHitLines, ReportsMalformedLinesAndKeepsNoRecord) {
    // Loads one record first, so the test can see that checking other lines neither adds to it nor
    // clears it.
    Lines loaded({"2004-10-20 00:17:57|1.1.1.1|/a||"});
    ASSERT_TRUE(LoadHits(loaded.data(), PageTreatment::None));
    Lines checked({"bad line|x", "2004-10-21 10:00:00|3.3.3.3|/c||", "2004-02-31 10:00:00|4.4.4.4|/d||"});
    testing::internal::CaptureStderr();
    CheckHitLines(checked.data());
    // Null is accepted and adds no message; the two expected ones come from "bad line|x" and 31
    // February.
    CheckHitLines(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Incorrect log file format\nIncorrect log file format\n");
    ASSERT_EQ(g_StatArray.size(), 1u);
    EXPECT_EQ(g_StatArray[0].Address(), "1.1.1.1");
}

TEST(LoadHits, SkipsMalformedLinesAndReplacesThePreviousReport) {
    Lines first({"2004-10-20 00:17:57|1.1.1.1|/a||", "2004-10-20 00:17:58|2.2.2.2|/b||"});
    ASSERT_TRUE(LoadHits(first.data(), PageTreatment::None));
    EXPECT_EQ(g_StatArray.size(), 2u);

    Lines second({"bad line|x", "2004-10-21 10:00:00|3.3.3.3|/c||"});
    ASSERT_TRUE(LoadHits(second.data(), PageTreatment::None));
    ASSERT_EQ(g_StatArray.size(), 1u);
    EXPECT_EQ(g_StatArray[0].Address(), "3.3.3.3");

    const char* none[] = {nullptr};
    // The array still holds a record from the load before, so finding it empty shows that a load
    // without lines clears it and still succeeds.
    ASSERT_TRUE(LoadHits(none, PageTreatment::Strip));
    EXPECT_TRUE(g_StatArray.empty());
    ASSERT_TRUE(LoadHits(nullptr, PageTreatment::Strip));
    EXPECT_TRUE(g_StatArray.empty());
}

}  // namespace
