/*
 * Offers the escaping template WriteHtmlEscaped as plain functions that append, measure or return
 * the text.
 */
#include "HtmlEscape.h"

namespace kpv {

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    WriteHtmlEscaped(out, text);
}

size_t HtmlEscapedSize(std::string_view text) {
    // The template needs only +=, so this sink adds up lengths and stores no text.
    struct Counter {
        size_t bytes = 0;
        Counter& operator+=(std::string_view piece) {
            bytes += piece.size();
            return *this;
        }
    } counter;
    WriteHtmlEscaped(counter, text);
    return counter.bytes;
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    WriteHtmlEscaped(out, text);
    return out;
}

}  // namespace kpv
