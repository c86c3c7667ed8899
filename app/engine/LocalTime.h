#pragma once
#include <climits>
#include <ctime>
#include <string>
#include <string_view>

#include "QdxTypes.h"

// Conversion between time_t and the "%Y-%m-%d %H:%M:%S" local-time text of hits. Parsing is strict:
// exactly that layout, year 1000..9999 and a real calendar date; daylight-saving time is decided by
// mktime (tm_isdst = -1). Formatting and parsing cache the UTC offset of the last day (or, on a day
// with a clock change, hour) they met, so loading or saving a profile does not call
// mktime/localtime once per hit. One object serves
// one pass; a time-zone change takes effect in the next object.
class CLocalTimeConverter {
public:
    static constexpr size_t kTextLength = 19;

    // FALSE (target untouched) when the text is not a valid date and time.
    BOOL Parse(std::string_view text, time_t& target);
    // Writes the 19 characters and a terminating zero; FALSE when the year is outside 1000..9999.
    BOOL Format(time_t t, char out[kTextLength + 1]);
    std::string Format(time_t t);

private:
    bool HourFromDay(long long hour);

    // Local day and hour (seconds since the epoch as if local time were UTC) whose conversion is cached.
    long long m_parseDay = -1;
    bool m_bParseDayLinear = false;
    time_t m_parseDayBase = 0;
    long long m_parseHour = -1;
    time_t m_parseBase = 0;
    // "%Y-%m-%d %H:" of the last text parsed while its hour was cached: texts of the same hour need
    // only their minutes and seconds read.
    char m_parsePrefix[14] = {};
    bool m_bParsePrefix = false;
    long long m_formatDay = -1;
    long m_formatOffset = 0;
    // Local day (local seconds / 86400) of the last text formatted, and its "%Y-%m-%d " text.
    long long m_formatLocalDay = LLONG_MIN;
    char m_formatDate[11] = {};
};
