// Ranked count tables: text-to-count map, (text, count) rows ranked by count, and their HTML table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ReportFrame.h"
#include "TextInterner.h"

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
    // With `lasting`, a new key views the text instead of copying it: the text must then outlive the
    // map and whatever takes its texts over.
    void Increment(std::string_view text, bool lasting = false) {
        bool added;
        const uint32_t id = m_texts.Intern(text, CTextViewIndex::Hash(text), added,
                                           [&](std::string_view t) { return lasting ? t : m_store.Add(t); });
        if (added) m_counts.push_back(0);
        ++m_counts[id];
    }
    int Lookup(std::string_view text) const;  // 0 when absent
    size_t GetCount() const { return m_counts.size(); }
    bool IsEmpty() const { return m_counts.empty(); }
    // The i-th key first counted (in the map's store, or the caller's lasting text) and its count.
    std::string_view TextAt(size_t i) const { return m_texts.Get(static_cast<uint32_t>(i)); }
    int CountAt(size_t i) const { return m_counts[i]; }
    void RemoveAll();

private:
    friend class CRankedCountArray;
    CTextStore m_store;      // the keys that are not lasting
    CTextViewIndex m_texts;  // views of the keys: a key stays where it is while the map grows
    std::vector<int> m_counts;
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
    CRankedCountArray(CRankedCountArray&&) = default;
    CRankedCountArray& operator=(CRankedCountArray&&) = default;
    CRankedCountArray(const CRankedCountArray&) = delete;  // its entries view its own texts
    CRankedCountArray& operator=(const CRankedCountArray&) = delete;

    // Largest count first (counts compared as unsigned); equal counts keep their order.
    void SortByCount();

    size_t GetSize() const { return m_entries.size(); }
    const CCountEntry& GetAt(size_t i) const { return m_entries[i]; }
    const CCountEntry& operator[](size_t i) const { return m_entries[i]; }
    void Add(std::string_view text, int count) { m_entries.push_back({m_store.Add(text), count}); }
    // The same for a text that outlives the array: viewed, not copied.
    void AddLasting(std::string_view text, int count) { m_entries.push_back({text, count}); }

private:
    CTextStore m_store;  // its own texts, and those of a map taken over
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
