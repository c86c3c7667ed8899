#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../engine/EngineTestUtil.h"
#include "HitLoader.h"

using namespace kpv;

namespace {

// Hit lines as the host hands them: NULL-terminated, owning their texts.
struct Lines {
    std::vector<std::string> texts;
    std::vector<const char*> ptrs;
    explicit Lines(std::vector<std::string> t) : texts(std::move(t)) {
        for (const std::string& s : texts) ptrs.push_back(s.c_str());
        ptrs.push_back(nullptr);
    }
    const char** data() { return ptrs.data(); }
};

TEST(CStat, ParsesTheFiveFields) {
    CStat hit;
    ASSERT_TRUE(hit.ParseLogLine("2004-10-20 00:17:57|10.0.0.1|/index.html||Mozilla/4.0"));
    EXPECT_EQ(hit.m_time, LocalTime(2004, 10, 20, 0, 17, 57));
    EXPECT_EQ(hit.m_strAddress, "10.0.0.1");
    EXPECT_EQ(hit.m_strPage, "/index.html");
    EXPECT_EQ(hit.m_strReferrer, "");
    EXPECT_EQ(hit.m_strAgent, "Mozilla/4.0");

    CStat seven;
    ASSERT_TRUE(seven.ParseLogLine("2004-10-20 00:17:57|a|b|c|d|e|f"));
    EXPECT_EQ(seven.m_strAgent, "d");

    CStat dateOnly;
    ASSERT_TRUE(dateOnly.ParseLogLine("2004-10-20 00:17:57"));
    EXPECT_TRUE(dateOnly.m_strAddress.empty() && dateOnly.m_strPage.empty() &&
                dateOnly.m_strReferrer.empty() && dateOnly.m_strAgent.empty());
}

TEST(CStat, RejectsBadDatesAndLeavesTheRecord) {
    for (const char* line : {"2004-10-20 0:17:57|a|b|c|d", "|a|b|c|d", "2004-02-30 00:00:00|a",
                             "2004-13-01 00:00:00|a", "2004-10-20T00:17:57|a", "2004-10-20 24:00:00|a", ""}) {
        CStat hit;
        hit.m_strAddress = "kept";
        EXPECT_FALSE(hit.ParseLogLine(line)) << line;
        EXPECT_EQ(hit.m_strAddress, "kept");
    }
}

TEST(ParseHitTime, AgreesWithMktimeAcrossDaylightSavingChanges) {
    // Every quarter hour across the spring and autumn changes, and the second-level ends of an hour.
    for (int day : {29, 30, 31}) {
        for (int month : {3, 10}) {
            for (int h = 0; h < 24; ++h)
                for (int mi : {0, 15, 59})
                    for (int s : {0, 59}) {
                        char text[32];
                        std::snprintf(text, sizeof text, "2026-%02d-%02d %02d:%02d:%02d", month, day, h, mi,
                                      s);
                        time_t t = 0;
                        ASSERT_TRUE(ParseHitTime(text, t)) << text;
                        EXPECT_EQ(t, LocalTime(2026, month, day, h, mi, s)) << text;
                    }
        }
    }
}

struct TreatmentCase {
    PageTreatment treatment;
    std::vector<std::string> pages;
    std::vector<std::string> expected;
};

TEST(LoadHits, PageTreatments) {
    const TreatmentCase cases[] = {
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
        for (const CStat& s : g_StatArray) pages.emplace_back(s.m_strPage);
        EXPECT_EQ(pages, c.expected) << c.pages.front();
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
        EXPECT_EQ((std::vector<std::string_view>{s.m_strAddress, s.m_strPage, s.m_strReferrer, s.m_strAgent}),
                  c.first)
            << c.fields;
        EXPECT_EQ(g_StatArray[1].m_time - s.m_time, 1);
    }
}

TEST(CheckHitLines, ReportsMalformedLinesAndKeepsNoRecord) {
    Lines loaded({"2004-10-20 00:17:57|1.1.1.1|/a||"});
    ASSERT_TRUE(LoadHits(loaded.data(), PageTreatment::None));
    Lines checked({"bad line|x", "2004-10-21 10:00:00|3.3.3.3|/c||", "2004-02-31 10:00:00|4.4.4.4|/d||"});
    testing::internal::CaptureStderr();
    CheckHitLines(checked.data());
    CheckHitLines(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Incorrect log file format\nIncorrect log file format\n");
    ASSERT_EQ(g_StatArray.size(), 1u);
    EXPECT_EQ(g_StatArray[0].m_strAddress, "1.1.1.1");
}

TEST(LoadHits, SkipsMalformedLinesAndReplacesThePreviousReport) {
    Lines first({"2004-10-20 00:17:57|1.1.1.1|/a||", "2004-10-20 00:17:58|2.2.2.2|/b||"});
    ASSERT_TRUE(LoadHits(first.data(), PageTreatment::None));
    EXPECT_EQ(g_StatArray.size(), 2u);

    Lines second({"bad line|x", "2004-10-21 10:00:00|3.3.3.3|/c||"});
    ASSERT_TRUE(LoadHits(second.data(), PageTreatment::None));
    ASSERT_EQ(g_StatArray.size(), 1u);
    EXPECT_EQ(g_StatArray[0].m_strAddress, "3.3.3.3");

    const char* none[] = {nullptr};
    ASSERT_TRUE(LoadHits(none, PageTreatment::Strip));
    EXPECT_TRUE(g_StatArray.empty());
    ASSERT_TRUE(LoadHits(nullptr, PageTreatment::Strip));
    EXPECT_TRUE(g_StatArray.empty());
}

}  // namespace
