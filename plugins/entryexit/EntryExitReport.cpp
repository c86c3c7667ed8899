#include "EntryExitReport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "RankedCountArray.h"
#include "TextIndex.h"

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

// A hit as the visit walk reads it: visitors' hits lie together, so the walk reads them in one run
// instead of chasing records and page texts across the hit lines.
struct PageHit {
    time_t time;
    uint32_t page;  // number of the page text
};

// Counts per page number, remembering the order in which pages were first counted: the order a
// text-to-count map fed the page texts would iterate in.
class CPageCounts {
public:
    explicit CPageCounts(size_t pages) : m_counts(pages, 0) {}
    void Add(uint32_t page) {
        if (m_counts[page]++ == 0) m_order.push_back(page);
    }
    CRankedCountArray Ranked(const std::vector<std::string_view>& texts) const {
        CRankedCountArray ranked;
        for (const uint32_t page : m_order) ranked.Add(texts[page], m_counts[page]);
        return ranked;
    }

private:
    std::vector<int> m_counts;
    std::vector<uint32_t> m_order;
};

// The visits of one visitor, whose hits are in time order. `path` is only a buffer.
void CountVisits(const PageHit* hits, size_t n, const std::vector<std::string_view>& pages,
                 CPageCounts& entries, CPageCounts& exits, CTextCountMap& paths, std::string& path) {
    path.clear();
    for (size_t i = 0; i < n; ++i) {
        const bool starts = i == 0 || hits[i].time - hits[i - 1].time >= kVisitPause;
        if (starts) {
            if (i > 0) {
                exits.Add(hits[i - 1].page);
                if (!path.empty()) IncrementCount(paths, path);
                path.clear();
            }
            entries.Add(hits[i].page);
        }
        // A page the path already ends with is not repeated.
        const std::string_view page = pages[hits[i].page];
        if (!path.ends_with(page)) {
            if (!path.empty()) path += "; ";
            path += page;
        }
    }
    exits.Add(hits[n - 1].page);
    if (!path.empty()) IncrementCount(paths, path);
}

}  // namespace

int CompareHitsByAddress(const CStat& a, const CStat& b) {
    return CompareNoCase(a.Address(), b.Address());
}

int CompareHitsByTime(const CStat& a, const CStat& b) {
    return a.m_time > b.m_time ? 1 : (a.m_time < b.m_time ? -1 : 0);
}

int PrepareEntryExitReport(CFlpGrf*, HGLOBAL* out, const char*, const char** hitLines, const char* options,
                           const SYSTEMTIME*, const SYSTEMTIME*) {
    CReleaseHitsOnExit releaseHits;
    if (!LoadReportHits(out, hitLines, PageTreatment::Fill, true, kHitAddress | kHitPage)) return 0;

    // Visitor groups: hits of exactly one address, in line order. Grouping by hash and sorting only the
    // distinct addresses gives the order of a full sort by address at a fraction of its cost. Pages are
    // numbered in the same pass.
    // Copies of the distinct texts: compared against compact memory, not lines spread over the block.
    CTextIndex groupOf(true), pageOf(true);
    std::vector<uint32_t> hitGroup(g_StatArray.size()), hitPage(g_StatArray.size());
    for (size_t i = 0; i < g_StatArray.size(); ++i) {
        hitGroup[i] = groupOf.Add(g_StatArray[i].Address());
        hitPage[i] = pageOf.Add(g_StatArray[i].Page());
    }
    const std::vector<std::string_view>& addresses = groupOf.Texts();
    const std::vector<std::string_view>& pages = pageOf.Texts();
    std::vector<uint32_t> firstHit(addresses.size() + 1, 0);
    for (uint32_t g : hitGroup) ++firstHit[g + 1];
    std::partial_sum(firstHit.begin(), firstHit.end(), firstHit.begin());
    std::vector<PageHit> members(g_StatArray.size());
    {
        std::vector<uint32_t> fill(firstHit.begin(), firstHit.end() - 1);
        for (size_t i = 0; i < g_StatArray.size(); ++i)
            members[fill[hitGroup[i]]++] = PageHit{g_StatArray[i].m_time, hitPage[i]};
    }
    std::vector<uint32_t>().swap(hitGroup);
    std::vector<uint32_t>().swap(hitPage);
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

    CPageCounts entries(pages.size()), exits(pages.size());
    CTextCountMap paths;
    std::string path;
    const auto earlier = [](const PageHit& a, const PageHit& b) { return a.time < b.time; };
    for (const auto& [folded, g] : order) {
        const auto first = members.begin() + firstHit[g], last = members.begin() + firstHit[g + 1];
        // Hits of one time keep their line order; logs are mostly in time order already.
        if (!std::is_sorted(first, last, earlier)) std::stable_sort(first, last, earlier);
        CountVisits(&*first, static_cast<size_t>(last - first), pages, entries, exits, paths, path);
    }

    CRankedCountArray ranked[3] = {entries.Ranked(pages), exits.Ranked(pages),
                                   CRankedCountArray(std::move(paths))};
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
