// Counter list of the report plug-ins: ordered "key=value" entries, keys matched without regard to
// letter case, values written as ten-digit counters.
#pragma once

#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "TextNumbering.h"

namespace kpv {

class CKeyValueArray {
public:
    CKeyValueArray() : m_index(CEntryKeys(m_entries)) {}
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
    // Returns the index of the entry written.
    int AddToValue(std::string_view key, int delta);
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
    // The entry text; valid until the list is next changed.
    std::string_view GetAt(int index) const { return TextOf(m_entries[static_cast<size_t>(index)]); }
    std::string_view GetKeyAt(int index) const;
    std::string_view GetValueAt(int index) const;
    void RemoveAll();

private:
    // Entry texts live in large blocks: a counter list of a million entries takes a few dozen
    // allocations, not a million, and growing never copies texts. A rewrite of the same length
    // stays in place; another length takes new space (the old bytes go at the next sort).
    struct Entry {
        const char* text = nullptr;  // key "=" value
        uint32_t length = 0;
        uint32_t keyLen = 0;  // position of the last "="
        uint64_t hash = 0;    // of the key: HashTextNoCase
    };
    static std::string_view TextOf(const Entry& e) { return std::string_view(e.text, e.length); }
    static std::string_view KeyOf(const Entry& e) { return std::string_view(e.text, e.keyLen); }
    // The index's texts: the entries' keys where they lie, caseless, numbered as the entries. A key
    // equal to an earlier entry's (a value holding "=" moved its end) is not found.
    class CEntryKeys : public CCaselessText {
    public:
        explicit CEntryKeys(std::vector<Entry>& entries) : m_entries(&entries) {}
        std::string_view Text(uint32_t id) const { return KeyOf((*m_entries)[id]); }
        uint64_t HashOf(uint32_t id, uint32_t) const { return (*m_entries)[id].hash; }
        // The entry just appended for a new key.
        uint32_t Add(std::string_view, uint64_t h) {
            assert(m_entries->back().hash == h);
            (void)h;
            return static_cast<uint32_t>(m_entries->size() - 1);
        }
        size_t Size() const { return m_entries->size(); }
        void clear() {}

    private:
        std::vector<Entry>* m_entries;
    };
    using CKeyIndex = TTextInterner<true, CEntryKeys>;

    friend class CKeyCounter;
    char* Allocate(size_t length);
    // The entry's text becomes key "=" value; `hash` is the key's.
    void Write(Entry& e, std::string_view key, std::string_view value, uint64_t hash);
    // A new last entry key "=" value.
    void Append(std::string_view key, std::string_view value, uint64_t hash);
    void RebuildIndex();

    std::vector<std::unique_ptr<char[]>> m_blocks;
    size_t m_blockUsed = 0, m_blockSize = 0;
    std::vector<Entry> m_entries;
    CKeyIndex m_index;  // over m_entries
};

// Counts one per text as AddToValue(key, 1) for every text in turn would, with the same entries,
// order, spellings and sums, at one hash look-up per text: a list fed a million hits one by one parses
// and rewrites its counter a million times. Keys equal but for letter case are summed and written once,
// under the spelling of the last text, as the list itself would leave it.
class CKeyCounter {
public:
    using Transform = std::function<std::string(std::string_view)>;
    // `transform`, when set, makes the key of a text (called once per distinct text). `expected`:
    // distinct texts to size the index for.
    explicit CKeyCounter(Transform transform = nullptr, size_t expected = 0)
        : m_transform(std::move(transform)), m_texts(expected) {}
    void Add(std::string_view text) { Add(text, HashText(text)); }
    // Adds textAt(i) for i < n, the index places of later texts loaded while earlier ones count.
    template <class TextAt>
    void AddEach(size_t n, const TextAt& textAt) {
        uint64_t hashes[kFetchRing];
        FetchAhead(
            n,
            [&](size_t i) {
                hashes[i % kFetchRing] = HashText(textAt(i));
                m_texts.FetchSlot(hashes[i % kFetchRing]);
            },
            [](size_t) {}, [](size_t) {}, [&](size_t i) { Add(textAt(i), hashes[i % kFetchRing]); });
    }
    void AddTo(CKeyValueArray& list) const;
    // As AddTo followed by the list's caseless ascending sort of whole entries.
    void AddSortedTo(CKeyValueArray& list) const;

private:
    void Add(std::string_view text, uint64_t hash) {
        uint32_t caseless = 0;
        bool isNew = false;
        uint32_t exact = m_texts.Add(text, hash, caseless, isNew);
        if (m_transform) {
            if (isNew) NewTransformed(text);
            caseless = m_groupOf[exact];
            exact = m_keyOf[exact];
        } else if (caseless == m_counts.size()) {
            m_counts.push_back(0);
            m_last.push_back(0);
        }
        ++m_counts[caseless];
        m_last[caseless] = exact;
    }
    void NewTransformed(std::string_view text);
    // Into an empty list: every key's counter, in `order` (key numbers) or else in key order.
    void WriteInto(CKeyValueArray& list, const std::vector<uint32_t>* order) const;
    const CTextNumbering& Keys() const { return m_transform ? m_keys : m_texts; }
    std::string_view KeyOfGroup(size_t group) const { return Keys().Text(m_last[group]); }

    Transform m_transform;
    CTextNumbering m_texts;
    CTextNumbering m_keys;                     // with a transform: the distinct keys
    std::vector<uint32_t> m_groupOf, m_keyOf;  // with a transform: per distinct text
    std::vector<uint32_t> m_counts, m_last;    // per caseless key: sum, key number of the last text
};

}  // namespace kpv
