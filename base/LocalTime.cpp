/*
 * Converts between local-time text and time_t, calling the C library only to learn how a day or
 * hour behaves and doing the rest by arithmetic. Parsing goes through Step, which answers from the
 * kept hour prefix or the cached day; Parse adds the hour-by-hour handling of days with a clock
 * change. Formatting and LocalFields share Local, which finds the UTC offset, and ReachDay, which
 * keeps the date of the current local day. These caches are plain members changed by each pass, so
 * calls on one object must not overlap.
 */
#include "LocalTime.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "CivilTime.h"

namespace {
// Days since 1970-01-01 of a proleptic Gregorian date, and back (pure arithmetic, any year).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969,
    // era 4, year-of-era 369 and day-of-year 306, giving 584388 + 135080 - 719468 = 0.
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
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, gives
    // (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<long long>(yoe) + era * 400 + (m <= 2);
}

// Rounds down where plain division rounds toward zero: second -1 belongs to day -1, not day 0.
// Times before 1970 depend on this.
long long FloorDiv(long long a, long long b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

long long FloorMod(long long a, long long b) { return a - FloorDiv(a, b) * b; }

// Does no bounds check: the caller must have checked the length. On failure value may hold the
// digits read so far.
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

// localSeconds is a wall-clock time counted as if it were UTC; mktime applies the real zone. out
// is written only on success.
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

// Fills from the right with leading zeros; digits beyond width are dropped.
void Put(char* p, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// "%Y-%m-%d " at p; false for a year outside 1000..9999.
bool PutDate(char* p, long long y, unsigned m, unsigned d) {
    if (y < 1000 || y > 9999) return false;
    Put(p, static_cast<unsigned>(y), 4);
    p[4] = '-';
    Put(p + 5, m, 2);
    p[7] = '-';
    Put(p + 8, d, 2);
    p[10] = ' ';
    return true;
}
}  // namespace

bool CLocalTimeConverter::Read(std::string_view s, Fields& f) {
    // The length test comes first, so the fixed positions below exist.
    if (s.size() != kTextLength || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
        return false;
    if (!Digits(s, 0, 4, f.y) || !Digits(s, 5, 2, f.mo) || !Digits(s, 8, 2, f.d) || !Digits(s, 11, 2, f.h) ||
        !Digits(s, 14, 2, f.mi) || !Digits(s, 17, 2, f.s))
        return false;
    // The month is checked before DaysInMonth uses it as an index. Second 60 is refused.
    return f.y >= 1000 && f.mo >= 1 && f.mo <= 12 && f.d >= 1 && static_cast<unsigned>(f.d) <= DaysInMonth(f.y, f.mo) &&
           f.h <= 23 && f.mi <= 59 && f.s <= 59;
}

bool CLocalTimeConverter::IsTimeText(std::string_view text) {
    Fields f;
    return Read(text, f);
}

// hourBase must be the time of the hour's first second, and the hour must run without a change,
// because Step only adds minutes and seconds to it.
void CLocalTimeConverter::KeepPrefix(std::string_view text, time_t hourBase) {
    std::memcpy(m_parsePrefix, text.data(), sizeof m_parsePrefix);
    m_bParsePrefix = true;
    m_prefixBase = hourBase;
}

void CLocalTimeConverter::ForgetDay() {
    // LLONG_MIN is no multiple of 86400, so it matches no day.
    m_parseDay = LLONG_MIN;
    m_bParsePrefix = false;
}

// Sets local only on the way past Read; callers may use it only after kChanging.
CLocalTimeConverter::Steady CLocalTimeConverter::Step(std::string_view s, time_t& target, long long& local) {
    // A matching prefix has already proved the date, hour and first colon. With the prefix
    // "2024-05-06 07:" kept, the ending "08:09" gives m_prefixBase + 489.
    if (m_bParsePrefix && s.size() == kTextLength && std::memcmp(s.data(), m_parsePrefix, sizeof m_parsePrefix) == 0) {
        int mi, se;
        if (!Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se) || mi > 59 || se > 59)
            return Steady::kInvalid;
        target = m_prefixBase + mi * 60 + se;
        return Steady::kParsed;
    }
    Fields f;
    if (!Read(s, f)) return Steady::kInvalid;
    const long long day = DaysFromCivil(f.y, static_cast<unsigned>(f.mo), static_cast<unsigned>(f.d)) * 86400;
    local = day + f.h * 3600LL + f.mi * 60LL + f.s;
    if (day != m_parseDay) {
        // A day without a clock change (start, middle and end agree) serves all its seconds from
        // its start: a few mktime calls a day.
        time_t first, middle, last;
        m_parseDay = day;
        // The probes must lie exactly 43200 and 86399 seconds after the start. If clocks go
        // forward an hour in the morning, noon is only 39600 seconds after midnight and the day is
        // not linear.
        m_bParseDayLinear = MkTime(day, first) && MkTime(day + 43200, middle) && MkTime(day + 86399, last) &&
                            middle - first == 43200 && last - first == 86399;
        m_parseDayBase = first;
        // A kept prefix belongs to m_parseDay, so it goes when the day does.
        m_bParsePrefix = false;
    }
    if (!m_bParseDayLinear) return Steady::kChanging;
    target = m_parseDayBase + static_cast<time_t>(local - day);
    // The hour's base is the day's base plus whole hours: at 07:08:09, local - day is 25689 and
    // the hour starts at 25200.
    KeepPrefix(s, m_parseDayBase + static_cast<time_t>(FloorDiv(local, 3600) * 3600 - day));
    return Steady::kParsed;
}

CLocalTimeConverter::Steady CLocalTimeConverter::ParseSteady(std::string_view text, time_t& target) {
    long long local;
    return Step(text, target, local);
}

bool CLocalTimeConverter::Parse(std::string_view text, time_t& target) {
    long long local = 0;
    const Steady steady = Step(text, target, local);
    if (steady != Steady::kChanging) return steady == Steady::kParsed;
    // A day with a clock change goes hour by hour, and an hour holding the change second by second.
    const long long hour = FloorDiv(local, 3600) * 3600;
    // The hour is stored only once its first second has converted, so a failed hour is tried
    // again.
    if (hour != m_changeHour) {
        time_t first, last;
        if (!MkTime(hour, first)) return false;
        m_changeHour = hour;
        m_bChangeHourUniform = MkTime(hour + 3599, last) && last - first == 3599;
        m_changeHourBase = first;
    }
    if (m_bChangeHourUniform) {
        target = m_changeHourBase + static_cast<time_t>(local - hour);
        // Later texts of this hour are then answered in Step, although the day itself is not
        // linear.
        KeepPrefix(text, m_changeHourBase);
        return true;
    }
    // A separate variable keeps target untouched when the conversion fails.
    time_t t;
    if (!MkTime(local, t)) return false;
    target = t;
    return true;
}

void CLocalTimeConverter::LearnDay(UtcDay& cached, long long day) {
    // One offset serves the UTC day when its start, middle and end have it and the clock counts no
    // leap second there (the fields are the time plus the offset).
    std::tm first{}, middle{}, last{};
    const time_t d0 = static_cast<time_t>(day), d1 = static_cast<time_t>(day + 43200),
                 d2 = static_cast<time_t>(day + 86399);
    // Reads the fields back as if they were UTC; the result equals the time plus its offset unless
    // the clock counts leap seconds.
    const auto seconds = [](const std::tm& tm) {
        return DaysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                             static_cast<unsigned>(tm.tm_mday)) * 86400 +
               tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
    };
    cached.day = day;
    cached.linear = localtime_r(&d0, &first) && localtime_r(&d1, &middle) && localtime_r(&d2, &last) &&
                    first.tm_gmtoff == middle.tm_gmtoff && first.tm_gmtoff == last.tm_gmtoff &&
                    seconds(first) == day + first.tm_gmtoff && seconds(last) == day + 86399 + first.tm_gmtoff;
    // Used only when linear is true.
    cached.offset = first.tm_gmtoff;
}

inline CLocalTimeConverter::Clock CLocalTimeConverter::Local(time_t t, long long& local, std::tm& fields) {
    // Sorted hits: mostly the UTC day of the time before.
    if (static_cast<unsigned long long>(t) - static_cast<unsigned long long>(m_lastDay) < 86400) [[likely]] {
        local = static_cast<long long>(t) + m_lastOffset;
        return Clock::kLinear;
    }
    const long long dayNumber = FloorDiv(static_cast<long long>(t), 86400);
    // Days 64 apart share a slot and replace each other, so the stored day is compared before use.
    // The cast keeps the index in range for days before 1970.
    UtcDay& cached = m_utcDays[static_cast<size_t>(dayNumber) % m_utcDays.size()];
    if (dayNumber * 86400 != cached.day) [[unlikely]]
        LearnDay(cached, dayNumber * 86400);
    if (cached.linear) [[likely]] {
        m_lastDay = cached.day;
        m_lastOffset = cached.offset;
        local = static_cast<long long>(t) + cached.offset;
        return Clock::kLinear;
    }
    // Nothing is cached for such a day; each of its times takes this call.
    return localtime_r(&t, &fields) ? Clock::kFields : Clock::kFailed;
}

bool CLocalTimeConverter::ReachDay(long long local) {
    // Hits come in runs of the same day: its date is worked out once.
    if (static_cast<unsigned long long>(local) - static_cast<unsigned long long>(m_localDay) < 86400) return true;
    const long long days = FloorDiv(local, 86400);
    long long y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    if (y < INT_MIN + 1900LL || y > INT_MAX) return false;
    // Hour, minute and second stay zero here; LocalFields fills them in its own copy.
    m_localDate = std::tm{};
    m_localDate.tm_year = static_cast<int>(y - 1900);
    m_localDate.tm_mon = static_cast<int>(m) - 1;
    m_localDate.tm_mday = static_cast<int>(d);
    // Day 0 gives 4, Thursday with Sunday as 0; FloorMod keeps earlier days within 0..6.
    m_localDate.tm_wday = static_cast<int>(FloorMod(days + 4, 7));  // 1970-01-01 was a Thursday
    // A year outside 1000..9999 has no text, so Format refuses it while LocalFields still works.
    m_bDateText = PutDate(m_dateText, y, m, d);
    // Set last, so a refused year leaves the previous day's cache in force.
    m_localDay = days * 86400;
    return true;
}

bool CLocalTimeConverter::LocalFields(time_t t, std::tm& out) {
    long long local;
    // out doubles as the buffer for localtime_r, so kFields has nothing left to do.
    switch (Local(t, local, out)) {
        case Clock::kFailed: return false;
        case Clock::kFields: return true;
        case Clock::kLinear: break;
    }
    if (!ReachDay(local)) return false;
    const long long sod = local - m_localDay;
    out = m_localDate;
    out.tm_hour = static_cast<int>(sod / 3600);
    out.tm_min = static_cast<int>(sod / 60 % 60);
    out.tm_sec = static_cast<int>(sod % 60);
    return true;
}

// Both paths leave the date in the first 11 characters and the time in h, mi and se; out is
// untouched when the answer is false.
bool CLocalTimeConverter::Format(time_t t, char out[kTextLength + 1]) {
    long long local;
    std::tm tm;
    long long y;
    unsigned mo = 0, d = 0, h = 0, mi = 0, se = 0;
    switch (Local(t, local, tm)) {
        case Clock::kFailed: return false;
        case Clock::kFields:
            y = tm.tm_year + 1900LL;
            mo = static_cast<unsigned>(tm.tm_mon + 1);
            d = static_cast<unsigned>(tm.tm_mday);
            h = static_cast<unsigned>(tm.tm_hour);
            mi = static_cast<unsigned>(tm.tm_min);
            // A leap second (clocks that count them) is written as the second before: the text must parse.
            se = static_cast<unsigned>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
            if (!PutDate(out, y, mo, d)) return false;
            break;
        case Clock::kLinear: {
            if (!ReachDay(local) || !m_bDateText) return false;
            // Seconds since local midnight: 45296 splits into 12, 34 and 56.
            const long long sod = local - m_localDay;
            std::memcpy(out, m_dateText, sizeof m_dateText);
            h = static_cast<unsigned>(sod / 3600);
            mi = static_cast<unsigned>(sod / 60 % 60);
            se = static_cast<unsigned>(sod % 60);
            break;
        }
    }
    Put(out + 11, h, 2);
    out[13] = ':';
    Put(out + 14, mi, 2);
    out[16] = ':';
    Put(out + 17, se, 2);
    out[19] = '\0';
    return true;
}

// Returns an empty string when the time cannot be written.
std::string CLocalTimeConverter::Format(time_t t) {
    char buf[kTextLength + 1];
    return Format(t, buf) ? std::string(buf, kTextLength) : std::string();
}
