#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Archive.h"
#include "AtomicFile.h"
#include "EngineTestUtil.h"
#include "HitLogParser.h"
#include "LocalTime.h"
#include "Notifier.h"
#include "Site.h"
#include "Stat.h"
#include "TestDirs.h"

namespace {
enum class Read { kHit, kNoHit, kBad };

struct LineCase {
    const char* name;
    std::string line;  // the whole log, its line end (if any) included
    Read read;
    std::string address, page, referrer, agent;
};

// Keeps the test names short.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class HitLineTest : public ::testing::TestWithParam<LineCase> {};

// Each line as the program reads it, a log of that one line, and through CStat::ParseLogLine, which
// must take it the same way (a line without a hit is rejected there, as any line without a date).
TEST_P(HitLineTest, LogReaderAndParseLogLineAgree) {
    ScopedTimeZone tz("Europe/Berlin");
    const LineCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "trafalyx.log";
    ASSERT_TRUE(WriteFileAtomic(path, c.line));
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    CStatArray stats;
    BOOL modified = FALSE;
    ASSERT_TRUE(ParseLogFile(path, stats, modified));
    EXPECT_EQ(modified, c.read == Read::kHit ? TRUE : FALSE);
    if (c.read == Read::kHit) {
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stats[0],
                  (CStat{LocalTime(2004, 10, 20, 0, 17, 57), c.address, c.page, c.referrer, c.agent}));
    } else {
        EXPECT_EQ(stats.size(), 0u);
    }
    if (c.read == Read::kBad) {
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Incorrect log file format\nLine 1 of " + path + " was left out.");
        EXPECT_EQ(boxes.boxes[0].type & MB_TYPEMASK, MB_OK);
    } else {
        EXPECT_TRUE(boxes.boxes.empty());
    }

    boxes.boxes.clear();
    CStat stat;
    stat.m_time = 42;
    stat.m_strAddress = "old";
    EXPECT_EQ(stat.ParseLogLine(std::string_view(c.line)), c.read == Read::kHit ? TRUE : FALSE);
    if (c.read == Read::kHit) {
        EXPECT_TRUE(boxes.boxes.empty());
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_EQ(stat, stats[0]);
    } else {
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Incorrect log file format");
        // A rejected line leaves the record as it was.
        EXPECT_EQ(stat.m_time, 42);
        EXPECT_EQ(stat.m_strAddress, "old");
    }
}

const std::string kDate = "2004-10-20 00:17:57";

INSTANTIATE_TEST_SUITE_P(
    Cases, HitLineTest,
    ::testing::Values(
        LineCase{"Typical", kDate + "|10.0.0.1|/index.html||Mozilla/4.0\n", Read::kHit, "10.0.0.1",
                 "/index.html", "", "Mozilla/4.0"},
        LineCase{"DateOnly", kDate, Read::kHit, "", "", "", ""},
        LineCase{"SevenFields", kDate + "|a|b|c|d|e|f", Read::kHit, "a", "b", "c", "d"},
        LineCase{"MissingFields", kDate + "|a|b", Read::kHit, "a", "b", "", ""},
        LineCase{"FieldsNotTrimmed", kDate + "| a |b ||", Read::kHit, " a ", "b ", "", ""},
        LineCase{"CrNulBecomeBlanks", kDate + std::string("|1.2.3.4|/a\rb|r\0x|ag\0nt", 23), Read::kHit,
                 "1.2.3.4", "/a b", "r x", "ag nt"},
        // A CR before the LF, or last in the log, is the line's end; only one CR is.
        LineCase{"CrLfEnded", kDate + "|1.2.3.4|/p|r|agent\r\n", Read::kHit, "1.2.3.4", "/p", "r", "agent"},
        LineCase{"TrailingCr", kDate + "|1.2.3.4|/p|r|agent\r", Read::kHit, "1.2.3.4", "/p", "r", "agent"},
        LineCase{"CrBeforeCrLf", kDate + "|1.2.3.4|/p|r|agent\r\r\n", Read::kHit, "1.2.3.4", "/p", "r",
                 "agent "},
        LineCase{"DateOnlyCrLf", kDate + "\r\n", Read::kHit, "", "", "", ""},
        // Skipped by the reader without a word; ParseLogLine finds no date in them.
        LineCase{"Comment", "#" + kDate + "|10.0.0.1|/\n", Read::kNoHit},
        LineCase{"FiveCharacters", "12345\r\n", Read::kNoHit}, LineCase{"Empty", "", Read::kNoHit},
        LineCase{"SixCharacters", "123456\n", Read::kBad},
        LineCase{"ShortHour", "2004-10-20 0:17:57|10.0.0.1|/", Read::kBad},
        LineCase{"StartsWithBar", "|2004-10-20 00:17:57|10.0.0.1", Read::kBad},
        LineCase{"ImpossibleDate", "2004-02-30 00:17:57|10.0.0.1|/", Read::kBad},
        LineCase{"NotLeapYear", "1900-02-29 00:00:00|10.0.0.1|/", Read::kBad},
        LineCase{"HourOutOfRange", "2004-10-20 24:00:00|10.0.0.1|/", Read::kBad},
        LineCase{"SecondOutOfRange", "2004-10-20 23:59:60|10.0.0.1|/", Read::kBad},
        LineCase{"YearBelow1000", "0999-10-20 00:17:57|10.0.0.1|/", Read::kBad},
        LineCase{"NotDigits", "2004-1O-20 00:17:57|10.0.0.1|/", Read::kBad},
        LineCase{"WrongSeparators", "2004/10/20 00:17:57|10.0.0.1|/", Read::kBad},
        LineCase{"SignInField", "2004-+1-20 00:17:57|10.0.0.1|/", Read::kBad},
        LineCase{"CrInDate", "2004-10-20 00:17\r57|10.0.0.1|/", Read::kBad}),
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
    CSite site;
    site.m_arrStats.push_back(CStat{LocalTime(999, 1, 1, 0, 0, 0), "10.0.0.1", "/", "", ""});
    std::string bytes;
    CArchive ar = CArchive::IntoString(bytes);
    EXPECT_THROW(site.Serialize(ar), CArchiveException);
}

TEST(HitRecord, ProfileRoundTripUnderDaylightSaving) {
    ScopedTimeZone tz("Europe/Berlin");
    CSite site;
    const char* times[] = {"2024-03-31 03:15:00", "2024-10-27 01:45:00", "2024-10-27 03:05:09"};
    for (size_t i = 0; i < std::size(times); ++i) {
        CStat hit;
        ASSERT_TRUE(CStat::SetTimeFromString(hit.m_time, times[i]));
        hit.m_strAddress = "10.0.0." + std::to_string(i);
        hit.m_strPage = "/p" + std::to_string(i);
        hit.m_strAgent = i == 1 ? "" : "Mozilla/5.0 (X11)";
        hit.m_strReferrer = i == 2 ? "http://x/?q=a b" : "";
        site.m_arrStats.push_back(hit);
    }
    std::string bytes;
    {
        CArchive ar = CArchive::IntoString(bytes);
        site.Serialize(ar);
    }
    EXPECT_EQ(bytes.substr(bytes.find("CStat") + 5, 20), "2024-03-31 03:15:00\n");
    CSite loaded;
    CArchive ar = CArchive::FromBytes(bytes);
    loaded.Serialize(ar);
    ASSERT_EQ(loaded.m_arrStats.size(), std::size(times));
    for (size_t i = 0; i < std::size(times); ++i) {
        EXPECT_EQ(loaded.m_arrStats[i], site.m_arrStats[i]);
        EXPECT_EQ(loaded.m_arrStats[i].FormatTime(), times[i]);
    }
}

// A record's own archive form is the one the profile file holds for it, behind the class reference;
// read back through an archive that hands a few bytes at a time, it gives the hit again and leaves
// what follows it to be read.
TEST(HitRecord, SerializeIsTheProfilesRecordForm) {
    ScopedTimeZone tz("Europe/Berlin");
    const CStat hits[] = {{LocalTime(2024, 3, 31, 3, 15, 0), "10.0.0.1", "/a\r\nb", "", "Mozilla/5.0"},
                          {LocalTime(2004, 10, 20, 0, 17, 57), "", "", "", ""}};
    std::string records[2];
    for (size_t i = 0; i < 2; ++i) {
        CStat hit = hits[i];
        CArchive ar = CArchive::IntoString(records[i]);
        hit.Serialize(ar);
        ar.Flush();
    }
    EXPECT_EQ(records[1], "2004-10-20 00:17:57\n\n\n\n\n");
    CSite site;
    for (const CStat& hit : hits) site.m_arrStats.push_back(hit);
    std::string profile;
    {
        CArchive ar = CArchive::IntoString(profile);
        site.Serialize(ar);
    }
    const std::string tail = records[0] + std::string("\x01\x80", 2) + records[1];
    ASSERT_GE(profile.size(), tail.size());
    EXPECT_EQ(profile.substr(profile.size() - tail.size()), tail);

    const std::string bytes = records[0] + records[1] + "next\n";
    size_t at = 0;
    CArchive ar = CArchive::ForLoading([&](char* buf, size_t max) {
        const size_t n = std::min<size_t>({max, 3, bytes.size() - at});
        std::memcpy(buf, bytes.data() + at, n);
        at += n;
        return static_cast<long>(n);
    });
    CStat loaded[2];
    for (CStat& hit : loaded) hit.Serialize(ar);
    EXPECT_EQ(loaded[0], (CStat{hits[0].m_time, "10.0.0.1", "/a  b", "", "Mozilla/5.0"}));
    EXPECT_EQ(loaded[1], hits[1]);
    std::string next;
    EXPECT_TRUE(ar.ReadString(next));
    EXPECT_EQ(next, "next");

    CArchive cut = CArchive::FromBytes(std::string_view(records[1]).substr(0, records[1].size() - 1));
    EXPECT_THROW(loaded[0].Serialize(cut), CArchiveException);
}
}  // namespace
