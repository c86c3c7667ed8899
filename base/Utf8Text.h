#pragma once
// The one reading of visitors' bytes as text, for pages, mail and charts alike: a well-formed UTF-8
// sequence (no overlong form, no surrogate, nothing above U+10FFFF) is that character; any other byte
// is the Windows-1252 character it spells (agents and referrers come in any encoding, and the
// program's templates and older pages are Western text). Written out, the text is always UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace kpv {

// The length of the well-formed UTF-8 sequence that starts at text[i] (a byte of 0x80 or more): 2 to 4,
// or 0 when it starts none (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, a cut sequence).
size_t Utf8SequenceLength(std::string_view text, size_t i);
// The Windows-1252 character of byte `b` (0x80 or more) in UTF-8; the five bytes that code page
// leaves unassigned stand for the control characters of their own number.
std::string_view Windows1252AsUtf8(unsigned char b);

// Appends `text` read by the rule to `out`, any text that takes `+= std::string_view`, run by run.
template <class Text>
void WriteAsUtf8(Text& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
        } else if (const size_t n = Utf8SequenceLength(text, i)) {
            i += n;
        } else {
            out += text.substr(start, i - start);
            out += Windows1252AsUtf8(c);
            start = ++i;
        }
    }
    out += text.substr(start);
}

// `text` read by the rule, as UTF-8.
std::string ToUtf8(std::string_view text);

}  // namespace kpv
