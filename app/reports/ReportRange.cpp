#include "ReportRange.h"

namespace {
time_t LocalDate(int year, int month, int day, int hour, int minute, int second) {
    struct tm tm {};
    tm.tm_year = year;
    tm.tm_mon = month;
    tm.tm_mday = day;  // mktime normalises days before the 1st
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return mktime(&tm);
}
}  // namespace

time_t DayStart(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return LocalDate(tm.tm_year, tm.tm_mon, tm.tm_mday, 0, 0, 0);
}

time_t DayEnd(time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return LocalDate(tm.tm_year, tm.tm_mon, tm.tm_mday, 23, 59, 59);
}

time_t WithLocalDate(time_t t, int year, int month, int day) {
    struct tm tm {};
    localtime_r(&t, &tm);
    return LocalDate(year - 1900, month - 1, day, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

time_t ReportRangeFrom(int range, time_t now, time_t earliestHit) {
    struct tm tm {};
    localtime_r(&now, &tm);
    switch (range) {
        case 0:
            return LocalDate(tm.tm_year, tm.tm_mon, tm.tm_mday, 0, 0, 0);
        case 1:
            return LocalDate(tm.tm_year, tm.tm_mon, tm.tm_mday - tm.tm_wday, 0, 0, 0);
        case 2:
            return LocalDate(tm.tm_year, tm.tm_mon, 1, 0, 0, 0);
        case 3:
            return LocalDate(tm.tm_year, 0, 1, 0, 0, 0);
        default:
            return DayStart(earliestHit);
    }
}
