// KPVSearch: visits from search engines, their search keywords and the robots that crawled the site.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "ReportFrame.h"
#include "UrlSplitter.h"

namespace kpv {

int PrepareSearchReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);

// Host key ("www." host in lower case) to engine name, and engine name to query marker.
void FillSearchEngineTables(std::unordered_map<std::string, std::string>& hostToName,
                            std::unordered_map<std::string, std::string>& nameToMarker);
// The robot tokens in search order.
void FillRobotList(std::vector<std::string>& robots);

// What a referrer says: the engine's name ("" for none) and, when its marker occurs, the keyword.
struct ReferrerSearch {
    std::string engine;
    bool hasKeyword = false;
    std::string keyword;
};
ReferrerSearch ClassifyReferrer(std::string_view referrer,
                                const std::unordered_map<std::string, std::string>& hostToName,
                                const std::unordered_map<std::string, std::string>& nameToMarker);

}  // namespace kpv
