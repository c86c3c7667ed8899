#include "EntryExitReport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RankedCountArray.h"

namespace kpv {

namespace {

int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

enum List { Entries, Exits, Paths };
struct Table {
    const char* title;
    List list;
    unsigned int limit;
};
struct Option {
    const char* name;
    bool emptySelects;  // an empty option string asks for the complete tables
    Table tables[2];
    int count;
};
const Option kOptions[] = {
    {"Top 10 Entry/Exit pages",
     false,
     {{"Top 10 Entry Pages", Entries, 10}, {"Top 10 Exit Pages", Exits, 10}},
     2},
    {"Top 30 Entry/Exit pages",
     false,
     {{"Top 30 Entry Pages", Entries, 30}, {"Top 30 Exit Pages", Exits, 30}},
     2},
    {"All Entry/Exit pages",
     true,
     {{"All Entry Pages", Entries, 999999}, {"All Exit Pages", Exits, 999999}},
     2},
    {"Top 10 User Navigation Paths", false, {{"Top 10 User Navigation Paths", Paths, 10}}, 1},
    {"Top 30 User Navigation Paths", false, {{"Top 30 User Navigation Paths", Paths, 30}}, 1},
    {"All User Navigation Paths", true, {{"All User Navigation Paths", Paths, 999999}}, 1},
};

// The visits of one visitor, whose hits are in time order.
void CountVisits(const std::vector<const CStat*>& group, CTextCountMap maps[3]) {
    std::string path;
    for (size_t i = 0; i < group.size(); ++i) {
        const CStat& hit = *group[i];
        const bool starts = i == 0 || hit.m_time - group[i - 1]->m_time >= kVisitPause;
        if (starts) {
            if (i > 0) {
                IncrementCount(maps[Exits], group[i - 1]->m_strPage);
                if (!path.empty()) IncrementCount(maps[Paths], path);
                path.clear();
            }
            IncrementCount(maps[Entries], hit.m_strPage);
        }
        // A page the path already ends with is not repeated.
        if (!path.ends_with(hit.m_strPage)) {
            if (!path.empty()) path += "; ";
            path += hit.m_strPage;
        }
    }
    IncrementCount(maps[Exits], group.back()->m_strPage);
    if (!path.empty()) IncrementCount(maps[Paths], path);
}

}  // namespace

int CompareHitsByAddress(const CStat& a, const CStat& b) {
    return CompareNoCase(a.m_strAddress, b.m_strAddress);
}

int CompareHitsByTime(const CStat& a, const CStat& b) {
    return a.m_time > b.m_time ? 1 : (a.m_time < b.m_time ? -1 : 0);
}

int PrepareEntryExitReport(CFlpGrf*, HGLOBAL* out, const char*, const char** hitLines, const char* options,
                           const SYSTEMTIME*, const SYSTEMTIME*) {
    CReleaseHitsOnExit releaseHits;
    if (!LoadReportHits(out, hitLines, PageTreatment::Fill, true, kHitAddress | kHitPage)) return 0;

    // Visitor groups: hits of exactly one address, in line order. Grouping by hash and sorting only the
    // distinct addresses gives the order of a full sort by address at a fraction of its cost.
    std::unordered_map<std::string_view, uint32_t> groupOf;
    std::vector<std::string_view> addresses;
    std::vector<uint32_t> hitGroup(g_StatArray.size());
    for (size_t i = 0; i < g_StatArray.size(); ++i) {
        auto [it, inserted] =
            groupOf.try_emplace(g_StatArray[i].m_strAddress, static_cast<uint32_t>(addresses.size()));
        if (inserted) addresses.push_back(g_StatArray[i].m_strAddress);
        hitGroup[i] = it->second;
    }
    std::vector<uint32_t> firstHit(addresses.size() + 1, 0);
    for (uint32_t g : hitGroup) ++firstHit[g + 1];
    std::partial_sum(firstHit.begin(), firstHit.end(), firstHit.begin());
    std::vector<const CStat*> members(g_StatArray.size());
    {
        std::vector<uint32_t> fill(firstHit.begin(), firstHit.end() - 1);
        for (size_t i = 0; i < g_StatArray.size(); ++i) members[fill[hitGroup[i]]++] = &g_StatArray[i];
    }
    // Addresses that differ only in letter case sort together but stay separate visitors. Each address
    // is folded once, so the sort compares plain bytes.
    std::vector<std::pair<std::string, uint32_t>> order(addresses.size());
    for (uint32_t g = 0; g < addresses.size(); ++g) {
        std::string& folded = order[g].first;
        folded.assign(addresses[g]);
        for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        order[g].second = g;
    }
    std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        const int c = a.first.compare(b.first);
        return c != 0 ? c < 0 : addresses[a.second] < addresses[b.second];
    });

    CTextCountMap maps[3];
    std::vector<const CStat*> group;
    const auto earlier = [](const CStat* a, const CStat* b) { return CompareHitsByTime(*a, *b) < 0; };
    for (const auto& [folded, g] : order) {
        group.assign(members.begin() + firstHit[g], members.begin() + firstHit[g + 1]);
        // Hits of one time keep their line order; logs are mostly in time order already.
        if (!std::is_sorted(group.begin(), group.end(), earlier))
            std::stable_sort(group.begin(), group.end(), earlier);
        CountVisits(group, maps);
    }

    CRankedCountArray ranked[3] = {CRankedCountArray(std::move(maps[Entries])),
                                   CRankedCountArray(std::move(maps[Exits])),
                                   CRankedCountArray(std::move(maps[Paths]))};
    for (CRankedCountArray& r : ranked) r.SortByCount();

    std::string report;
    const bool noOptions = !options || !*options;
    for (const Option& o : kOptions) {
        if (!IsOptionSelected(options, o.name) && !(noOptions && o.emptySelects)) continue;
        for (int t = 0; t < o.count; ++t)
            WriteRankedTable(report, o.tables[t].title, o.tables[t].limit, ranked[o.tables[t].list]);
    }
    StoreResult(out, report);
    return 1;
}

}  // namespace kpv
