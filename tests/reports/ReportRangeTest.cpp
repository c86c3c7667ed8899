// Report periods in zones whose clocks change at midnight, by half an hour, or not at all: every
// period starts on the first second of its first day and ends on the last second of today.
#include <gtest/gtest.h>

#include <string>

#include "ReportRange.h"
#include "ScopedEnv.h"

namespace {

// Reads the text as UTC through timegm, so the zone a case sets has no effect here. An unreadable
// text is reported with its content, but the expectation does not stop the test.
time_t Utc(const char* text) {
    struct tm tm {};
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &tm), nullptr) << text;
    return timegm(&tm);
}

// yyyymmdd of the local date.
long Day(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    // Packed as decimal digits, dates compare in calendar order: 5 April 2026 becomes 20260405.
    return (tm.tm_year + 1900L) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// yyyymmdd of a calendar date n days after the given one (no zone involved).
long AddDays(long day, int n) {
    struct tm tm {};
    tm.tm_year = static_cast<int>(day / 10000) - 1900;
    tm.tm_mon = static_cast<int>(day / 100 % 100) - 1;
    // The day may leave its month; timegm carries it over. 20260301 with n = -1 gives day 0 of
    // March, which comes back as 20260228.
    tm.tm_mday = static_cast<int>(day % 100) + n;
    tm.tm_hour = 12;
    const time_t t = timegm(&tm);
    gmtime_r(&t, &tm);
    return (tm.tm_year + 1900L) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

TEST(ReportRange, EveryPeriodFromTheFirstSecondOfItsDayToTheLastSecondOfToday) {
    struct Case {
        const char* zone;
        const char* now;  // UTC
        const char* earliestHit;
        const char* what;
    } cases[] = {
        {"Europe/Berlin", "2026-03-29 12:00:00", "2026-03-29 00:30:00", "Sunday of the spring change"},
        {"Europe/Berlin", "2026-10-25 22:30:00", "2026-01-01 00:00:00",
         "23:30 on the day of the autumn change"},
        {"America/Santiago", "2026-04-05 02:30:00", "2026-04-04 03:00:00", "the first 23:30 of 4 April"},
        {"America/Santiago", "2026-04-05 03:30:00", "2026-04-04 03:00:00", "the second 23:30 of 4 April"},
        {"America/Santiago", "2026-09-06 04:30:00", "2026-09-06 12:00:00", "a Sunday that begins at 01:00"},
        {"America/Santiago", "2026-09-09 15:00:00", "2026-09-06 12:00:00", "its week"},
        {"America/Havana", "2026-03-08 05:30:00", "2026-03-08 05:30:00", "a Sunday that begins at 01:00"},
        {"America/Havana", "2026-11-01 04:30:00", "2026-11-01 04:30:00", "the first 00:30 of 1 November"},
        {"America/Havana", "2026-11-01 05:30:00", "2026-11-01 04:30:00", "the second 00:30 of 1 November"},
        {"Asia/Kolkata", "2026-12-31 18:29:59", "2026-06-15 00:00:00", "the last second of the year"},
        {"Asia/Kolkata", "2026-12-31 20:00:00", "2026-06-15 00:00:00", "New Year's night"},
        {"Australia/Lord_Howe", "2026-04-04 14:45:00", "2026-03-01 00:00:00", "the first 01:45 of 5 April"},
        {"Australia/Lord_Howe", "2026-04-04 15:15:00", "2026-03-01 00:00:00", "the second 01:45 of 5 April"},
        {"Australia/Lord_Howe", "2026-10-03 13:00:00", "2026-10-03 13:00:00",
         "midnight of the spring change"},
    };
    for (const Case& c : cases) {
        // Must stand before the calls to Day and localtime_r below, which read the process's zone.
        ScopedTimeZone tz(c.zone);
        SCOPED_TRACE(std::string(c.zone) + " at " + c.now + " UTC: " + c.what);
        const time_t now = Utc(c.now), earliest = Utc(c.earliestHit);
        struct tm local {};
        localtime_r(&now, &local);
        const long today = Day(now);
        // Indexed by range number. For 9 September in Santiago, a Wednesday (tm_wday 3): 20260909,
        // 20260906, 20260901, 20260101, then the day of the earliest hit.
        const long firstDays[] = {today, AddDays(today, -local.tm_wday), today / 100 * 100 + 1,
                                  today / 10000 * 10000 + 101, Day(earliest)};

        const time_t to = DayEnd(now);
        EXPECT_EQ(Day(to), today);
        // Together with the line above this pins the last second whatever the day's length. On 4
        // April in Santiago the first 23:59:59 is followed by 23:00 of the same day, so only the
        // second one passes.
        EXPECT_GT(Day(to + 1), today);
        EXPECT_LE(now, to);
        EXPECT_EQ(DayStart(now), ReportRangeFrom(0, now, earliest));
        for (int range = 0; range <= 4; ++range) {
            SCOPED_TRACE("range " + std::to_string(range));
            const time_t from = ReportRangeFrom(range, now, earliest);
            EXPECT_EQ(Day(from), firstDays[range]);
            // The second before must belong to an earlier day. In Havana on 1 November the second
            // 00:00:00 would fail, because 00:59:59 of the same day precedes it.
            EXPECT_LT(Day(from - 1), firstDays[range]);
            // Range 4 starts from the earliest hit, not from now, so it is left out.
            if (range < 4) {
                EXPECT_LE(from, now);
            }
            // The viewer's pickers put their dates back: a day's first second stays the first
            // second of the chosen date.
            const long day = firstDays[range];
            const int y = static_cast<int>(day / 10000), m = static_cast<int>(day / 100 % 100),
                      d = static_cast<int>(day % 100);
            // The time being moved lies 40 days away, possibly under another UTC offset. For 6
            // September in Santiago a 00:00 start has to land on 01:00, that day's first second.
            EXPECT_EQ(WithLocalDate(DayStart(now + 40 * 86400), y, m, d), from);
        }
        // The same for the day's end, moved forward from 40 days earlier.
        EXPECT_EQ(
            WithLocalDate(DayEnd(now - 40 * 86400), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
            to);
    }
}
