#pragma once
// ASCII letter case, the same in every locale: only A-Z and a-z have a case; every other byte is
// its own and compares as it is.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

inline std::string AsciiLower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

inline bool HasAsciiUpper(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Bytes equal up to ASCII letter case, from the start.
inline size_t CommonPrefixNoCase(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t m = 0;
    while (m < n && AsciiLower(a[m]) == AsciiLower(b[m])) ++m;
    return m;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CommonPrefixNoCase(a, b) == a.size();
}

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && CommonPrefixNoCase(text, prefix) == prefix.size();
}

// <0, 0 or >0 as a's lower-case bytes (unsigned) sort before, with or after b's.
inline int CompareNoCase(std::string_view a, std::string_view b) {
    const size_t m = CommonPrefixNoCase(a, b);
    if (m < a.size() && m < b.size())
        return static_cast<unsigned char>(AsciiLower(a[m])) - static_cast<unsigned char>(AsciiLower(b[m]));
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The first 16 bytes of a text, ASCII letters folded, as two big-endian numbers padded with zeros:
// comparing them orders texts as their folded first 16 bytes do.
struct CFoldedPrefix {
    uint64_t high = 0, low = 0;
    bool operator==(const CFoldedPrefix&) const = default;
    bool operator<(const CFoldedPrefix& o) const { return high != o.high ? high < o.high : low < o.low; }
};

inline CFoldedPrefix FoldedPrefix(std::string_view text) {
    uint64_t word[2] = {0, 0};
    for (size_t i = 0; i < 16 && i < text.size(); ++i)
        word[i / 8] |= uint64_t{static_cast<unsigned char>(AsciiLower(text[i]))} << (56 - 8 * (i % 8));
    return {word[0], word[1]};
}

// The numbers 0..n-1 ordered by prefixOf(i) (a CFoldedPrefix), and where two tie by tieLess(i, j):
// most pairs are told apart by two numbers without touching their texts.
template <typename PrefixOf, typename TieLess>
std::vector<uint32_t> SortByFoldedPrefix(uint32_t n, PrefixOf&& prefixOf, TieLess&& tieLess) {
    struct Key {
        CFoldedPrefix prefix;
        uint32_t item;
    };
    std::vector<Key> keys(n);
    for (uint32_t i = 0; i < n; ++i) keys[i] = Key{prefixOf(i), i};
    std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
        if (!(x.prefix == y.prefix)) return x.prefix < y.prefix;
        return tieLess(x.item, y.item);
    });
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = keys[i].item;
    return order;
}
