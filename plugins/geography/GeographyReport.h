// KPVGeography: hits per visitor country, ranked, in up to three tables, with the leading countries
// as a chart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CountryNames.h"
#include "ReportFrame.h"

namespace kpv {

struct CountryCount {
    int index;       // country index, or kUnknownCountryIndex
    uint32_t count;  // ordered as unsigned
};

constexpr int kUnknownCountryIndex = 999;

int PrepareGeographyReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                           const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);

// Larger count first; equal counts 0.
int CompareCountryCounts(const CountryCount& a, const CountryCount& b);
void WriteCountryTable(std::string& report, const char* title, unsigned int limit,
                       const std::vector<CountryCount>& rows);

// The database beside the running program: its folder, "/" and "ip2cntry.dat".
std::string GetIpDatabasePath();
// Reads the database from another file (tests); an empty path goes back to the program's folder.
void SetIpDatabasePath(const std::string& path);

// The module's code-to-name map, refilled at every report that ranks countries.
extern CCountryNameMap g_CountryNameMap;

}  // namespace kpv
