#include "KeyValueArray.h"

#include <algorithm>
#include <cstring>

namespace kpv {

namespace {

inline unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

int CompareBytes(std::string_view a, std::string_view b, bool noCase) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (noCase) {
            ca = Fold(ca);
            cb = Fold(cb);
        }
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string_view ValueOf(std::string_view entry) {
    const size_t eq = entry.rfind('=');
    return eq == std::string_view::npos ? std::string_view() : entry.substr(eq + 1);
}

// "%-10.10d": at least ten digits with leading zeros, "-" before them when negative.
void AppendCounter(std::string& out, int n) {
    char digits[16];
    int len = 0;
    unsigned int u = n < 0 ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
    do {
        digits[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (n < 0) out.push_back('-');
    for (int i = len; i < 10; ++i) out.push_back('0');
    while (len > 0) out.push_back(digits[--len]);
}

int ParseLeadingInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    unsigned int v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        v = v * 10u + static_cast<unsigned int>(s[i] - '0');
    return static_cast<int>(negative ? 0u - v : v);
}

}  // namespace

uint32_t CKeyValueArray::HashKey(std::string_view key) {
    uint32_t h = 2166136261u;
    for (unsigned char c : key) {
        h ^= Fold(c);
        h *= 16777619u;
    }
    return h;
}

int CKeyValueArray::Lookup(std::string_view key, uint32_t hash) const {
    if (m_slots.empty()) return -1;
    const size_t mask = m_slots.size() - 1;
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
        const int32_t slot = m_slots[s];
        if (slot == 0) return -1;
        const Entry& e = m_entries[static_cast<size_t>(slot - 1)];
        if (e.hash == hash && EqualNoCase(KeyOf(e), key)) return slot - 1;
    }
}

void CKeyValueArray::InsertIndex(uint32_t hash, int index) {
    const size_t mask = m_slots.size() - 1;
    size_t s = hash & mask;
    while (m_slots[s] != 0) s = (s + 1) & mask;
    m_slots[s] = index + 1;
}

void CKeyValueArray::RebuildIndex() {
    size_t size = 16;
    while (size < m_entries.size() * 2) size *= 2;
    m_slots.assign(size, 0);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        // Only the first of equal keys is reachable, as with a front-to-back search.
        if (Lookup(KeyOf(e), e.hash) < 0) InsertIndex(e.hash, static_cast<int>(i));
    }
}

void CKeyValueArray::Assign(Entry& e, std::string_view key, std::string_view value) {
    e.text.assign(key);
    e.text.push_back('=');
    e.text.append(value);
    e.keyLen = static_cast<uint32_t>(e.text.rfind('='));
    e.hash = HashKey(KeyOf(e));
}

int CKeyValueArray::FindKey(std::string_view key) const {
    return Lookup(key, HashKey(key));
}

int CKeyValueArray::SetValue(std::string_view key, std::string_view value) {
    const uint32_t hash = HashKey(key);
    const int index = Lookup(key, hash);
    if (index >= 0) {
        Entry& e = m_entries[static_cast<size_t>(index)];
        const uint32_t oldHash = e.hash;
        Assign(e, key, value);
        // A value holding "=" moves the key boundary; the index must follow.
        if (e.hash != oldHash || e.keyLen != key.size()) RebuildIndex();
        return index;
    }
    m_entries.emplace_back();
    Assign(m_entries.back(), key, value);
    if (m_entries.size() * 2 > m_slots.size() || m_entries.back().keyLen != key.size())
        RebuildIndex();
    else
        InsertIndex(m_entries.back().hash, GetSize() - 1);
    return -1;
}

bool CKeyValueArray::GetIntValue(std::string_view key, int& value, int def) const {
    value = def;
    const int index = FindKey(key);
    if (index < 0) return false;
    value = ParseLeadingInt(GetValueAt(index));
    return true;
}

int CKeyValueArray::SetIntValue(std::string_view key, int n) {
    std::string text;
    AppendCounter(text, n);
    return SetValue(key, text);
}

void CKeyValueArray::AddToValue(std::string_view key, int delta) {
    const uint32_t hash = HashKey(key);
    const int index = Lookup(key, hash);
    if (index < 0) {
        SetIntValue(key, delta);
        return;
    }
    Entry& e = m_entries[static_cast<size_t>(index)];
    const int sum = static_cast<int>(static_cast<unsigned int>(ParseLeadingInt(GetValueAt(index))) +
                                     static_cast<unsigned int>(delta));
    if (KeyOf(e) != key) e.text.replace(0, e.keyLen, key);
    e.keyLen = static_cast<uint32_t>(key.size());
    e.text.resize(e.keyLen + 1);
    AppendCounter(e.text, sum);
}

bool CKeyValueArray::SplitEntry(std::string_view entry, std::string& key, std::string& value) {
    key.clear();
    value.clear();
    const size_t eq = entry.rfind('=');
    if (eq == std::string_view::npos) return false;
    key.assign(entry.substr(0, eq));
    value.assign(entry.substr(eq + 1));
    return true;
}

std::string_view CKeyValueArray::GetKeyAt(int index) const {
    return KeyOf(m_entries[static_cast<size_t>(index)]);
}

std::string_view CKeyValueArray::GetValueAt(int index) const {
    const Entry& e = m_entries[static_cast<size_t>(index)];
    return std::string_view(e.text).substr(e.keyLen + 1);
}

void CKeyValueArray::RemoveAll() {
    m_entries.clear();
    m_entries.shrink_to_fit();
    m_slots.clear();
    m_slots.shrink_to_fit();
}

int CKeyValueArray::CompareEntriesNoCase(std::string_view a, std::string_view b) {
    return CompareBytes(a, b, true);
}
int CKeyValueArray::CompareEntries(std::string_view a, std::string_view b) {
    return CompareBytes(a, b, false);
}
int CKeyValueArray::CompareValuesNoCase(std::string_view a, std::string_view b) {
    return CompareBytes(ValueOf(a), ValueOf(b), true);
}
int CKeyValueArray::CompareValues(std::string_view a, std::string_view b) {
    return CompareBytes(ValueOf(a), ValueOf(b), false);
}

void CKeyValueArray::Sort(bool ascending, bool caseSensitive, bool byValue) {
    int (*compare)(std::string_view, std::string_view);
    if (byValue)
        compare = caseSensitive ? (ascending ? &CompareValues : &CompareValuesDesc)
                                : (ascending ? &CompareValuesNoCase : &CompareValuesNoCaseDesc);
    else
        compare = caseSensitive ? (ascending ? &CompareEntries : &CompareEntriesDesc)
                                : (ascending ? &CompareEntriesNoCase : &CompareEntriesNoCaseDesc);
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [compare](const Entry& a, const Entry& b) { return compare(a.text, b.text) < 0; });
    RebuildIndex();
}

}  // namespace kpv
