// KPVBasics: page views, visitors, visits, returns, averages and the time breakdowns of a date range.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "HitLoader.h"
#include "KeyValueArray.h"
#include "ReportFrame.h"

namespace kpv {

// The report body behind Preparer.
int PrepareBasicsReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);

// Module lists, filled by CountVisits and emptied when a report ends.
extern std::vector<uint32_t> g_VisitsPerAddress;  // visits of each address, by address number
extern CKeyValueArray g_PageViewPairs;  // address 0xAD page -> hits (only when an address holds 0xAD)
extern int g_PageViewPairCount;         // distinct address/page pairs

// Time histograms, filled by CountTimeBreakdown.
extern int g_HourCounts[24];
extern int g_WeekdayCounts[7];
extern int g_MonthCounts[12];

// Each hit's address as a number: equal for addresses that are equal with letter case ignored, in
// the order of first appearance.
struct CAddressIndex {
    std::vector<uint32_t> ids;        // per hit of g_StatArray
    std::vector<uint32_t> spellings;  // per hit, the exact text's number; empty when every id has one text
    std::vector<uint32_t> groups;     // per id: ids of equal AddressToNumber share a group
    uint32_t count = 0;               // distinct addresses
    uint32_t spellingCount = 0;       // distinct exact texts
    uint32_t groupCount = 0;
    bool noSeparator = true;  // no address holds the pair separator 0xAD
};

CAddressIndex NumberAddresses(const CStatArray& hits);

// Counts visits in line order (a gap of an hour or more, or an address not seen since the last such
// gap, starts one) and fills both lists. FALSE when the user cancelled.
bool CountVisits(int& visits, CReportProgress* progress, const CAddressIndex& addresses);
int CountReturnVisitors();
float AveragePageViewsPerVisitor(const CAddressIndex& addresses);
float AverageReturnsPerVisitor();
// The mean length of the visits found in address-and-time order, as "h:mm:ss".
std::string AverageVisitLength(const CAddressIndex& addresses);
void CountTimeBreakdown();

uint32_t AddressToNumber(std::string_view address);
int CompareHitsByAddressAndTime(const CStat& a, const CStat& b);
// Indexes of the hits in address-and-time order (equal hits keep their order).
std::vector<uint32_t> OrderByAddressAndTime(const CStatArray& hits);
// The same order from the address numbering of the hits (linear apart from the distinct addresses).
std::vector<uint32_t> OrderByAddressAndTime(const CStatArray& hits, const CAddressIndex& addresses);
void SortByAddressAndTime(CStatArray& hits);

// The value rounded half away from zero to `decimals` digits, "." inserted, no sign, no leading zero
// below 1 (0 gives ".00").
std::string FloatToString(float value, int decimals);

// "Now" of the monthly table; tests set a fixed time (nullptr restores the system clock).
void SetBasicsClock(time_t (*now)());

}  // namespace kpv
