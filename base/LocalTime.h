#pragma once
#include <array>
#include <climits>
#include <ctime>
#include <string>
#include <string_view>

// The one codec between time_t and the "%Y-%m-%d %H:%M:%S" local-time text of hits, for the program
// and the plug-ins. Parsing is strict: exactly that layout, year 1000..9999 and a real calendar date;
// daylight saving is decided by mktime (tm_isdst = -1). Both directions cache the last day and hour
// they met, so a pass over sorted hits calls mktime or localtime a few times a day, not once per hit.
// One object serves one pass on one thread; a time-zone change takes effect in the next object.
class CLocalTimeConverter {
public:
    static constexpr size_t kTextLength = 19;

    enum class Steady { kParsed, kChanging, kInvalid };

    // False (target untouched) when the text is not a valid date and time.
    bool Parse(std::string_view text, time_t& target);
    // As Parse for a day without a clock change. A valid text of a day with one answers kChanging,
    // target untouched: mktime's answer for a time that occurs twice depends on the calls before it,
    // so such times are left to Parse in line order.
    Steady ParseSteady(std::string_view text, time_t& target);
    // The next text looks its day up afresh, as it would after a text of another day (replaying in
    // line order the Parse calls of a day with a clock change, the other days' texts left out).
    void ForgetDay();
    // Whether the text passes Parse's checks of the text alone.
    static bool IsTimeText(std::string_view text);

    // Writes the 19 characters and a terminating zero; false when the year is outside 1000..9999.
    bool Format(time_t t, char out[kTextLength + 1]);
    std::string Format(time_t t);
    // As localtime_r for the date, time and weekday fields (tm_yday, tm_isdst and the zone unset).
    bool LocalFields(time_t t, std::tm& out);

private:
    struct Fields {
        int y, mo, d, h, mi, s;
    };
    static bool Read(std::string_view text, Fields& f);
    Steady Step(std::string_view text, time_t& target, long long& local);
    enum class Clock { kLinear, kFields, kFailed };
    // kLinear: `local` is t in local seconds; kFields: `fields` has t's local time from localtime_r.
    Clock Local(time_t t, long long& local, std::tm& fields);
    // Makes the local day of `local` the one whose date is known; false when its year fits no tm.
    bool ReachDay(long long local);
    struct UtcDay;
    [[gnu::noinline]] static void LearnDay(UtcDay& cached, long long day);
    void KeepPrefix(std::string_view text, time_t hourBase);

    // Parsing (local times as seconds since the epoch as if local time were UTC). The last local day
    // met: whether mktime is linear over it (no clock change), and its first second.
    long long m_parseDay = LLONG_MIN;
    bool m_bParseDayLinear = false;
    time_t m_parseDayBase = 0;
    // The last hour met on a day with a clock change: uniform when the change is not inside it.
    long long m_changeHour = LLONG_MIN;
    bool m_bChangeHourUniform = false;
    time_t m_changeHourBase = 0;
    // "%Y-%m-%d %H:" of the last text parsed in a uniform hour, and that hour's first second: texts of
    // the same hour need only their minutes and seconds read.
    char m_parsePrefix[14] = {};
    bool m_bParsePrefix = false;
    time_t m_prefixBase = 0;

    // Local fields: UTC days met, each with whether local time over it is the time plus one offset
    // (no clock change, no leap second; else each time goes through localtime_r). Several, so that
    // hits in another order than time (sorted by address) still hit the cache.
    struct UtcDay {
        long long day = LLONG_MIN;
        bool linear = false;
        long offset = 0;
    };
    std::array<UtcDay, 64> m_utcDays{};
    // The last linear UTC day met, and its offset.
    long long m_lastDay = LLONG_MIN;
    long m_lastOffset = 0;
    // The last local day reached by an offset: its date fields, and its "%Y-%m-%d " text.
    long long m_localDay = LLONG_MIN;  // its first second
    std::tm m_localDate{};
    char m_dateText[11] = {};
    bool m_bDateText = false;  // the year is within 1000..9999
};
