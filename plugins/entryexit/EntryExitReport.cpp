#include "EntryExitReport.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "AsciiCase.h"
#include "RankedCountArray.h"
#include "TextInterner.h"

namespace kpv {

namespace {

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
struct [[gnu::packed]] PageHit {  // 12 bytes: one per hit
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
    // The page texts outlive the ranked array (they view the hit lines).
    CRankedCountArray Ranked(const std::vector<std::string_view>& texts) const {
        CRankedCountArray ranked;
        for (const uint32_t page : m_order) ranked.AddLasting(texts[page], m_counts[page]);
        return ranked;
    }

private:
    std::vector<int> m_counts;
    std::vector<uint32_t> m_order;
};

// The visits of one visitor, whose hits are in time order. `path` is only a buffer. A path of one page
// is counted by the page's own text, which outlives the count map: a log of distinct long pages would
// otherwise hold each of them once more.
void CountVisits(const PageHit* hits, size_t n, const std::vector<std::string_view>& pages,
                 CPageCounts& entries, CPageCounts& exits, CTextCountMap& paths, std::string& path) {
    path.clear();
    size_t pathPages = 0;
    uint32_t firstPage = 0;  // the path's text when it holds one page
    const auto countPath = [&] {
        if (pathPages == 1)
            paths.Increment(pages[firstPage], true);
        else if (!path.empty())
            IncrementCount(paths, path);
        path.clear();
        pathPages = 0;
    };
    for (size_t i = 0; i < n; ++i) {
        const bool starts = i == 0 || hits[i].time - hits[i - 1].time >= kVisitPause;
        if (starts) {
            if (i > 0) {
                exits.Add(hits[i - 1].page);
                countPath();
            }
            entries.Add(hits[i].page);
        }
        // A page the path already ends with is not repeated.
        const std::string_view page = pages[hits[i].page];
        if (!path.ends_with(page)) {
            if (!path.empty()) path += "; ";
            path += page;
            if (pathPages++ == 0) firstPage = hits[i].page;
        }
    }
    exits.Add(hits[n - 1].page);
    countPath();
}

// The address numbers in the order the visitors are walked: as CompareHitsByAddress orders their hits,
// and addresses that differ only in case (which stay separate visitors) by their bytes.
std::vector<uint32_t> AddressOrder(const std::vector<std::string_view>& addresses) {
    return SortByFoldedPrefix(
        static_cast<uint32_t>(addresses.size()), [&](uint32_t a) { return FoldedPrefix(addresses[a]); },
        [&](uint32_t x, uint32_t y) {
            const int c = CompareNoCase(addresses[x], addresses[y]);
            return c != 0 ? c < 0 : addresses[x] < addresses[y];
        });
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

    const CStatArray& hits = g_StatArray;
    const size_t n = hits.size();
    std::vector<uint32_t> hitGroup(n);
    // Visitor groups: hits of exactly one address, in line order. Grouping by address and sorting only
    // the distinct addresses gives the order of a full sort by address at a fraction of its cost. The
    // groups are laid out in `members` in the order they are walked, so the walk reads straight on.
    std::vector<uint32_t> groupEnd;
    {
        CTextIndex groupOf;
        groupOf.InternAll(
            n, [&](size_t i) { return hits[i].Address(); },
            [&](size_t i, uint32_t g, bool) { hitGroup[i] = g; });
        // First the size of each group, then where its next hit goes.
        std::vector<uint32_t> next(groupOf.Size(), 0);
        for (const uint32_t g : hitGroup) ++next[g];
        const std::vector<uint32_t> order = AddressOrder(groupOf.Texts());
        groupEnd.resize(order.size());
        uint32_t end = 0;
        for (size_t r = 0; r < order.size(); ++r) {
            const uint32_t size = next[order[r]];
            next[order[r]] = end;
            groupEnd[r] = end += size;
        }
        for (uint32_t& g : hitGroup) g = next[g]++;  // from now on: where the hit goes in `members`
    }
    // Pages are numbered through copies of the distinct texts (compared against compact memory, not
    // lines spread over the block), each hit's number going straight to its place in `members`; then
    // they are known by their views of the hit lines, which outlive every table here: a log of
    // distinct long pages holds no second copy of them.
    std::vector<PageHit> members(n);
    std::vector<std::string_view> pages;
    {
        CTextIndex pageOf;
        pageOf.InternAll(
            n, [&](size_t i) { return hits[i].Page(); },
            [&](size_t i, uint32_t page, bool added) {
                members[hitGroup[i]] = PageHit{hits[i].m_time, page};
                if (added) pages.push_back(hits[i].Page());
            });
    }
    std::vector<uint32_t>().swap(hitGroup);
    // From here on the records are not read: each piece of working memory goes once it has served,
    // so that little is held beside the report's text at its end.
    CStatArray().swap(g_StatArray);

    CRankedCountArray ranked[3];
    {
        CPageCounts entries(pages.size()), exits(pages.size());
        CTextCountMap paths;
        std::string path;
        const auto earlier = [](const PageHit& a, const PageHit& b) { return a.time < b.time; };
        uint32_t first = 0;
        for (const uint32_t last : groupEnd) {
            // Hits of one time keep their line order; logs are mostly in time order already.
            PageHit* const from = members.data() + first;
            PageHit* const to = members.data() + last;
            if (!std::is_sorted(from, to, earlier)) std::stable_sort(from, to, earlier);
            CountVisits(from, last - first, pages, entries, exits, paths, path);
            first = last;
        }
        std::vector<PageHit>().swap(members);
        std::vector<uint32_t>().swap(groupEnd);
        ranked[Entries] = entries.Ranked(pages);
        ranked[Exits] = exits.Ranked(pages);
        ranked[Paths] = CRankedCountArray(std::move(paths));
    }
    std::vector<std::string_view>().swap(pages);
    for (CRankedCountArray& r : ranked) r.SortByCount();
    // The heap gives back the pages of what went (the index's copies of a million long pages, say).
    malloc_trim(0);

    const bool noOptions = !options || !*options;
    std::vector<const Table*> tables;
    for (const Option& o : kOptions) {
        if (!IsOptionSelected(options, o.name) && !(noOptions && o.emptySelects)) continue;
        for (int t = 0; t < o.count; ++t) tables.push_back(&o.tables[t]);
    }
    // Sized once and written straight into the result block: the text is never held twice.
    size_t bytes = 0;
    for (const Table* t : tables) bytes += RankedTableBytes(t->limit, ranked[t->list]);
    CReportText report;
    report.Reserve(bytes);
    for (size_t k = 0; k < tables.size(); ++k) {
        const List list = tables[k]->list;
        WriteRankedTable(report, tables[k]->title, tables[k]->limit, ranked[list]);
        const bool usedLater = std::any_of(tables.begin() + static_cast<std::ptrdiff_t>(k) + 1, tables.end(),
                                           [list](const Table* t) { return t->list == list; });
        if (!usedLater) {
            ranked[list] = CRankedCountArray();
            malloc_trim(0);
        }
    }
    StoreResult(out, report);
    return 1;
}

}  // namespace kpv
