#pragma once
// ASCII letter case, the same in every locale: only A-Z and a-z have a case; every other byte is
// its own and compares as it is.
#include <algorithm>
#include <string>
#include <string_view>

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
