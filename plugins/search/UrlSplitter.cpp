/*
 * Cuts a URL at its delimiters first and decodes the %xx escapes afterwards, so an escaped
 * delimiter stays plain data. CrackReferrer checks the scheme, isolates the host and the query or
 * fragment, and passes both through DecodeUrlPart. The functions keep no state; results go into
 * the caller's strings.
 */
#include "UrlSplitter.h"

namespace kpv {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsSchemeChar(char c, bool first) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string DecodeUrlPart(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie inside the text: "%2B" becomes "+" (2 * 16 + 11 = 43), while a
        // trailing "%2" is copied unchanged.
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        }
        // A NUL ends the text, as it would end a C string.
        if (c == '\0') break;
        out.push_back(c);
    }
    return out;
}

bool CrackReferrer(std::string_view url, std::string& host, std::string& extra) {
    host.clear();
    extra.clear();
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return false;
    for (size_t i = 0; i < sep; ++i)
        if (!IsSchemeChar(url[i], i == 0)) return false;

    const std::string_view rest = url.substr(sep + 3);
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    // The last "@" ends the user data: "u:p@host:80" leaves "host:80", from which the port is cut
    // below.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view name;
    // An IPv6 address keeps its brackets, and its own colons are not taken for the start of a
    // port.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        name = authority.substr(0, close + 1);
    } else {
        name = authority.substr(0, std::min(authority.find(':'), authority.size()));
    }
    if (name.empty()) return false;

    const size_t extraStart = rest.find_first_of("?#", authorityEnd);
    host = DecodeUrlPart(name);
    if (extraStart != std::string_view::npos) extra = DecodeUrlPart(rest.substr(extraStart));
    // A host such as "%00x" decodes to nothing, so this can return false with extra already
    // filled.
    return !host.empty();
}

}  // namespace kpv
