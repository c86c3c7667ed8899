#include "HitLoader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "AsciiCase.h"
#include "LocalTime.h"
#include "WorkPieces.h"

namespace kpv {

CStatArray g_StatArray;
CHitTexts g_HitTexts;

namespace {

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
                         const Prefix& prefix, CLocalTimeConverter& times, Part& part) {
        part.common = prefix.first.size();
        CStat* const records = g_StatArray.data();
        // The last line with a valid time before the part: whether a pending line follows another
        // day is told across part boundaries as in one pass.
        const char* lastDay = nullptr;
        for (size_t j = begin; j-- > 0 && defer;) {
            if (CLocalTimeConverter::IsTimeText(DateOf(lines[j]))) {
                lastDay = lines[j];
                break;
            }
        }
        for (size_t i = begin; i < end; ++i) {
            const char* line = lines[i];
            CStat& hit = records[i];
            const std::string_view date = DateOf(line);
            const CLocalTimeConverter::Steady steady =
                defer ? times.ParseSteady(date, hit.m_time)
                      : (times.Parse(date, hit.m_time) ? CLocalTimeConverter::Steady::kParsed
                                                       : CLocalTimeConverter::Steady::kInvalid);
            if (steady == CLocalTimeConverter::Steady::kInvalid) {
                hit.m_flags = kDropped;
                ++part.dropped;
                continue;
            }
            const bool newDay = !lastDay || std::memcmp(lastDay, line, 10) != 0;
            lastDay = line;
            const bool pending = steady == CLocalTimeConverter::Steady::kChanging;
            if (pending) part.pending.push_back(Pending{i, newDay});
            const std::string_view page = ReadFields(hit, line, date.size(), fields, i, part.longHits);
            if (prefix.wanted && part.common && !pending)
                part.common = CommonPrefix(page, prefix.first, part.common);
        }
    }

    // The order-dependent end of a load: deferred times in line order, long lines' fields, the
    // messages for malformed lines and the removal of their slots. Answers the common page prefix
    // when the parts could tell it, kUnknownPrefix otherwise.
    static size_t Finish(const char** lines, std::vector<Part>& parts, const Prefix& prefix) {
        CLocalTimeConverter times;
        size_t dropped = 0;
        for (Part& part : parts) {
            dropped += part.dropped;
            for (const Pending& p : part.pending) {
                CStat& hit = g_StatArray[p.line];
                if (p.newDay) times.ForgetDay();
                if (!times.Parse(DateOf(lines[p.line]), hit.m_time)) {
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
    CLocalTimeConverter times;
    time_t t = 0;
    for (const char** line = hitLines; line && *line; ++line)
        if (!times.Parse(DateOf(*line), t)) std::fprintf(stderr, "Incorrect log file format\n");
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
            for (size_t i = 0; i < count && !prefix.wanted; ++i) {
                const std::string_view date = DateOf(hitLines[i]);
                if (!CLocalTimeConverter::IsTimeText(date)) continue;
                CStat scratch;
                std::vector<CHitParser::LongHit> longHits;
                prefix.first =
                    CHitParser::ReadFields(scratch, hitLines[i], date.size(), kHitPage, i, longHits);
                prefix.firstLine = i;
                prefix.wanted = true;
            }
        }
        RunRanges(count, pieces, threads - 1, [&](size_t k, size_t begin, size_t end) {
            CLocalTimeConverter times;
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
