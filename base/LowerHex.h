#pragma once
// Lower-case hexadecimal digits, the form of every hash and random part of a name the program writes.
#include <string_view>

constexpr bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Every character of text is one ("" included).
constexpr bool IsLowerHex(std::string_view text) {
    for (const char c : text)
        if (!IsLowerHex(c)) return false;
    return true;
}
