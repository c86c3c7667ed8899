#pragma once
// The one reader of unsigned decimal numbers in protocol replies, listings and stored records.
#include <cstdint>
#include <string_view>

// True when digits is one or more ASCII digits whose value fits in 64 bits; the value in value.
inline bool ParseDecimal(std::string_view digits, uint64_t& value) {
    if (digits.empty()) return false;
    uint64_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
    }
    value = n;
    return true;
}
