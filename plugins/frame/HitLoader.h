#pragma once
// Turns the host's hit lines back into hit records, the raw material of every analysis.
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "ReportFrame.h"

namespace kpv {

// The plug-ins' own hit record: time, client address, page, referrer, user agent. The texts are views
// into the hit line (the host keeps its lines for the whole report), so a hit is held once.
class CStat {
public:
    time_t m_time = 0;
    std::string_view m_strAddress;
    std::string_view m_strPage;
    std::string_view m_strReferrer;
    std::string_view m_strAgent;

    // Fills the record from a hit line "YYYY-MM-DD HH:MM:SS|address|page|referrer|agent", which must
    // outlive the record. FALSE (and the record unchanged) when the date text is not 19 characters or
    // not a real local time.
    BOOL ParseLogLine(const char* line);
    // The same, filling only the fields of `fields` (HitFields); the others stay as they are.
    BOOL ParseLogLine(const char* line, unsigned fields);
};

// The text fields a report reads; the others are not even looked for.
enum HitFields : unsigned {
    kHitAddress = 1,
    kHitPage = 2,
    kHitReferrer = 4,
    kHitAgent = 8,
    kHitAllFields = kHitAddress | kHitPage | kHitReferrer | kHitAgent,
};

// Converts "%Y-%m-%d %H:%M:%S" (local time, daylight saving decided by the time library); FALSE for
// anything else, impossible dates included.
BOOL ParseHitTime(std::string_view text, time_t& result);

using CStatArray = std::vector<CStat>;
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

// The page treatment alone, for records already loaded.
void ApplyPageTreatment(CStatArray& hits, PageTreatment treatment);

}  // namespace kpv
