// Counter list of the report plug-ins: ordered "key=value" entries, keys matched without regard to
// letter case, values written as ten-digit counters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kpv {

class CKeyValueArray {
public:
    CKeyValueArray() = default;
    ~CKeyValueArray() = default;
    CKeyValueArray(const CKeyValueArray&) = delete;
    CKeyValueArray& operator=(const CKeyValueArray&) = delete;

    // Index of the entry whose key equals `key` with ASCII letter case ignored, or -1.
    int FindKey(std::string_view key) const;
    // Writes key "=" value; replaces the matching entry (returns its index) or appends (returns -1).
    int SetValue(std::string_view key, std::string_view value);
    // Sets `value` to `def`; when the key exists reads the leading decimal number of its value.
    bool GetIntValue(std::string_view key, int& value, int def) const;
    int SetIntValue(std::string_view key, int n);
    void AddToValue(std::string_view key, int delta);
    static bool SplitEntry(std::string_view entry, std::string& key, std::string& value);
    // Stable: entries that compare equal keep their current relative order.
    void Sort(bool ascending, bool caseSensitive, bool byValue);

    static int CompareEntriesNoCase(std::string_view a, std::string_view b);
    static int CompareEntries(std::string_view a, std::string_view b);
    static int CompareEntriesNoCaseDesc(std::string_view a, std::string_view b) {
        return CompareEntriesNoCase(b, a);
    }
    static int CompareEntriesDesc(std::string_view a, std::string_view b) { return CompareEntries(b, a); }
    static int CompareValuesNoCase(std::string_view a, std::string_view b);
    static int CompareValues(std::string_view a, std::string_view b);
    static int CompareValuesNoCaseDesc(std::string_view a, std::string_view b) {
        return CompareValuesNoCase(b, a);
    }
    static int CompareValuesDesc(std::string_view a, std::string_view b) { return CompareValues(b, a); }

    // The array's own operations.
    int GetSize() const { return static_cast<int>(m_entries.size()); }
    const std::string& GetAt(int index) const { return m_entries[static_cast<size_t>(index)].text; }
    std::string_view GetKeyAt(int index) const;
    std::string_view GetValueAt(int index) const;
    void RemoveAll();

private:
    struct Entry {
        std::string text;     // key "=" value
        uint32_t keyLen = 0;  // position of the last "="
        uint32_t hash = 0;    // hash of the key with letter case folded
    };

    static uint32_t HashKey(std::string_view key);
    static std::string_view KeyOf(const Entry& e) { return std::string_view(e.text).substr(0, e.keyLen); }
    int Lookup(std::string_view key, uint32_t hash) const;
    void Assign(Entry& e, std::string_view key, std::string_view value);
    void InsertIndex(uint32_t hash, int index);
    void RebuildIndex();

    std::vector<Entry> m_entries;
    // Open-addressing index over m_entries (entry index + 1, 0 = free slot); size is a power of two.
    std::vector<int32_t> m_slots;
};

}  // namespace kpv
