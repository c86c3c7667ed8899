#include "RankedCountArray.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "HtmlTable.h"

namespace kpv {

std::string_view CTextStore::Add(std::string_view text) {
    if (m_blocks.empty() || m_used + text.size() > m_size) {
        // Blocks grow with the store, up to 1 MiB; a longer text gets a block of its own.
        m_size = std::max(std::min<size_t>(std::max<size_t>(m_size * 2, 256), 1 << 20), text.size());
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_size));
        m_used = 0;
    }
    char* p = m_blocks.back().get() + m_used;
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    m_used += text.size();
    return std::string_view(p, text.size());
}

uint32_t CTextCountMap::Hash(std::string_view text) {
    // Paths run to hundreds of bytes: a hash that takes eight at a time.
    return static_cast<uint32_t>(std::hash<std::string_view>()(text));
}

size_t CTextCountMap::Slot(std::string_view text, uint32_t hash) const {
    const size_t mask = m_slots.size() - 1;
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
        const uint32_t index = m_slots[s];
        if (index == 0) return s;
        const Item& item = m_items[index - 1];
        if (item.hash == hash && item.text == text) return s;
    }
}

void CTextCountMap::Grow() {
    std::vector<uint32_t>(std::max<size_t>(m_slots.size() * 2, 64), 0).swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (size_t i = 0; i < m_items.size(); ++i) {
        size_t s = m_items[i].hash & mask;
        while (m_slots[s] != 0) s = (s + 1) & mask;
        m_slots[s] = static_cast<uint32_t>(i + 1);
    }
}

void CTextCountMap::Increment(std::string_view text, bool lasting) {
    if ((m_items.size() + 1) * 2 > m_slots.size()) Grow();
    const uint32_t hash = Hash(text);
    const size_t s = Slot(text, hash);
    if (m_slots[s] != 0) {
        ++m_items[m_slots[s] - 1].count;
        return;
    }
    m_items.push_back({lasting ? text : m_store.Add(text), 1, hash});
    m_slots[s] = static_cast<uint32_t>(m_items.size());
}

int CTextCountMap::Lookup(std::string_view text) const {
    if (m_slots.empty()) return 0;
    const uint32_t index = m_slots[Slot(text, Hash(text))];
    return index == 0 ? 0 : m_items[index - 1].count;
}

void CTextCountMap::RemoveAll() {
    *this = CTextCountMap();
}

void IncrementCount(CTextCountMap& map, std::string_view text) {
    map.Increment(text);
}

CRankedCountArray::CRankedCountArray(const CTextCountMap& map) {
    m_entries.reserve(map.GetCount());
    for (const CTextCountMap::Item& item : map.Items())
        m_entries.push_back({m_store.Add(item.text), item.count});
}

CRankedCountArray::CRankedCountArray(CTextCountMap&& map) : m_store(std::move(map.m_store)) {
    m_entries.reserve(map.GetCount());
    for (const CTextCountMap::Item& item : map.m_items) m_entries.push_back({item.text, item.count});
    map = CTextCountMap();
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

namespace {
template <class Text>
void WriteRanked(Text& report, std::string_view title, unsigned int limit, const CRankedCountArray& entries) {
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
    const size_t n = std::min<size_t>(entries.GetSize(), limit);
    for (size_t i = 0; i < n; ++i) bytes += kTableRowMarkupBytes + HtmlEscapedSize(entries[i].text);
    return bytes;
}

}  // namespace kpv
