#pragma once
// The one reader of unsigned decimal numbers in outside text (server replies, listings, records).
#include <cstdint>
#include <string_view>

// True when `digits` is a non-empty run of ASCII digits and nothing else whose value fits in 64 bits;
// the value then goes to `value`, which is left alone otherwise. No sign, blank or other text is taken.
inline bool ParseDecimal(std::string_view digits, uint64_t& value) {
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        const uint64_t d = static_cast<uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    value = v;
    return true;
}
