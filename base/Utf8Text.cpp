/*
 * Measures well-formed UTF-8 sequences and turns bytes that belong to none into UTF-8 through a
 * table built at compile time. ToUtf8 hands its input to WriteAsUtf8, which asks
 * Utf8SequenceLength about a byte of 0x80 or more and falls back on Windows1252AsUtf8 when the
 * answer is 0. The views handed out point into the constant table, so they stay valid while the
 * program runs.
 */
#include "Utf8Text.h"

#include <array>
#include <cassert>

namespace kpv {

namespace {
// Code points of Windows-1252's 0x80 to 0x9F; from 0xA0 on a byte is its own code point.
constexpr char16_t kHighControls[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct Encoded {
    char bytes[3];
    unsigned char size;
};

constexpr std::array<Encoded, 128> MakeTable() {
    std::array<Encoded, 128> table{};
    for (unsigned b = 0x80; b < 0x100; ++b) {
        // Byte 0x80 gives 0x20AC and so the bytes E2 82 AC; byte 0xE9 is its own code point and
        // gives C3 A9. No code point here passes 0xFFFF, so three bytes are enough.
        const unsigned cp = b < 0xA0 ? kHighControls[b - 0x80] : b;
        Encoded& e = table[b - 0x80];
        if (cp < 0x800) {
            e = {{static_cast<char>(0xC0 | cp >> 6), static_cast<char>(0x80 | (cp & 0x3F)), 0}, 2};
        } else {
            e = {{static_cast<char>(0xE0 | cp >> 12), static_cast<char>(0x80 | (cp >> 6 & 0x3F)),
                  static_cast<char>(0x80 | (cp & 0x3F))},
                 3};
        }
    }
    return table;
}
constexpr std::array<Encoded, 128> kWindows1252 = MakeTable();
}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = at(0);
    size_t n;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first, so a cut sequence is refused before at(1) can read past the
    // end. i must be below text.size(), or the subtraction wraps.
    if (text.size() - i < n || at(1) < low || at(1) > high) return 0;
    for (size_t k = 2; k < n; ++k)
        if ((at(k) & 0xC0) != 0x80) return 0;
    return n;
}

std::string_view Windows1252AsUtf8(unsigned char b) {
    assert(b >= 0x80);
    const Encoded& e = kWindows1252[b - 0x80];
    return {e.bytes, e.size};
}

std::string ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    WriteAsUtf8(out, text);
    return out;
}

}  // namespace kpv
