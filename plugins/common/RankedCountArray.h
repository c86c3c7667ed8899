// Ranked count tables: text-to-count map, (text, count) rows ranked by count, and their HTML table.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kpv {

// Text-to-count map. Keys are compared exactly (case-sensitive, no trimming). Iteration follows the
// order in which the keys were first counted, so ranked tables are reproducible.
class CTextCountMap {
public:
    void Increment(std::string_view text);
    int Lookup(std::string_view text) const;  // 0 when absent
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    const std::deque<std::pair<std::string, int>>& Items() const { return m_items; }
    void RemoveAll();

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    friend class CRankedCountArray;
    // Keys are views of the items' texts: a deque never moves its elements, so each text is stored once.
    std::unordered_map<std::string_view, size_t, Hash> m_index;
    std::deque<std::pair<std::string, int>> m_items;
};

void IncrementCount(CTextCountMap& map, std::string_view text);

struct CCountEntry {
    std::string text;
    int count = 0;
};

class CRankedCountArray {
public:
    CRankedCountArray() = default;
    explicit CRankedCountArray(const CTextCountMap& map);
    // Takes the texts over; the map is left empty.
    explicit CRankedCountArray(CTextCountMap&& map);

    // Largest count first (counts compared as unsigned); equal counts keep their order.
    void SortByCount();

    size_t GetSize() const { return m_entries.size(); }
    const CCountEntry& GetAt(size_t i) const { return m_entries[i]; }
    const CCountEntry& operator[](size_t i) const { return m_entries[i]; }
    void Add(std::string text, int count) { m_entries.push_back({std::move(text), count}); }

private:
    std::vector<CCountEntry> m_entries;
};

int CompareCountsDescending(const CCountEntry& a, const CCountEntry& b);

// Appends a two-column table of the first `limit` entries, then "\n<br><br>\n".
void WriteRankedTable(std::string& report, std::string_view title, unsigned int limit,
                      const CRankedCountArray& entries);

}  // namespace kpv
