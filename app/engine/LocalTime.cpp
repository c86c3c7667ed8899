/*
 * Turns the local-time text of hits into time_t and back, asking the C library only when a cache
 * cannot answer. Parse first tries the prefix of the last text, then the cached hour, then the
 * cached day through HourFromDay, and last calls MkTime for the hour itself. Format works the
 * other way, with a UTC offset cached by UTC day and a date text cached by local day. The caches
 * are members changed without a lock, so two threads must not use one object at once.
 */
#include "LocalTime.h"

#include <cerrno>
#include <cstring>

#include "CivilTime.h"

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date, and back (pure arithmetic, any year).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // January and February count as months of the year before, so that a leap day comes last in
    // its year. 1970-01-01 thus has year 1969, era 4, yoe 369 and doy 306, which makes doe 135080;
    // 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

// For a positive b this rounds down where / rounds towards zero: second -1 belongs to day -1, not
// to day 0. The seconds left over in a day thus stay within 0..86399 before 1970 too.
long long FloorDiv(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool Digits(std::string_view s, size_t pos, size_t n, int& value) {
    value = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

unsigned DaysInMonth(int y, int m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

bool MkTime(long long localSeconds, time_t& out) {
    long long y;
    unsigned mo, d;
    CivilFromDays(FloorDiv(localSeconds, 86400), y, mo, d);
    long long sod = localSeconds - FloorDiv(localSeconds, 86400) * 86400;
    std::tm tm = LocalTm(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d),
                         static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
    errno = 0;
    time_t t = mktime(&tm);
    // -1 is also a valid result (one second before the epoch), told apart by the normalised fields.
    if (t == static_cast<time_t>(-1) && tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31 &&
        tm.tm_hour == 23 && tm.tm_min == 59 && tm.tm_sec == 59)
        return out = t, true;
    if (t == static_cast<time_t>(-1)) return false;
    out = t;
    return true;
}

// Fills from the right with leading zeros, so 7 in width 2 gives "07". Digits beyond the width are
// dropped, so the value must fit.
void Put(char* p, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}
}  // namespace

BOOL CLocalTimeConverter::Parse(std::string_view s, time_t& target) {
    if (m_bParsePrefix && s.size() == kTextLength &&
        std::memcmp(s.data(), m_parsePrefix, sizeof m_parsePrefix) == 0) {
        // A matching prefix belongs to a text whose date and hour passed the checks below, so only
        // minutes and seconds are left to read: with "2024-05-01 13:" cached, 13:07:30 is
        // m_parseBase + 450.
        int mi, se;
        if (!Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se) || mi > 59 || se > 59)
            return FALSE;
        target = m_parseBase + mi * 60 + se;
        return TRUE;
    }
    if (s.size() != kTextLength || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return FALSE;
    int y, mo, d, h, mi, se;
    if (!Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d) || !Digits(s, 11, 2, h) ||
        !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, se))
        return FALSE;
    // The month must be checked before DaysInMonth, which uses it as an index.
    if (y < 1000 || mo < 1 || mo > 12 || d < 1 || static_cast<unsigned>(d) > DaysInMonth(y, mo) || h > 23 ||
        mi > 59 || se > 59)
        return FALSE;
    long long local = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                      h * 3600LL + mi * 60LL + se;
    long long hour = FloorDiv(local, 3600) * 3600;
    if (hour != m_parseHour && !HourFromDay(hour)) {
        // The hour is cached only when its first and last second are 3599 s apart, i.e. no clock
        // change falls inside it; otherwise every second of it goes through mktime.
        time_t first, last;
        if (!MkTime(hour, first) || !MkTime(hour + 3599, last)) return FALSE;
        if (last - first != 3599) {
            // Neither cache may answer for this hour: -1 is not a multiple of 3600, so it equals
            // no hour.
            m_parseHour = -1;
            m_bParsePrefix = false;
            time_t t;
            if (!MkTime(local, t)) return FALSE;
            target = t;
            return TRUE;
        }
        m_parseHour = hour;
        m_parseBase = first;
    }
    target = m_parseBase + static_cast<time_t>(local - hour);
    // The prefix and m_parseBase must belong to the same hour, so the prefix is stored only once
    // the base is set.
    std::memcpy(m_parsePrefix, s.data(), sizeof m_parsePrefix);
    m_bParsePrefix = true;
    return TRUE;
}

bool CLocalTimeConverter::HourFromDay(long long hour) {
    // Whole days without a clock change (start, middle and end agree) serve all their hours, so a
    // sparse log needs a few mktime calls a day rather than a few an hour.
    long long day = FloorDiv(hour, 86400) * 86400;
    if (day != m_parseDay) {
        time_t first, middle, last;
        // Noted before the test, so that a day that fails it is not tested again for each hour
        // while it stays the last day met.
        m_parseDay = day;
        // A day that loses an hour has its ends 82799 s apart instead of 86399 and is refused;
        // Parse then tries the single hour.
        m_bParseDayLinear = MkTime(day, first) && MkTime(day + 43200, middle) && MkTime(day + 86399, last) &&
                            middle - first == 43200 && last - first == 86399;
        m_parseDayBase = first;
    }
    if (!m_bParseDayLinear) return false;
    m_parseHour = hour;
    m_parseBase = m_parseDayBase + static_cast<time_t>(hour - day);
    return true;
}

BOOL CLocalTimeConverter::Format(time_t t, char out[kTextLength + 1]) {
    long long day = FloorDiv(static_cast<long long>(t), 86400) * 86400;
    long offset;
    if (day == m_formatDay) {
        offset = m_formatOffset;
    } else {
        // The offset is cached for a UTC day whose start, middle and end have the same offset.
        struct tm first {
        }, middle{}, last{}, now{};
        time_t d0 = static_cast<time_t>(day), d1 = static_cast<time_t>(day + 43200),
               d2 = static_cast<time_t>(day + 86399);
        if (!localtime_r(&d0, &first) || !localtime_r(&d1, &middle) || !localtime_r(&d2, &last)) return FALSE;
        if (first.tm_gmtoff == middle.tm_gmtoff && first.tm_gmtoff == last.tm_gmtoff) {
            m_formatDay = day;
            m_formatOffset = first.tm_gmtoff;
            offset = first.tm_gmtoff;
        } else {
            m_formatDay = -1;
            if (!localtime_r(&t, &now)) return FALSE;
            offset = now.tm_gmtoff;
        }
    }
    // The local day can differ from the UTC day, hence two separate day keys: 23:30 UTC with an
    // offset of 7200 is 01:30 of the next day.
    long long local = static_cast<long long>(t) + offset;
    long long days = FloorDiv(local, 86400);
    long long sod = local - days * 86400;
    // Hits come in runs of the same day: its date text is made once.
    if (days != m_formatLocalDay) {
        long long y;
        unsigned m, d;
        CivilFromDays(days, y, m, d);
        // Refused before the cached text is touched, so m_formatDate still fits m_formatLocalDay
        // after a failure.
        if (y < 1000 || y > 9999) return FALSE;
        Put(m_formatDate, static_cast<unsigned>(y), 4);
        m_formatDate[4] = '-';
        Put(m_formatDate + 5, m, 2);
        m_formatDate[7] = '-';
        Put(m_formatDate + 8, d, 2);
        m_formatDate[10] = ' ';
        m_formatLocalDay = days;
    }
    std::memcpy(out, m_formatDate, sizeof m_formatDate);
    Put(out + 11, static_cast<unsigned>(sod / 3600), 2);
    out[13] = ':';
    Put(out + 14, static_cast<unsigned>(sod / 60 % 60), 2);
    out[16] = ':';
    Put(out + 17, static_cast<unsigned>(sod % 60), 2);
    // The zero needs a twentieth byte of room; PutHitRecord then overwrites it with the LF.
    out[19] = '\0';
    return TRUE;
}

std::string CLocalTimeConverter::Format(time_t t) {
    char buf[kTextLength + 1];
    return Format(t, buf) ? std::string(buf, kTextLength) : std::string();
}
