// KPVEntryExit: where visits begin and end and which way visitors walk through the site. A visitor is
// a client address; a visit ends at a pause of an hour or more.
#pragma once

#include "HitLoader.h"
#include "ReportFrame.h"

namespace kpv {

int PrepareEntryExitReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                           const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);

// Client addresses compared without regard to letter case.
int CompareHitsByAddress(const CStat& a, const CStat& b);
// -1 earlier, 1 later, 0 same time.
int CompareHitsByTime(const CStat& a, const CStat& b);

constexpr time_t kVisitPause = 3600;

}  // namespace kpv
