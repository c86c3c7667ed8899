/*
 * Turns a map of texts and counts into an array that can be ranked by count and written as an HTML
 * table. Texts lie in CTextStore blocks, and entries hold only views, so the store must outlive
 * them. SortByCount has to run before writing if the table is to show the highest counts.
 */
#include "RankedCountArray.h"

#include <algorithm>
#include <cstring>

#include "HtmlTable.h"

namespace kpv {

std::string_view CTextStore::Add(std::string_view text) {
    if (m_blocks.empty() || m_used + text.size() > m_size) {
        // Blocks grow with the store, up to 1 MiB; a longer text gets a block of its own.
        m_size = std::max(std::min<size_t>(std::max<size_t>(m_size * 2, 256), 1 << 20), text.size());
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_size));
        m_used = 0;
    }
    // Later additions open new blocks and never move old ones, so the returned view lasts as long
    // as the store's blocks.
    char* p = m_blocks.back().get() + m_used;
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    m_used += text.size();
    return std::string_view(p, text.size());
}

// A text that was never counted gives 0.
int CTextCountMap::Lookup(std::string_view text) const {
    const uint32_t id = m_texts.Find(text);
    return id == CTextViewIndex::kNoId ? 0 : m_counts[id];
}

void CTextCountMap::RemoveAll() {
    *this = CTextCountMap();
}

void IncrementCount(CTextCountMap& map, std::string_view text) {
    map.Increment(text);
}

// Copies each text into its own store, leaving the map usable and independent.
CRankedCountArray::CRankedCountArray(const CTextCountMap& map) {
    m_entries.reserve(map.GetCount());
    for (size_t i = 0; i < map.GetCount(); ++i) m_entries.push_back({m_store.Add(map.TextAt(i)), map.CountAt(i)});
}

CRankedCountArray::CRankedCountArray(CTextCountMap&& map) : m_store(std::move(map.m_store)) {
    // The keys' texts stay where they are: in the store taken over, or the caller's lasting texts.
    m_entries.reserve(map.m_counts.size());
    for (size_t i = 0; i < map.m_counts.size(); ++i) m_entries.push_back({map.TextAt(i), map.m_counts[i]});
    // The map's store has been moved away, so the map is reset to empty.
    map = CTextCountMap();
}

// Counts are ranked as unsigned numbers: -1 would come before every non-negative count.
int CompareCountsDescending(const CCountEntry& a, const CCountEntry& b) {
    const unsigned int ca = static_cast<unsigned int>(a.count);
    const unsigned int cb = static_cast<unsigned int>(b.count);
    return ca > cb ? -1 : (ca < cb ? 1 : 0);
}

void CRankedCountArray::SortByCount() {
    // Being stable, the sort keeps texts with equal counts in their previous order.
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const CCountEntry& a, const CCountEntry& b) {
        return CompareCountsDescending(a, b) < 0;
    });
}

namespace {
template <class Text>
void WriteRanked(Text& report, std::string_view title, unsigned int limit, const CRankedCountArray& entries) {
    BeginTable(report, 2);
    AddTableTitle(title, report);
    // At most limit rows are written; a limit of 0 leaves only the title.
    const size_t n = std::min<size_t>(entries.GetSize(), limit);
    for (size_t i = 0; i < n; ++i) {
        BeginTableRow(report, static_cast<int>(i));
        AddTableCell(report, "LEFT", entries[i].text);
        AddTableNumberCell(report, "Right", entries[i].count);
        EndTableRow(report);
    }
    EndTable(report);
    report += "\n<br><br>\n";
}
}  // namespace

void WriteRankedTable(std::string& report, std::string_view title, unsigned int limit,
                      const CRankedCountArray& entries) {
    WriteRanked(report, title, limit, entries);
}

void WriteRankedTable(CReportText& report, std::string_view title, unsigned int limit,
                      const CRankedCountArray& entries) {
    WriteRanked(report, title, limit, entries);
}

size_t RankedTableBytes(unsigned int limit, const CRankedCountArray& entries) {
    size_t bytes = kTableBytes;
    // The row count must match the one in WriteRanked, or the size would not fit the table.
    const size_t n = std::min<size_t>(entries.GetSize(), limit);
    for (size_t i = 0; i < n; ++i) bytes += kTableRowMarkupBytes + HtmlEscapedSize(entries[i].text);
    return bytes;
}

}  // namespace kpv
