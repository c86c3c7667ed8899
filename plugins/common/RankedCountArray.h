// Ranked count tables: text-to-count map, (text, count) rows ranked by count, and their HTML table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ReportFrame.h"

namespace kpv {

// Texts kept in large blocks, so that a million distinct texts take a few dozen allocations. A text
// stays where it is until the store is destroyed; moving the store moves no text.
class CTextStore {
public:
    std::string_view Add(std::string_view text);

private:
    std::vector<std::unique_ptr<char[]>> m_blocks;
    size_t m_used = 0, m_size = 0;
};

// Text-to-count map. Keys are compared exactly (case-sensitive, no trimming). Iteration follows the
// order in which the keys were first counted, so ranked tables are reproducible.
class CTextCountMap {
public:
    struct Item {
        std::string_view text;  // in the map's store, or the caller's lasting text
        int count;
        uint32_t hash;
    };
    // With `lasting`, a new key views the text instead of copying it: the text must then outlive the
    // map and whatever takes its texts over.
    void Increment(std::string_view text, bool lasting = false);
    int Lookup(std::string_view text) const;  // 0 when absent
    size_t GetCount() const { return m_items.size(); }
    bool IsEmpty() const { return m_items.empty(); }
    const std::vector<Item>& Items() const { return m_items; }
    void RemoveAll();

private:
    friend class CRankedCountArray;
    static uint32_t Hash(std::string_view text);
    // The slot of the text, or of the free slot where it belongs.
    size_t Slot(std::string_view text, uint32_t hash) const;
    void Grow();

    CTextStore m_store;
    std::vector<Item> m_items;
    std::vector<uint32_t> m_slots;  // item index + 1, 0 = free; open addressing, power-of-two size
};

void IncrementCount(CTextCountMap& map, std::string_view text);

struct CCountEntry {
    std::string_view text;  // held by the ranked array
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
    void Add(std::string_view text, int count) { m_entries.push_back({m_store.Add(text), count}); }
    // The same for a text that outlives the array: viewed, not copied.
    void AddLasting(std::string_view text, int count) { m_entries.push_back({text, count}); }

private:
    CTextStore m_store;
    std::vector<CCountEntry> m_entries;
};

int CompareCountsDescending(const CCountEntry& a, const CCountEntry& b);

// Appends a two-column table of the first `limit` entries, then "\n<br><br>\n".
void WriteRankedTable(std::string& report, std::string_view title, unsigned int limit,
                      const CRankedCountArray& entries);
void WriteRankedTable(CReportText& report, std::string_view title, unsigned int limit,
                      const CRankedCountArray& entries);
// No fewer bytes than WriteRankedTable writes for those entries under a short title: room to size a
// report text once.
size_t RankedTableBytes(unsigned int limit, const CRankedCountArray& entries);

}  // namespace kpv
