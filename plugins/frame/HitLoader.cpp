#include "HitLoader.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "AsciiCase.h"
#include "CivilTime.h"
#include "WorkPieces.h"

namespace kpv {

CStatArray g_StatArray;
CHitTexts g_HitTexts;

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
struct TimeCache {
    DayCache day;
    HourCache hour;
};

struct TimeFields {
    int y, mo, d, h, mi, s;
};

time_t MakeLocal(int y, int mo, int d, int h, int mi, int s, bool* sameDay) {
    std::tm tm = LocalTm(y, mo, d, h, mi, s);
    const time_t t = std::mktime(&tm);
    *sameDay = tm.tm_year == y - 1900 && tm.tm_mon == mo - 1 && tm.tm_mday == d;
    return t;
}

// The checks of the text alone; what passes them is looked up in the day cache.
bool ReadTimeText(std::string_view text, TimeFields& f) {
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return false;
    if (!ReadNumber(text, 0, 4, f.y) || !ReadNumber(text, 5, 2, f.mo) || !ReadNumber(text, 8, 2, f.d) ||
        !ReadNumber(text, 11, 2, f.h) || !ReadNumber(text, 14, 2, f.mi) || !ReadNumber(text, 17, 2, f.s))
        return false;
    return f.mo >= 1 && f.mo <= 12 && f.d >= 1 && f.d <= 31 && f.h <= 23 && f.mi <= 59 && f.s <= 59;
}

const DayCache& LookUpDay(std::string_view text, const TimeFields& f, DayCache& day) {
    if (!day.valid || std::memcmp(day.key, text.data(), 10) != 0) {
        bool startSameDay = false, middleSameDay = false, endSameDay = false;
        const time_t start = MakeLocal(f.y, f.mo, f.d, 0, 0, 0, &startSameDay);
        const time_t middle = MakeLocal(f.y, f.mo, f.d, 12, 0, 0, &middleSameDay);
        const time_t end = MakeLocal(f.y, f.mo, f.d, 23, 59, 59, &endSameDay);
        std::memcpy(day.key, text.data(), 10);
        day.valid = true;
        day.linear = start != static_cast<time_t>(-1) && startSameDay && endSameDay && middleSameDay &&
                     middle - start == 43200 && end - start == 86399;
        day.start = start;
    }
    return day;
}

time_t InLinearDay(const DayCache& day, const TimeFields& f) {
    return day.start + f.h * 3600 + f.mi * 60 + f.s;
}

// A time of a day with a clock change. For a time that occurs twice mktime answers from its guess of
// the previous call, so the answer depends on the calls before: these are made in line order.
bool InChangingDay(std::string_view text, const TimeFields& f, HourCache& c, time_t& result) {
    if (!c.valid || std::memcmp(c.key, text.data(), 13) != 0) {
        bool sameDay = false;
        const time_t start = MakeLocal(f.y, f.mo, f.d, f.h, 0, 0, &sameDay);
        if (start == static_cast<time_t>(-1) || !sameDay) return false;  // 31 February and the like
        bool endSameDay = false;
        const time_t end = MakeLocal(f.y, f.mo, f.d, f.h, 59, 59, &endSameDay);
        std::memcpy(c.key, text.data(), 13);
        c.valid = true;
        c.start = start;
        c.uniform = end - start == 3599;
    }
    if (c.uniform) {
        result = c.start + f.mi * 60 + f.s;
        return true;
    }
    bool sameDay = false;
    const time_t t = MakeLocal(f.y, f.mo, f.d, f.h, f.mi, f.s, &sameDay);
    if (t == static_cast<time_t>(-1) || !sameDay) return false;
    result = t;
    return true;
}

bool ParseTime(std::string_view text, TimeCache& cache, time_t& result) {
    TimeFields f;
    if (!ReadTimeText(text, f)) return false;
    const DayCache& day = LookUpDay(text, f, cache.day);
    if (day.linear) {
        result = InLinearDay(day, f);
        return true;
    }
    return InChangingDay(text, f, cache.hour, result);
}

std::string_view DateOf(const char* line) {
    return std::string_view(line, static_cast<size_t>(strchrnul(line, '|') - line));
}

// Below this many lines a thread costs more than it saves, above all on a busy machine, where
// starting a thread may wait for a core.
constexpr size_t kLinesPerThread = 100000;
constexpr unsigned kMaxThreads = 4;
// Small enough that a thread without a core holds up little, large enough that claims cost nothing.
constexpr size_t kLinesPerPiece = 16384;

unsigned ThreadsFor(size_t lines) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(
        std::max<size_t>(1, std::min<size_t>({lines / kLinesPerThread, kMaxThreads, cores})));
}

size_t PiecesFor(size_t lines, unsigned threads) {
    return threads > 1 ? (lines + kLinesPerPiece - 1) / kLinesPerPiece : 1;
}

}  // namespace


struct CHitParser {
    static constexpr uint16_t kDropped = 64;  // a malformed line's slot, removed after the load
    static constexpr size_t kMaxOffset = 0xFFFF;

    struct Pending {
        size_t line;
        bool newDay;  // the line before it that got as far as the day cache had another day
    };
    struct LongHit {
        size_t line;
        std::array<std::string_view, 4> fields;
    };
    // What a part of the lines leaves for the single-threaded end of the load.
    struct Part {
        std::vector<Pending> pending;  // lines of days with a clock change, time not yet set
        std::vector<LongHit> longHits;
        size_t dropped = 0;
        size_t common = 0;  // the caseless prefix its pages (pending ones aside) share with the first
    };
    // What page stripping needs to know, gathered while the lines are read anyway.
    struct Prefix {
        bool wanted = false;
        size_t firstLine = 0;  // the first line whose date text passes: the first record unless dropped
        std::string_view first;
    };

    static size_t CommonPrefix(std::string_view page, std::string_view first, size_t n) {
        return CommonPrefixNoCase(page.substr(0, n), first);
    }

    // The fields after the date of a line whose date passed; the line is record number `index`.
    // Answers the page as the line has it.
    static std::string_view ReadFields(CStat& hit, const char* line, size_t dateLength, unsigned fields,
                                       size_t index, std::vector<LongHit>& longHits) {
        size_t start[4] = {}, end[4] = {};
        size_t at = dateLength + (line[dateLength] == '|' ? 1 : 0);
        uint16_t present = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const unsigned wanted = fields >> k;
            if (wanted == 0) break;  // no later field is read
            const size_t stop = static_cast<size_t>(strchrnul(line + at, '|') - line);
            start[k] = at;
            end[k] = stop;
            if ((wanted & 1) && stop > at) present |= static_cast<uint16_t>(1u << k);
            at = stop + (line[stop] == '|' ? 1 : 0);
        }
        hit.m_flags = present;
        hit.m_line = static_cast<uint32_t>(index);
        const std::string_view page(line + start[1], end[1] - start[1]);
        if (std::max({end[0], end[1], end[2], end[3]}) <= kMaxOffset) {
            hit.m_addressEnd = static_cast<uint16_t>(end[0]);
            hit.m_pageStart = static_cast<uint16_t>(start[1]);
            hit.m_pageEnd = static_cast<uint16_t>(end[1]);
            hit.m_referrerEnd = static_cast<uint16_t>(end[2]);
            hit.m_agentEnd = static_cast<uint16_t>(end[3]);
            return page;
        }
        LongHit& entry = longHits.emplace_back();
        entry.line = index;
        for (unsigned k = 0; k < 4; ++k)
            if (present & (1u << k)) entry.fields[k] = std::string_view(line + start[k], end[k] - start[k]);
        hit.m_flags |= CStat::kLongLine;
        return page;
    }

    // Loads lines [begin, end) into records [begin, end). With `defer`, times on days with a clock
    // change are left to Finish, which sets them in line order; otherwise `times` serves them all.
    static void LoadPart(const char** lines, size_t begin, size_t end, unsigned fields, bool defer,
                         const Prefix& prefix, TimeCache& times, Part& part) {
        part.common = prefix.first.size();
        CStat* const records = g_StatArray.data();
        TimeFields f;
        // The day of the last line before the part that reached the day cache.
        const char* lastDay = nullptr;
        for (size_t j = begin; j-- > 0 && defer;) {
            if (ReadTimeText(DateOf(lines[j]), f)) {
                lastDay = lines[j];
                break;
            }
        }
        for (size_t i = begin; i < end; ++i) {
            const char* line = lines[i];
            CStat& hit = records[i];
            const std::string_view date = DateOf(line);
            if (!ReadTimeText(date, f)) {
                hit.m_flags = kDropped;
                ++part.dropped;
                continue;
            }
            const bool newDay = !lastDay || std::memcmp(lastDay, line, 10) != 0;
            lastDay = line;
            const DayCache& day = LookUpDay(date, f, times.day);
            bool pending = false;
            if (day.linear) {
                hit.m_time = InLinearDay(day, f);
            } else if (defer) {
                part.pending.push_back(Pending{i, newDay});
                pending = true;
            } else if (!InChangingDay(date, f, times.hour, hit.m_time)) {
                hit.m_flags = kDropped;
                ++part.dropped;
                continue;
            }
            const std::string_view page = ReadFields(hit, line, date.size(), fields, i, part.longHits);
            if (prefix.wanted && part.common && !pending)
                part.common = CommonPrefix(page, prefix.first, part.common);
        }
    }

    // The order-dependent end of a load: deferred times in line order, long lines' fields, the
    // messages for malformed lines and the removal of their slots. Answers the common page prefix
    // when the parts could tell it, kUnknownPrefix otherwise.
    static size_t Finish(const char** lines, std::vector<Part>& parts, const Prefix& prefix) {
        TimeCache times;
        size_t dropped = 0;
        for (Part& part : parts) {
            dropped += part.dropped;
            for (const Pending& p : part.pending) {
                CStat& hit = g_StatArray[p.line];
                if (p.newDay) times.day.valid = false;
                if (!ParseTime(DateOf(lines[p.line]), times, hit.m_time)) {
                    hit.m_flags = kDropped;
                    ++dropped;
                }
            }
            for (LongHit& l : part.longHits) {
                g_StatArray[l.line].m_line = static_cast<uint32_t>(g_HitTexts.longFields.size());
                g_HitTexts.longFields.push_back(l.fields);
            }
        }
        size_t common = kUnknownPrefix;
        if (prefix.wanted && !(g_StatArray[prefix.firstLine].m_flags & kDropped)) {
            common = prefix.first.size();
            for (const Part& part : parts) common = std::min(common, part.common);
            for (const Part& part : parts)
                for (const Pending& p : part.pending)
                    if (common && !(g_StatArray[p.line].m_flags & kDropped))
                        common = CommonPrefix(g_StatArray[p.line].Page(), prefix.first, common);
        }
        for (size_t i = 0; i < dropped; ++i) std::fprintf(stderr, "Incorrect log file format\n");
        if (dropped)
            g_StatArray.erase(std::remove_if(g_StatArray.begin(), g_StatArray.end(),
                                             [](const CStat& hit) { return (hit.m_flags & kDropped) != 0; }),
                              g_StatArray.end());
        return common;
    }

    static constexpr size_t kUnknownPrefix = static_cast<size_t>(-1);

    static bool Strips(PageTreatment treatment) {
        return treatment == PageTreatment::Strip || treatment == PageTreatment::StripAndFill;
    }

    static void TreatPages(CStatArray& hits, PageTreatment treatment, size_t pieces, unsigned threads,
                           size_t common) {
        if (hits.empty() || treatment == PageTreatment::None) return;
        size_t len = 0;
        if (Strips(treatment) && common != kUnknownPrefix) {
            len = common;
        } else if (Strips(treatment)) {
            // Each part shrinks its own candidate, so comparing against it is linear overall; the
            // prefix common to all is the shortest of the parts'.
            const std::string_view first = hits.front().Page();
            std::vector<size_t> shared(pieces, first.size());
            RunRanges(hits.size(), pieces, threads - 1, [&](size_t k, size_t begin, size_t end) {
                size_t n = first.size();
                for (size_t i = begin; i < end && n > 0; ++i) n = CommonPrefix(hits[i].Page(), first, n);
                shared[k] = n;
            });
            len = *std::min_element(shared.begin(), shared.end());
        }
        const bool fill =
            treatment == PageTreatment::Fill || (treatment == PageTreatment::StripAndFill && len);
        if (!len && !fill) return;
        RunRanges(hits.size(), pieces, threads - 1, [&](size_t, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                CStat& hit = hits[i];
                if (len && (hit.m_flags & kHitPage) && !(hit.m_flags & CStat::kFillPage)) {
                    size_t left;
                    if (hit.m_flags & CStat::kLongLine) {
                        std::string_view& page = g_HitTexts.longFields[hit.m_line][1];
                        page.remove_prefix(len);
                        left = page.size();
                    } else {
                        hit.m_pageStart = static_cast<uint16_t>(hit.m_pageStart + len);
                        left = hit.m_pageEnd - hit.m_pageStart;
                    }
                    if (!left) hit.m_flags &= static_cast<uint16_t>(~kHitPage);
                }
                if (fill && !(hit.m_flags & kHitPage)) hit.m_flags |= CStat::kFillPage;
            }
        });
    }
};

void CheckHitLines(const char** hitLines) {
    TimeCache times;
    time_t t = 0;
    for (const char** line = hitLines; line && *line; ++line)
        if (!ParseTime(DateOf(*line), times, t)) std::fprintf(stderr, "Incorrect log file format\n");
}

namespace {

size_t CountLines(const char** hitLines) {
    size_t count = 0;
    if (hitLines)
        while (hitLines[count]) ++count;
    return count;
}

BOOL LoadCountedHits(const char** hitLines, size_t count, PageTreatment treatment, unsigned fields,
                     size_t pieces, unsigned threads) {
    g_StatArray.clear();
    g_HitTexts.longFields.clear();
    g_HitTexts.lines = hitLines;
    try {
        if (count > UINT32_MAX) throw std::bad_alloc();  // a record numbers its line in 32 bits
        pieces = std::clamp<size_t>(pieces, 1, std::max<size_t>(count, 1));
        g_StatArray.resize(count);  // left unwritten until the parts fill them
        std::vector<CHitParser::Part> parts(pieces);
        const bool defer = pieces > 1;
        CHitParser::Prefix prefix;
        if ((fields & kHitPage) && CHitParser::Strips(treatment)) {
            TimeFields f;
            for (size_t i = 0; i < count && !prefix.wanted; ++i) {
                const std::string_view date = DateOf(hitLines[i]);
                if (!ReadTimeText(date, f)) continue;
                CStat scratch;
                std::vector<CHitParser::LongHit> longHits;
                prefix.first =
                    CHitParser::ReadFields(scratch, hitLines[i], date.size(), kHitPage, i, longHits);
                prefix.firstLine = i;
                prefix.wanted = true;
            }
        }
        RunRanges(count, pieces, threads - 1, [&](size_t k, size_t begin, size_t end) {
            TimeCache times;
            CHitParser::LoadPart(hitLines, begin, end, fields, defer, prefix, times, parts[k]);
        });
        const size_t common = CHitParser::Finish(hitLines, parts, prefix);
        // No pages, nothing to treat.
        if (fields & kHitPage) CHitParser::TreatPages(g_StatArray, treatment, pieces, threads, common);
    } catch (const std::bad_alloc&) {
        CStatArray().swap(g_StatArray);
        g_HitTexts.longFields.clear();
        return 0;
    }
    return 1;
}

}  // namespace

// LoadHits with the lines in `chunks` parts (1: all in the calling thread); for tests, which check that
// the records do not depend on it.
BOOL LoadHitsInChunks(const char** hitLines, PageTreatment treatment, unsigned fields, unsigned chunks) {
    return LoadCountedHits(hitLines, CountLines(hitLines), treatment, fields, chunks,
                           std::clamp(chunks, 1u, kMaxThreads));
}

BOOL LoadHits(const char** hitLines, PageTreatment treatment, unsigned fields) {
    const size_t count = CountLines(hitLines);
    const unsigned threads = ThreadsFor(count);
    return LoadCountedHits(hitLines, count, treatment, fields, PiecesFor(count, threads), threads);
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
