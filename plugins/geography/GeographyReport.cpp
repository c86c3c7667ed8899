/*
 * Counts the loaded hits per country and writes the ranking as up to three HTML tables and a
 * chart. Each distinct address in g_StatArray is looked up once in the IP database, and the counts
 * per country index become the sorted rows that the tables and the chart share. Labels come from
 * GetCountryCode and g_CountryNameMap, so the database must stay loaded until the last chart point
 * is written. With no table option selected, the database is not read and the chart gets only its
 * layout.
 */
#include "GeographyReport.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string_view>
#include <unordered_map>

#include "ChartFill.h"
#include "HitLoader.h"
#include "HtmlTable.h"
#include "IpDatabase.h"

namespace kpv {

CCountryNameMap g_CountryNameMap;

namespace {

std::string g_strDatabasePath;

constexpr int kChartRows = 30;
constexpr size_t kChartPoints = 16;

struct Table {
    const char* option;
    unsigned int limit;
};
// Each text is both the option asked for and the title of its table. GetOptions in
// KPVGeography.cpp lists the same texts, so change them together.
constexpr Table kTables[] = {
    {"Top 10 Countries", 10},
    {"Top 30 Countries", 30},
    {"All Countries", 99999},
};

// The name of a country row, or its code when the map has none.
std::string CountryLabel(int index) {
    // kUnknownCountryIndex (999) lies beyond the at most 257 codes, so it gives "--" here, which
    // the map turns into the name of its unknown row.
    std::string code = GetCountryCode(index);
    auto it = g_CountryNameMap.find(code);
    return it != g_CountryNameMap.end() ? it->second : code;
}

}  // namespace

std::string GetIpDatabasePath() {
    if (!g_strDatabasePath.empty()) return g_strDatabasePath;
    char exe[PATH_MAX];
    // readlink writes no terminating NUL, so the string is built from the returned length. When it
    // fails, dir stays empty, no slash is found and the folder becomes ".".
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    return dir + "/ip2cntry.dat";
}

void SetIpDatabasePath(const std::string& path) {
    g_strDatabasePath = path;
}

int CompareCountryCounts(const CountryCount& a, const CountryCount& b) {
    // Compared rather than subtracted: the counts are unsigned, and 2 - 5 would wrap to a huge
    // positive number.
    return a.count > b.count ? -1 : (a.count < b.count ? 1 : 0);
}

void WriteCountryTable(std::string& report, const char* title, unsigned int limit,
                       const std::vector<CountryCount>& rows) {
    BeginTable(report, 2);
    AddTableTitle(title, report);
    const size_t n = std::min<size_t>(rows.size(), limit);
    for (size_t i = 0; i < n; ++i) {
        BeginTableRow(report, static_cast<int>(i));
        AddTableCell(report, "LEFT", CountryLabel(rows[i].index));
        AddTableNumberCell(report, "Right", static_cast<int>(rows[i].count));
        EndTableRow(report);
    }
    EndTable(report);
    report += "\n<br><br>\n";
}

int PrepareGeographyReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                           const char* options, const SYSTEMTIME*, const SYSTEMTIME*) {
    CReleaseHitsOnExit releaseHits;
    // Runs on every return, after the last CountryLabel call. Freed earlier, GetCountryCode would
    // answer "--" for every row; never freed, the next Load would return at once without reading
    // its file.
    struct FreeDatabase {
        ~FreeDatabase() { FreeIpDatabase(); }
    } freeDatabase;
    if (!LoadReportHits(out, hitLines, PageTreatment::Fill, true, kHitAddress)) return 0;
    bool selected[std::size(kTables)];
    bool any = false;
    // The inner assignment runs for every table, so no slot of selected is left unset.
    for (size_t t = 0; t < std::size(kTables); ++t)
        any |= selected[t] = IsOptionSelected(options, kTables[t].option);

    std::string report;
    std::vector<CountryCount> rows;
    if (any) {
        switch (LoadIpDatabase(GetIpDatabasePath())) {
            case IPDB_OK:
                break;
            case IPDB_CANNOT_OPEN:
                StoreResult(out,
                            "Unable to open the IP database. Please reinstall application. If the problem "
                            "persists, contact customer support");
                return 0;
            default:
                StoreResult(
                    out,
                    "IP database is corrupted. Please reinstall application. If the problem persists, "
                    "contact customer support");
                return 0;
        }
        // One look-up per distinct address; the hits' own texts outlive the cache.
        std::unordered_map<std::string_view, int> seen;
        // Indexed by country and grown on demand. The indices come from 16-bit record fields, so
        // it cannot pass 65536 entries.
        std::vector<uint32_t> counts;
        uint32_t unknown = 0;
        for (const CStat& hit : g_StatArray) {
            // The 0 is only a placeholder, overwritten at once for a new address. Negative answers
            // are cached too, so a repeated unknown address costs no second search.
            auto [it, inserted] = seen.try_emplace(hit.Address(), 0);
            if (inserted) it->second = LookupCountry(hit.Address());
            const int index = it->second;
            // Every negative answer is an unknown address, never an index.
            if (index < 0) {
                ++unknown;
                continue;
            }
            if (static_cast<size_t>(index) >= counts.size()) counts.resize(static_cast<size_t>(index) + 1, 0);
            ++counts[static_cast<size_t>(index)];
        }
        for (size_t i = 0; i < counts.size(); ++i)
            if (counts[i] != 0) rows.push_back({static_cast<int>(i), counts[i]});
        if (unknown != 0) rows.push_back({kUnknownCountryIndex, unknown});
        // The rows arrive in index order with the unknown row last, and the stable sort keeps that
        // order among equal counts: indices 1 and 2 and the unknown row with 5 hits each stay 1,
        // 2, 999.
        std::stable_sort(rows.begin(), rows.end(), [](const CountryCount& a, const CountryCount& b) {
            return CompareCountryCounts(a, b) < 0;
        });
        // Has to come before the tables and the chart, because CountryLabel reads this map.
        FillCountryNames(g_CountryNameMap);
        for (size_t t = 0; t < std::size(kTables); ++t)
            if (selected[t]) WriteCountryTable(report, kTables[t].option, kTables[t].limit, rows);
    }

    ChartPreamble(chart);
    ChartLayout(chart, kChartRows, std::string(siteName ? siteName : "") + ";Countries", true);
    if (any) {
        const size_t points = std::min(rows.size(), kChartPoints);
        for (size_t i = 0; i < points; ++i)
            ChartPoint(chart, static_cast<int>(i) + 1, CountryLabel(rows[i].index),
                       static_cast<int>(rows[i].count));
    }
    StoreResult(out, report);
    return 1;
}

}  // namespace kpv
