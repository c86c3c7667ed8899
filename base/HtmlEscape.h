#pragma once
// The one rule for report text, shared by the program and the plug-ins: "&", "<", ">" and '"' become
// character references, and the text is read as Utf8Text.h says, so that pages and mail that declare
// UTF-8 are UTF-8. Every other byte is copied.
#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Utf8Text.h"

namespace kpv {

// The reference written in place of `c`, or an empty view where `c` is copied as it is.
constexpr std::string_view HtmlReference(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        default:
            return {};
    }
}

// At most the bytes written for one byte of text ("&quot;").
constexpr size_t kMaxEscapedBytesPerByte = 6;

// Bit k set where p[k], of the sixteen bytes at p, is not copied without a look: a byte of 0x80 or
// more, or one of the four special characters.
inline unsigned StopBits16(const char* p) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // '<' and '>' differ only in bit 1, '"' and '&' only in bit 2; a high byte has its top bit.
    const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(2)), _mm_set1_epi8('>'));
    const __m128i quoteAmp = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(4)), _mm_set1_epi8('&'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(v, _mm_or_si128(angle, quoteAmp))));
#else
    unsigned bits = 0;
    for (unsigned k = 0; k < 16; ++k)
        if (static_cast<unsigned char>(p[k]) >= 0x80 || !HtmlReference(p[k]).empty()) bits |= 1u << k;
    return bits;
#endif
}

// The index of the first byte from text[i] on that is not copied without a look (text.size() when
// there is none). Sixteen bytes at a time; the rest of a text of sixteen bytes or more is read as its
// last sixteen.
inline size_t NextStop(std::string_view text, size_t i) {
    const char* const p = text.data();
    const size_t n = text.size();
    for (; i + 16 <= n; i += 16)
        if (const unsigned bits = StopBits16(p + i)) return i + static_cast<size_t>(__builtin_ctz(bits));
    if (i == n) return n;
    if (n >= 16) {
        const unsigned bits = StopBits16(p + n - 16) >> (16 - (n - i));
        return bits ? i + static_cast<size_t>(__builtin_ctz(bits)) : n;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80 && HtmlReference(p[i]).empty()) ++i;
    return i;
}

// Appends `text` written by the rule to `out`, any text that takes `+= std::string_view`: copies run
// by run, not byte by byte.
template <class Text>
void WriteHtmlEscaped(Text& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; (i = NextStop(text, i)) < text.size();) {
        std::string_view written = HtmlReference(text[i]);
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            if (const size_t n = Utf8SequenceLength(text, i)) {
                i += n;
                continue;
            }
            written = Windows1252AsUtf8(static_cast<unsigned char>(text[i]));
        }
        out += text.substr(start, i - start);
        out += written;
        start = ++i;
    }
    out += text.substr(start);
}

std::string HtmlEscape(std::string_view text);
// As HtmlEscape, appending to out.
void AppendHtmlEscaped(std::string& out, std::string_view text);
// The length of HtmlEscape(text), without writing it.
size_t HtmlEscapedSize(std::string_view text);

}  // namespace kpv
