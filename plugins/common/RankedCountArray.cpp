#include "RankedCountArray.h"

#include <algorithm>

#include "HtmlTable.h"

namespace kpv {

void CTextCountMap::Increment(std::string_view text) {
    auto it = m_index.find(text);
    if (it != m_index.end()) {
        ++m_items[it->second].second;
        return;
    }
    m_items.emplace_back(std::string(text), 1);
    m_index.emplace(m_items.back().first, m_items.size() - 1);
}

int CTextCountMap::Lookup(std::string_view text) const {
    auto it = m_index.find(text);
    return it == m_index.end() ? 0 : m_items[it->second].second;
}

void CTextCountMap::RemoveAll() {
    decltype(m_index)().swap(m_index);
    decltype(m_items)().swap(m_items);
}

void IncrementCount(CTextCountMap& map, std::string_view text) {
    map.Increment(text);
}

CRankedCountArray::CRankedCountArray(const CTextCountMap& map) {
    m_entries.reserve(map.GetCount());
    for (const auto& [text, count] : map.Items()) m_entries.push_back({text, count});
}

CRankedCountArray::CRankedCountArray(CTextCountMap&& map) {
    decltype(map.m_index)().swap(map.m_index);  // its keys view the texts about to move
    m_entries.reserve(map.GetCount());
    for (auto& [text, count] : map.m_items) m_entries.push_back({std::move(text), count});
    decltype(map.m_items)().swap(map.m_items);
}

int CompareCountsDescending(const CCountEntry& a, const CCountEntry& b) {
    const unsigned int ca = static_cast<unsigned int>(a.count);
    const unsigned int cb = static_cast<unsigned int>(b.count);
    return ca > cb ? -1 : (ca < cb ? 1 : 0);
}

void CRankedCountArray::SortByCount() {
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const CCountEntry& a, const CCountEntry& b) {
        return CompareCountsDescending(a, b) < 0;
    });
}

void WriteRankedTable(std::string& report, std::string_view title, unsigned int limit,
                      const CRankedCountArray& entries) {
    BeginTable(report, 2);
    AddTableTitle(title, report);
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

}  // namespace kpv
