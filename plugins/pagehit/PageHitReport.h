// KPVPageHit: hits per page, most-visited first (or ascending), with the leading pages as a chart.
#pragma once

#include <string>

#include "ReportFrame.h"

namespace kpv {

int PreparePageHitReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                         const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);

// The chart label of a page: its path when it is a full address, cut to 30 characters.
std::string PageChartLabel(const std::string& page);

}  // namespace kpv
