#include <gtest/gtest.h>

#include "Archive.h"
#include "EngineTestUtil.h"
#include "LocalTime.h"
#include "Notifier.h"
#include "Stat.h"

namespace {
struct LineCase {
    const char* name;
    std::string line;
    bool ok;
    std::string address, page, referrer, agent;
};

// Keeps the test names short.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class HitLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(HitLineTest, Parses) {
    ScopedTimeZone tz("Europe/Berlin");
    const LineCase& c = GetParam();
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    CStat stat;
    stat.m_time = 42;
    stat.m_strAddress = "old";
    EXPECT_EQ(stat.ParseLogLine(std::string_view(c.line)), c.ok ? TRUE : FALSE);
    if (c.ok) {
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(stat.m_time, LocalTime(2004, 10, 20, 0, 17, 57));
        EXPECT_EQ(stat.m_strAddress, c.address);
        EXPECT_EQ(stat.m_strPage, c.page);
        EXPECT_EQ(stat.m_strReferrer, c.referrer);
        EXPECT_EQ(stat.m_strAgent, c.agent);
    } else {
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Incorrect log file format");
        EXPECT_EQ(boxes.boxes[0].type & MB_TYPEMASK, MB_OK);
        // A rejected line leaves the record as it was.
        EXPECT_EQ(stat.m_time, 42);
        EXPECT_EQ(stat.m_strAddress, "old");
    }
}

const std::string kDate = "2004-10-20 00:17:57";

INSTANTIATE_TEST_SUITE_P(
    Cases, HitLineTest,
    ::testing::Values(LineCase{"Typical", kDate + "|10.0.0.1|/index.html||Mozilla/4.0", true, "10.0.0.1",
                               "/index.html", "", "Mozilla/4.0"},
                      LineCase{"DateOnly", kDate, true, "", "", "", ""},
                      LineCase{"SevenFields", kDate + "|a|b|c|d|e|f", true, "a", "b", "c", "d"},
                      LineCase{"MissingFields", kDate + "|a|b", true, "a", "b", "", ""},
                      LineCase{"FieldsNotTrimmed", kDate + "| a |b ||", true, " a ", "b ", "", ""},
                      LineCase{"CrLfNulBecomeBlanks", kDate + std::string("|1.2.3.4|/a\rb|r\nx|ag\0nt", 23),
                               true, "1.2.3.4", "/a b", "r x", "ag nt"},
                      LineCase{"TrailingCr", kDate + "|1.2.3.4|/p|r|agent\r", true, "1.2.3.4", "/p", "r",
                               "agent "},
                      LineCase{"ShortHour", "2004-10-20 0:17:57|10.0.0.1|/", false},
                      LineCase{"StartsWithBar", "|2004-10-20 00:17:57|10.0.0.1", false},
                      LineCase{"Empty", "", false},
                      LineCase{"ImpossibleDate", "2004-02-30 00:17:57|10.0.0.1|/", false},
                      LineCase{"NotLeapYear", "1900-02-29 00:00:00|10.0.0.1|/", false},
                      LineCase{"HourOutOfRange", "2004-10-20 24:00:00|10.0.0.1|/", false},
                      LineCase{"SecondOutOfRange", "2004-10-20 23:59:60|10.0.0.1|/", false},
                      LineCase{"YearBelow1000", "0999-10-20 00:17:57|10.0.0.1|/", false},
                      LineCase{"NotDigits", "2004-1O-20 00:17:57|10.0.0.1|/", false},
                      LineCase{"WrongSeparators", "2004/10/20 00:17:57|10.0.0.1|/", false},
                      LineCase{"SignInField", "2004-+1-20 00:17:57|10.0.0.1|/", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HitTime, ParsesAndFormatsAcrossDaylightSaving) {
    ScopedTimeZone tz("Europe/Berlin");
    CLocalTimeConverter conv;
    // Both sides of the spring and autumn changes, and the last second of a leap day.
    for (const char* text : {"2024-03-31 01:59:59", "2024-03-31 03:00:00", "2024-10-27 01:59:59",
                             "2024-10-27 03:00:00", "2024-02-29 23:59:59", "1000-01-01 00:00:00",
                             "9999-12-31 23:59:59", "1969-12-31 23:59:59", "2038-01-19 04:14:08"}) {
        time_t t = 0;
        ASSERT_TRUE(conv.Parse(text, t)) << text;
        time_t direct = 0;
        ASSERT_TRUE(CStat::SetTimeFromString(direct, text));
        EXPECT_EQ(t, direct) << text;
        EXPECT_EQ(conv.Format(t), text);
    }
    // One hour apart in real time on both sides of each change.
    time_t a, b;
    ASSERT_TRUE(conv.Parse("2024-03-31 01:30:00", a));
    ASSERT_TRUE(conv.Parse("2024-03-31 03:30:00", b));
    EXPECT_EQ(b - a, 3600);
    ASSERT_TRUE(conv.Parse("2024-10-27 01:30:00", a));
    ASSERT_TRUE(conv.Parse("2024-10-27 03:30:00", b));
    EXPECT_EQ(b - a, 3 * 3600);
}

TEST(HitTime, ConverterAgreesWithLibraryOverTwoYears) {
    // Hour and half-hour clock changes, a half-hour offset, one converter across zones' days, and a
    // clock that counts leap seconds (there a time is not its day's start plus the offset).
    for (const char* zone : {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata",
                             "right/Europe/Berlin"}) {
        ScopedTimeZone tz(zone);
        CLocalTimeConverter conv;
        // Every 47 minutes through two years that include four clock changes.
        for (time_t t = LocalTime(2023, 1, 1, 0, 0, 0); t < LocalTime(2025, 1, 1, 0, 0, 0);
             t += 47 * 60 + 13) {
            char expected[32];
            struct tm tm;
            localtime_r(&t, &tm);
            strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &tm);
            ASSERT_EQ(conv.Format(t), expected) << zone;
            time_t back = 0;
            ASSERT_TRUE(conv.Parse(expected, back));
            time_t direct = 0;
            CStat::SetTimeFromString(direct, expected);
            ASSERT_EQ(back, direct) << zone << " " << expected;
        }
    }
}

TEST(HitTime, FormatsRunsOfSecondsAcrossClockChanges) {
    // Consecutive hits share a day; the repeated autumn hour shows the same minutes twice.
    ScopedTimeZone tz("Europe/Berlin");
    CLocalTimeConverter conv;
    for (time_t start : {LocalTime(2024, 3, 31, 1, 50, 0), LocalTime(2024, 10, 27, 1, 50, 0)}) {
        for (time_t t = start; t < start + 3 * 3600; t += 7) {
            char expected[32];
            struct tm tm;
            localtime_r(&t, &tm);
            strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &tm);
            ASSERT_EQ(conv.Format(t), expected);
        }
    }
}

TEST(HitTime, LeapSecondIsWrittenAsATextThatParses) {
    ScopedTimeZone tz("right/UTC");
    time_t leap = 0;
    for (time_t t = 1483228800; t < 1483228800 + 60 && !leap; ++t) {  // 2016 ended with one
        std::tm tm{};
        if (localtime_r(&t, &tm) && tm.tm_sec == 60) leap = t;
    }
    ASSERT_NE(leap, 0);
    CLocalTimeConverter conv;
    const std::string text = conv.Format(leap);
    EXPECT_EQ(text, "2016-12-31 23:59:59");
    time_t back = 0;
    EXPECT_TRUE(conv.Parse(text, back));
    EXPECT_EQ(back, leap - 1);
}

TEST(HitTime, YearOutsideRangeIsNotFormatted) {
    ScopedTimeZone tz("UTC");
    CLocalTimeConverter conv;
    char out[20];
    EXPECT_FALSE(conv.Format(LocalTime(10000, 1, 1, 0, 0, 0), out));
    EXPECT_FALSE(conv.Format(LocalTime(999, 12, 31, 23, 59, 59), out));
    CStat stat;
    stat.m_time = LocalTime(999, 1, 1, 0, 0, 0);
    std::string bytes;
    CArchive ar = CArchive::IntoString(bytes);
    EXPECT_THROW(stat.Store(ar), CArchiveException);
}

TEST(HitRecord, ArchiveRoundTripUnderDaylightSaving) {
    ScopedTimeZone tz("Europe/Berlin");
    std::vector<CStat> in(3);
    const char* times[] = {"2024-03-31 03:15:00", "2024-10-27 01:45:00", "2024-10-27 03:05:09"};
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_TRUE(CStat::SetTimeFromString(in[i].m_time, times[i]));
        in[i].m_strAddress = "10.0.0." + std::to_string(i);
        in[i].m_strPage = "/p" + std::to_string(i);
        in[i].m_strAgent = i == 1 ? "" : "Mozilla/5.0 (X11)";
        in[i].m_strReferrer = i == 2 ? "http://x/?q=a b" : "";
    }
    std::string bytes;
    {
        CArchive ar = CArchive::IntoString(bytes);
        for (const CStat& s : in) s.Store(ar);
        ar.Flush();
    }
    EXPECT_EQ(bytes.substr(0, 20), "2024-03-31 03:15:00\n");
    CArchive ar = CArchive::FromBytes(bytes);
    for (size_t i = 0; i < in.size(); ++i) {
        CStat out;
        out.Serialize(ar);
        EXPECT_EQ(out, in[i]);
        EXPECT_EQ(out.FormatTime(), times[i]);
    }
    EXPECT_TRUE(ar.AtEnd());
}
}  // namespace
