#include "ReportRange.h"

namespace {

// yyyymmdd of the local date of t: comparable, and never decreasing as time goes on.
long DateKey(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return (tm.tm_year + 1900L) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// The first second of a local calendar date (tm fields; days before the 1st and past the end of a
// month count on, as with mktime). Where clocks change at midnight, 00:00:00 may not exist or come
// twice, so the day's start is searched for instead of asked of mktime.
time_t FirstSecondOf(int year, int month, int day) {
    struct tm date {};
    date.tm_year = year;
    date.tm_mon = month;
    date.tm_mday = day;
    date.tm_hour = 12;
    const time_t utc = timegm(&date);  // the calendar alone puts the fields in range
    gmtime_r(&utc, &date);
    const long key = (date.tm_year + 1900L) * 10000 + (date.tm_mon + 1) * 100 + date.tm_mday;
    date.tm_isdst = -1;
    time_t hi = mktime(&date);
    while (DateKey(hi) < key) hi += 6 * 3600;
    time_t lo = hi - 36 * 3600;
    while (DateKey(lo) >= key) lo -= 36 * 3600;
    // DateKey(lo) < key <= DateKey(hi).
    while (hi - lo > 1) {
        const time_t mid = lo + (hi - lo) / 2;
        if (DateKey(mid) >= key)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

}  // namespace

time_t DayStart(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return FirstSecondOf(tm.tm_year, tm.tm_mon, tm.tm_mday);
}

time_t DayEnd(time_t t) {
    // The last second, also on a day whose last hour comes twice.
    struct tm tm {};
    localtime_r(&t, &tm);
    return FirstSecondOf(tm.tm_year, tm.tm_mon, tm.tm_mday + 1) - 1;
}

time_t WithLocalDate(time_t t, int year, int month, int day) {
    // A day's first or last second stays its day's first or last second on the new date.
    if (t == DayStart(t)) return FirstSecondOf(year - 1900, month - 1, day);
    if (t == DayEnd(t)) return FirstSecondOf(year - 1900, month - 1, day + 1) - 1;
    struct tm tm {};
    localtime_r(&t, &tm);
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

time_t ReportRangeFrom(int range, time_t now, time_t earliestHit) {
    struct tm tm {};
    localtime_r(&now, &tm);
    switch (range) {
        case 0:
            return FirstSecondOf(tm.tm_year, tm.tm_mon, tm.tm_mday);
        case 1:
            return FirstSecondOf(tm.tm_year, tm.tm_mon, tm.tm_mday - tm.tm_wday);
        case 2:
            return FirstSecondOf(tm.tm_year, tm.tm_mon, 1);
        case 3:
            return FirstSecondOf(tm.tm_year, 0, 1);
        default:
            return DayStart(earliestHit);
    }
}
