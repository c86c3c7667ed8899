#include "HitLoader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

namespace kpv {

CStatArray g_StatArray;

namespace {

bool ReadNumber(std::string_view s, size_t pos, size_t len, int& value) {
    value = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// Hits come sorted by time, so consecutive lines mostly fall into the same local day: a few mktime
// calls per day instead of one per hit. A day whose start, middle and end show a clock change goes
// hour by hour, and an hour holding the change hit by hit.
struct DayCache {
    char key[10] = {};
    bool valid = false;
    bool linear = false;  // no clock change: every second of the day is start + offset
    time_t start = 0;
};
struct HourCache {
    char key[13] = {};
    bool valid = false;
    bool uniform = false;
    time_t start = 0;
};
// Reset at every load, so a changed time zone takes effect with the next report.
DayCache t_day;
HourCache t_hour;

time_t MakeLocal(int y, int mo, int d, int h, int mi, int s, bool* sameDay) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const time_t t = std::mktime(&tm);
    *sameDay = tm.tm_year == y - 1900 && tm.tm_mon == mo - 1 && tm.tm_mday == d;
    return t;
}

}  // namespace

BOOL ParseHitTime(std::string_view text, time_t& result) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return 0;
    int y, mo, d, h, mi, s;
    if (!ReadNumber(text, 0, 4, y) || !ReadNumber(text, 5, 2, mo) || !ReadNumber(text, 8, 2, d) ||
        !ReadNumber(text, 11, 2, h) || !ReadNumber(text, 14, 2, mi) || !ReadNumber(text, 17, 2, s))
        return 0;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return 0;

    DayCache& day = t_day;
    if (!day.valid || std::memcmp(day.key, text.data(), 10) != 0) {
        bool startSameDay = false, middleSameDay = false, endSameDay = false;
        const time_t start = MakeLocal(y, mo, d, 0, 0, 0, &startSameDay);
        const time_t middle = MakeLocal(y, mo, d, 12, 0, 0, &middleSameDay);
        const time_t end = MakeLocal(y, mo, d, 23, 59, 59, &endSameDay);
        std::memcpy(day.key, text.data(), 10);
        day.valid = true;
        day.linear = start != static_cast<time_t>(-1) && startSameDay && endSameDay && middleSameDay &&
                     middle - start == 43200 && end - start == 86399;
        day.start = start;
    }
    if (day.linear) {
        result = day.start + h * 3600 + mi * 60 + s;
        return 1;
    }

    HourCache& c = t_hour;
    if (!c.valid || std::memcmp(c.key, text.data(), 13) != 0) {
        bool sameDay = false;
        const time_t start = MakeLocal(y, mo, d, h, 0, 0, &sameDay);
        if (start == static_cast<time_t>(-1) || !sameDay) return 0;  // 31 February and the like
        bool endSameDay = false;
        const time_t end = MakeLocal(y, mo, d, h, 59, 59, &endSameDay);
        std::memcpy(c.key, text.data(), 13);
        c.valid = true;
        c.start = start;
        c.uniform = end - start == 3599;
    }
    if (c.uniform) {
        result = c.start + mi * 60 + s;
        return 1;
    }
    bool sameDay = false;
    const time_t t = MakeLocal(y, mo, d, h, mi, s, &sameDay);
    if (t == static_cast<time_t>(-1) || !sameDay) return 0;
    result = t;
    return 1;
}

BOOL CStat::ParseLogLine(const char* line) {
    return ParseLogLine(line, kHitAllFields);
}

BOOL CStat::ParseLogLine(const char* line, unsigned fields) {
    const char* p = line ? line : "";
    const char* bar = std::strchr(p, '|');
    const std::string_view date(p, bar ? static_cast<size_t>(bar - p) : std::strlen(p));
    time_t t = 0;
    if (!ParseHitTime(date, t)) return 0;
    m_time = t;
    p += date.size();
    if (*p == '|') ++p;
    std::string_view* targets[] = {&m_strAddress, &m_strPage, &m_strReferrer, &m_strAgent};
    for (unsigned k = 0; k < 4; ++k) {
        const unsigned wanted = fields >> k;
        if (wanted == 0) break;  // no later field is read
        const char* end = std::strchr(p, '|');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (wanted & 1) *targets[k] = std::string_view(p, n);
        p += n;
        if (*p == '|') ++p;
    }
    return 1;
}

void ApplyPageTreatment(CStatArray& hits, PageTreatment treatment) {
    if (hits.empty() || treatment == PageTreatment::None) return;
    bool stripped = false;
    if (treatment == PageTreatment::Strip || treatment == PageTreatment::StripAndFill) {
        // The candidate only ever shrinks, so comparing against it is linear overall.
        const std::string_view first = hits.front().m_strPage;
        size_t len = first.size();
        for (size_t i = 1; i < hits.size() && len > 0; ++i) {
            const std::string_view page = hits[i].m_strPage;
            size_t k = 0;
            const size_t lim = std::min(len, page.size());
            while (k < lim && std::tolower(static_cast<unsigned char>(page[k])) ==
                                  std::tolower(static_cast<unsigned char>(first[k])))
                ++k;
            len = k;
        }
        if (len > 0) {
            stripped = true;
            for (CStat& hit : hits) hit.m_strPage.remove_prefix(len);
        }
    }
    const bool fill =
        treatment == PageTreatment::Fill || (treatment == PageTreatment::StripAndFill && stripped);
    if (fill)
        for (CStat& hit : hits)
            if (hit.m_strPage.empty()) hit.m_strPage = "/";
}

void CheckHitLines(const char** hitLines) {
    t_day.valid = false;
    t_hour.valid = false;
    CStat scratch;
    for (const char** line = hitLines; line && *line; ++line)
        if (!scratch.ParseLogLine(*line, 0)) std::fprintf(stderr, "Incorrect log file format\n");
}

BOOL LoadHits(const char** hitLines, PageTreatment treatment, unsigned fields) {
    g_StatArray.clear();
    t_day.valid = false;
    t_hour.valid = false;
    try {
        size_t count = 0;
        if (hitLines)
            while (hitLines[count]) ++count;
        g_StatArray.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            if (!g_StatArray.emplace_back().ParseLogLine(hitLines[i], fields)) {
                g_StatArray.pop_back();
                std::fprintf(stderr, "Incorrect log file format\n");
            }
        }
    } catch (const std::bad_alloc&) {
        CStatArray().swap(g_StatArray);
        return 0;
    }
    if (fields & kHitPage) ApplyPageTreatment(g_StatArray, treatment);  // no pages, nothing to treat
    return 1;
}

BOOL LoadReportHits(HGLOBAL* out, const char** hitLines, PageTreatment treatment, bool requireHits,
                    unsigned fields) {
    if (out) *out = nullptr;
    if (!LoadHits(hitLines, treatment, fields)) {
        StoreResult(out, "Insufficient memory");
        return FALSE;
    }
    if (requireHits && g_StatArray.empty()) {
        StoreResult(out, "No statistics available");
        return FALSE;
    }
    return TRUE;
}

}  // namespace kpv
