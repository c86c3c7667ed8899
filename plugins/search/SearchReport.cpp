/*
 * Builds the report on search engines, search keywords and robot visits from the loaded hits.
 * PrepareSearchReport loads g_StatArray, counts each hit into one map per List value, ranks the
 * maps, then writes the selected tables and a chart. ClassifyReferrer supplies the engine and
 * keyword of a referrer, using the two lookup tables that must be filled before the counting loop
 * starts.
 */
#include "SearchReport.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "ChartFill.h"
#include "HitLoader.h"
#include "RankedCountArray.h"

namespace kpv {

namespace {

// The host is matched whole, while the name serves both as the label counted and as the key that
// leads to the marker. Names must therefore be unique, or a later entry would replace the marker
// of an earlier one.
struct Engine {
    const char* host;
    const char* name;
    const char* marker;
};
constexpr Engine kEngines[] = {
    {"www.google.com", "Google", "q="},
    {"www.yahoo.com", "Yahoo", "p="},
    {"www.ask.com", "Ask Jeeves", "q="},
    {"www.lycos.com", "Lycos", "query="},
    {"www.aol.com", "AOL", "query="},
    {"www.altavista.com", "AltaVista", "q="},
    {"www.overture.com", "Overture", "Keywords="},
    {"www.excite.com", "Excite", "/search/web/"},
    {"www.alltheweb.com", "AlltheWeb", "q="},
    {"www.looksmart.com", "Looksmart", "qt="},
};

constexpr const char* kRobots[] = {"Googlebot",
                                   "Mediapartners-Google",
                                   "HTTrack",
                                   "MSIECrawler",
                                   "ia_archiver",
                                   "msnbot",
                                   "SurveyBot",
                                   "Vagabondo",
                                   "Gigabot",
                                   "Baiduspider",
                                   "HenryTheMiragoRobot",
                                   "Yahoo! Slurp",
                                   "WebFilter"};

// The values index both maps and ranked in PrepareSearchReport, so the initializer of ranked has
// to keep this order.
enum List { Engines, Keywords, Robots };
struct Table {
    const char* option;
    List list;
    unsigned int limit;
};
constexpr Table kTables[] = {
    {"Top 10 Search Engines", Engines, 10},     {"All Search Engines", Engines, 99999},
    {"Top 10 Search Keywords", Keywords, 10},   {"Top 30 Search Keywords", Keywords, 30},
    {"All Search Keywords", Keywords, 99999},   {"Top 10 Spider Robot Visits", Robots, 10},
    {"All Spider Robot Visits", Robots, 99999},
};

constexpr int kChartRows = 30;
constexpr size_t kChartPoints = 16;

}  // namespace

void FillSearchEngineTables(std::unordered_map<std::string, std::string>& hostToName,
                            std::unordered_map<std::string, std::string>& nameToMarker) {
    for (const Engine& e : kEngines) {
        hostToName[e.host] = e.name;
        nameToMarker[e.name] = e.marker;
    }
}

void FillRobotList(std::vector<std::string>& robots) {
    robots.assign(std::begin(kRobots), std::end(kRobots));
}

ReferrerSearch ClassifyReferrer(std::string_view referrer,
                                const std::unordered_map<std::string, std::string>& hostToName,
                                const std::unordered_map<std::string, std::string>& nameToMarker) {
    ReferrerSearch result;
    std::string host, extra;
    if (!CrackReferrer(referrer, host, extra)) return result;
    const auto engine = hostToName.find(host);
    if (engine == hostToName.end()) return result;
    result.engine = engine->second;
    const auto marker = nameToMarker.find(engine->second);
    // An engine without a usable marker still returns its name, so the visit counts for the engine
    // but adds no keyword.
    if (marker == nameToMarker.end()) return result;
    const size_t at = extra.find(marker->second);
    if (at == std::string::npos) return result;
    const size_t start = at + marker->second.size();
    const size_t end = extra.find('&', start);
    result.hasKeyword = true;
    // With marker "q=" and extra "/search?q=cars&hl=en", at is 8, start is 10 and end is 14, which
    // gives "cars". Without a following "&" the rest of the text is taken. "q=&hl=en" gives an
    // empty keyword with hasKeyword set, which is why the flag exists apart from the text.
    result.keyword = extra.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return result;
}

int PrepareSearchReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME*, const SYSTEMTIME*) {
    CReleaseHitsOnExit releaseHits;
    if (!LoadReportHits(out, hitLines, PageTreatment::Fill, true, kHitReferrer | kHitAgent)) return 0;
    CTextCountMap maps[3];
    std::unordered_map<std::string, std::string> hostToName, nameToMarker;
    std::vector<std::string> robots;
    FillSearchEngineTables(hostToName, nameToMarker);
    FillRobotList(robots);

    // Referrers and user agents repeat: each distinct text is classified once.
    std::unordered_map<std::string_view, ReferrerSearch> referrers;
    // Holds an index into robots, or -1 for an agent that matches none, so ordinary browsers are
    // also searched just once. The keys are views, so the hit texts must stay in place while the
    // loop runs.
    std::unordered_map<std::string_view, int> agents;
    for (const CStat& hit : g_StatArray) {
        auto [ref, newReferrer] = referrers.try_emplace(hit.Referrer());
        if (newReferrer) ref->second = ClassifyReferrer(hit.Referrer(), hostToName, nameToMarker);
        if (!ref->second.engine.empty()) {
            if (ref->second.hasKeyword) IncrementCount(maps[Keywords], ref->second.keyword);
            IncrementCount(maps[Engines], ref->second.engine);
        }
        auto [agent, newAgent] = agents.try_emplace(hit.Agent(), -1);
        if (newAgent) {
            for (size_t r = 0; r < robots.size(); ++r) {
                // A case-sensitive search anywhere in the agent text. The first match in kRobots
                // order wins, so a hit adds to one robot at most.
                if (hit.Agent().find(robots[r]) != std::string::npos) {
                    agent->second = static_cast<int>(r);
                    break;
                }
            }
        }
        if (agent->second >= 0) IncrementCount(maps[Robots], robots[static_cast<size_t>(agent->second)]);
    }

    CRankedCountArray ranked[3] = {CRankedCountArray(std::move(maps[Engines])),
                                   CRankedCountArray(std::move(maps[Keywords])),
                                   CRankedCountArray(std::move(maps[Robots]))};
    for (CRankedCountArray& r : ranked) r.SortByCount();

    std::string report;
    bool chartEngines = false;
    for (const Table& t : kTables) {
        if (!IsOptionSelected(options, t.option)) continue;
        WriteRankedTable(report, t.option, t.limit, ranked[t.list]);
        // One selected engine or keyword table is enough to chart the engines. The robots are
        // charted when neither kind is selected, even if no option matched at all.
        if (t.list != Robots) chartEngines = true;
    }

    const std::string site = siteName ? siteName : "";
    ChartPreamble(chart);
    ChartLayout(chart, kChartRows, site + (chartEngines ? ";Search Engines" : ";Spider Robot visits"), true);
    const CRankedCountArray& points = ranked[chartEngines ? Engines : Robots];
    // Points are numbered from 1 and stop at 16 or at the end of the list, so an empty list adds
    // none.
    for (size_t i = 0; i < std::min(points.GetSize(), kChartPoints); ++i)
        ChartPoint(chart, static_cast<int>(i) + 1, std::string(points[i].text), points[i].count);
    StoreResult(out, report);
    return 1;
}

}  // namespace kpv
