#pragma once
// The one escaping rule of report text, shared by the program and the plug-ins: "&", "<", ">" and
// '"' become character references; every other byte is copied.
#include <cstddef>
#include <string>
#include <string_view>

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

// Appends `text` escaped to `out`, any text that takes `+= std::string_view`: copies run by run,
// not byte by byte.
template <class Text>
void WriteHtmlEscaped(Text& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const std::string_view ref = HtmlReference(text[i]);
        if (ref.empty()) continue;
        out += text.substr(start, i - start);
        out += ref;
        start = i + 1;
    }
    out += text.substr(start);
}

std::string HtmlEscape(std::string_view text);
// As HtmlEscape, appending to out.
void AppendHtmlEscaped(std::string& out, std::string_view text);
// The length of HtmlEscape(text), without writing it.
size_t HtmlEscapedSize(std::string_view text);

}  // namespace kpv
