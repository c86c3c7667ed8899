#include "HtmlEscape.h"

namespace kpv {

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    WriteHtmlEscaped(out, text);
}

size_t HtmlEscapedSize(std::string_view text) {
    size_t bytes = text.size();
    for (const char c : text) {
        const std::string_view ref = HtmlReference(c);
        if (!ref.empty()) bytes += ref.size() - 1;
    }
    return bytes;
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    WriteHtmlEscaped(out, text);
    return out;
}

}  // namespace kpv
