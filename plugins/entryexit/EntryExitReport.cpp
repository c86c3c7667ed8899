#include "EntryExitReport.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "RankedCountArray.h"
#include "TextInterner.h"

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

// The address numbers in the order the visitors are reported: letter case ignored, and addresses that
// differ only in case (which stay separate visitors) in byte order. The sort compares the first 16
// folded bytes as two numbers and looks at the texts only where those are equal.
std::vector<uint32_t> AddressOrder(const CTextIndex& addresses) {
    unsigned char fold[256];
    for (int c = 0; c < 256; ++c) fold[c] = static_cast<unsigned char>(std::tolower(c));
    struct Key {
        uint64_t high, low;  // folded bytes 0-7 and 8-15, big-endian, padded with zeros
        uint32_t address;
    };
    std::vector<Key> keys(addresses.Size());
    for (uint32_t a = 0; a < addresses.Size(); ++a) {
        const std::string_view text = addresses.Get(a);
        uint64_t word[2] = {0, 0};
        for (size_t i = 0; i < 16 && i < text.size(); ++i)
            word[i / 8] |= uint64_t{fold[static_cast<unsigned char>(text[i])]} << (56 - 8 * (i % 8));
        keys[a] = Key{word[0], word[1], a};
    }
    const auto foldedCompare = [&](std::string_view x, std::string_view y) {
        const size_t n = std::min(x.size(), y.size());
        for (size_t i = 0; i < n; ++i) {
            const unsigned char cx = fold[static_cast<unsigned char>(x[i])];
            const unsigned char cy = fold[static_cast<unsigned char>(y[i])];
            if (cx != cy) return cx < cy ? -1 : 1;
        }
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    };
    std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
        if (x.high != y.high) return x.high < y.high;
        if (x.low != y.low) return x.low < y.low;
        const std::string_view a = addresses.Get(x.address), b = addresses.Get(y.address);
        const int c = foldedCompare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
    std::vector<uint32_t> order(keys.size());
    for (size_t r = 0; r < keys.size(); ++r) order[r] = keys[r].address;
    return order;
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
    std::vector<uint32_t> hitGroup(n), hitPage(n);
    // Copies of the distinct texts: compared against compact memory, not lines spread over the block.
    CTextIndex pageOf;
    pageOf.InternAll(
        n, [&](size_t i) { return hits[i].Page(); },
        [&](size_t i, uint32_t page, bool) { hitPage[i] = page; });
    const std::vector<std::string_view> pages = pageOf.Texts();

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
        const std::vector<uint32_t> order = AddressOrder(groupOf);
        groupEnd.resize(order.size());
        uint32_t end = 0;
        for (size_t r = 0; r < order.size(); ++r) {
            const uint32_t size = next[order[r]];
            next[order[r]] = end;
            groupEnd[r] = end += size;
        }
        for (uint32_t& g : hitGroup) g = next[g]++;  // from now on: where the hit goes in `members`
    }
    std::vector<PageHit> members(n);
    for (size_t i = 0; i < n; ++i) members[hitGroup[i]] = PageHit{hits[i].m_time, hitPage[i]};
    std::vector<uint32_t>().swap(hitGroup);
    std::vector<uint32_t>().swap(hitPage);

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
