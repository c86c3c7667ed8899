#pragma once
// The one rule for report text, shared by the program and the plug-ins: "&", "<", ">" and '"' become
// character references, and the text is read as Utf8Text.h says, so that pages and mail that declare
// UTF-8 are UTF-8. Every other byte is copied.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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

// The number of bytes at the start of [p, p + n) that are copied as they are without a look at their
// neighbours: ASCII other than the four special characters. Sixteen at a time.
inline size_t PlainAsciiRun(const char* p, size_t n) {
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    typedef signed char Bytes __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Bytes v;
        std::memcpy(&v, p + i, 16);
        const Bytes hit = (v < 0) | (v == '&') | (v == '<') | (v == '>') | (v == '"');
        uint64_t halves[2];
        std::memcpy(halves, &hit, 16);
        if (halves[0]) return i + static_cast<size_t>(__builtin_ctzll(halves[0])) / 8;
        if (halves[1]) return i + 8 + static_cast<size_t>(__builtin_ctzll(halves[1])) / 8;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80 && HtmlReference(p[i]).empty()) ++i;
    return i;
}

// Appends `text` written by the rule to `out`, any text that takes `+= std::string_view`: copies run
// by run, not byte by byte.
template <class Text>
void WriteHtmlEscaped(Text& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; (i += PlainAsciiRun(text.data() + i, text.size() - i)) < text.size();) {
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
