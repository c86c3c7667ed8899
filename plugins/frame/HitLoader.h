#pragma once
// Turns the host's hit lines back into hit records, the raw material of every analysis.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BigBlockAllocator.h"
#include "ReportFrame.h"

namespace kpv {

// The text fields a report reads; the others are not even looked for.
enum HitFields : unsigned {
    kHitAddress = 1,
    kHitPage = 2,
    kHitReferrer = 4,
    kHitAgent = 8,
    kHitAllFields = kHitAddress | kHitPage | kHitReferrer | kHitAgent,
};

// Where the records of the last load find their texts: the host's lines (kept for the whole report)
// and, for the rare line too long for a record's 16-bit offsets, its fields in full.
struct CHitTexts {
    const char* const* lines = nullptr;
    std::vector<std::array<std::string_view, 4>> longFields;  // address, page, referrer, agent
};
extern CHitTexts g_HitTexts;

// The plug-ins' own hit record: time, client address, page, referrer, user agent. A million of them
// are held during a report, so a record is 24 bytes: the texts are found through the line's number
// and offsets within it, valid until the next load while that load's lines live.
class CStat {
public:
    time_t m_time;

    std::string_view Address() const;
    std::string_view Page() const;
    std::string_view Referrer() const;
    std::string_view Agent() const;

private:
    friend struct CHitParser;
    static constexpr uint16_t kAddressStart = 20;  // after "YYYY-MM-DD HH:MM:SS|"
    // The HitFields bits mark the fields that are loaded and not empty.
    static constexpr uint16_t kFillPage = 16;  // the page reads "/"
    static constexpr uint16_t kLongLine = 32;  // m_line numbers an entry of g_HitTexts.longFields
    static constexpr std::string_view kEmpty = "";

    const char* Line() const { return g_HitTexts.lines[m_line]; }

    uint32_t m_line;
    // A field ends where the next one's '|' is; only the page's start moves (page treatment).
    uint16_t m_addressEnd;
    uint16_t m_pageStart;
    uint16_t m_pageEnd;
    uint16_t m_referrerEnd;
    uint16_t m_agentEnd;
    uint16_t m_flags;
};

static_assert(sizeof(CStat) == 24);

inline std::string_view CStat::Address() const {
    if (!(m_flags & kHitAddress)) return kEmpty;
    if (m_flags & kLongLine) [[unlikely]]
        return g_HitTexts.longFields[m_line][0];
    return {Line() + kAddressStart, static_cast<size_t>(m_addressEnd - kAddressStart)};
}

inline std::string_view CStat::Page() const {
    if (m_flags & kFillPage) return "/";
    if (!(m_flags & kHitPage)) return kEmpty;
    if (m_flags & kLongLine) [[unlikely]]
        return g_HitTexts.longFields[m_line][1];
    return {Line() + m_pageStart, static_cast<size_t>(m_pageEnd - m_pageStart)};
}

inline std::string_view CStat::Referrer() const {
    if (!(m_flags & kHitReferrer)) return kEmpty;
    if (m_flags & kLongLine) [[unlikely]]
        return g_HitTexts.longFields[m_line][2];
    return {Line() + m_pageEnd + 1, static_cast<size_t>(m_referrerEnd - m_pageEnd - 1)};
}

inline std::string_view CStat::Agent() const {
    if (!(m_flags & kHitAgent)) return kEmpty;
    if (m_flags & kLongLine) [[unlikely]]
        return g_HitTexts.longFields[m_line][3];
    return {Line() + m_referrerEnd + 1, static_cast<size_t>(m_agentEnd - m_referrerEnd - 1)};
}

// Records are left unwritten until the loader fills them.
using CStatArray = std::vector<CStat, CUninitBigBlockAllocator<CStat>>;
// The module's hits of the current report, in line order.
extern CStatArray g_StatArray;

enum class PageTreatment {
    None,          // pages stay as the lines give them
    Strip,         // the longest common page prefix (case ignored) is removed
    StripAndFill,  // strip; pages left empty become "/" when a prefix was removed
    Fill,          // empty pages become "/"
};

// Replaces g_StatArray with the records of the NULL-terminated lines, which must outlive the records;
// malformed lines are reported on stderr and skipped. FALSE (and an empty array) when memory runs out.
// Fields outside `fields` are left empty.
BOOL LoadHits(const char** hitLines, PageTreatment treatment, unsigned fields = kHitAllFields);

// The start of a report body: loads the hits and answers "Insufficient memory" when memory runs out
// and, where the report needs hits (requireHits), "No statistics available" when there are none.
// FALSE with the message stored in *out; TRUE with NULL in *out. Only the fields of `fields` are filled.
BOOL LoadReportHits(HGLOBAL* out, const char** hitLines, PageTreatment treatment, bool requireHits,
                    unsigned fields = kHitAllFields);

// Frees the module's hits when the report body ends, however it ends.
class CReleaseHitsOnExit {
public:
    CReleaseHitsOnExit() = default;
    ~CReleaseHitsOnExit() { CStatArray().swap(g_StatArray); }
    CReleaseHitsOnExit(const CReleaseHitsOnExit&) = delete;
    CReleaseHitsOnExit& operator=(const CReleaseHitsOnExit&) = delete;
};

// Reports the malformed lines on stderr as LoadHits does, keeping no records.
void CheckHitLines(const char** hitLines);

}  // namespace kpv
