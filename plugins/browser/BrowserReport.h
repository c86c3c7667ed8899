// KPVBrowser: the visitors' clients (browsers, browser families, operating systems, robots), their
// addresses and the referrers they came from.
#pragma once

#include <cstddef>
#include <string_view>

#include "KeyValueArray.h"
#include "ReportFrame.h"

namespace kpv {

struct PatternRow {
    const char* pattern;
    const char* label;
};
struct PatternTable {
    const PatternRow* rows;
    size_t count;
};

extern const PatternTable g_BrowserTable;  // Internet Explorer and Opera
extern const PatternTable g_NetscapeTable;
extern const PatternTable g_OsTable;
extern const PatternTable g_RobotTable;

// The label of the first row whose pattern occurs in the text (case-sensitive), or nullptr.
const char* FindPattern(const PatternTable& table, std::string_view text);
// The pattern of the first browser row (Internet Explorer and Opera, then Netscape) with this label,
// or "N/A".
const char* GetBrowserShortName(std::string_view label);

// The module's lists, filled by one report and emptied at its end.
extern CKeyValueArray g_AgentList, g_OsList, g_RobotList, g_BrowserList, g_FamilyList;

int PrepareClientReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);

}  // namespace kpv
