#include "MailText.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>

#include "Base64.h"
#include "Utf8Text.h"

namespace MailText {

namespace {

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string WrapText(std::string_view text, unsigned width) {
    // The text is rewritten while it is scanned: a break replaces the white space around the last blank
    // by CR LF, and scanning goes on at the same index of the changed text. `left` holds the text up to
    // the index; characters a break pushes beyond the index wait in `pending` to be scanned (again); the
    // rest is still in `text`. Breaks change only the end of `left`, so the work stays linear.
    std::string left;
    left.reserve(text.size() + text.size() / 32 + 8);
    std::string pending;
    size_t pendPos = 0, ip = 0;
    size_t lastBlank = 0, count = 0;
    auto hasNext = [&] { return pendPos < pending.size() || ip < text.size(); };
    auto peek = [&]() -> int {
        if (pendPos < pending.size()) return static_cast<unsigned char>(pending[pendPos]);
        if (ip < text.size()) return static_cast<unsigned char>(text[ip]);
        return -1;
    };
    auto take = [&]() -> char { return pendPos < pending.size() ? pending[pendPos++] : text[ip++]; };

    while (hasNext()) {
        const char c = take();
        left.push_back(c);
        const size_t i = left.size() - 1;
        if (c == ' ') lastBlank = i;
        if (c == '\r' && peek() == '\n') count = 0;
        if (count <= width) {
            ++count;
            continue;
        }
        size_t lo = lastBlank;
        while (lo > 0 && IsWhite(left[lo - 1])) --lo;
        size_t hi = lastBlank;
        while (hi < left.size() && IsWhite(left[hi])) ++hi;
        if (hi == left.size()) {
            while (hasNext() && peek() >= 0 && IsWhite(static_cast<char>(peek()))) take();
        }
        left.replace(lo, hi - lo, "\r\n");
        if (left.size() > i + 1) {
            pending = left.substr(i + 1) + pending.substr(pendPos);
            pendPos = 0;
            left.resize(i + 1);
        }
        while (left.size() < i + 1 && hasNext()) left.push_back(take());
        count = 0;
    }
    return left;
}

void AppendQuotedPrintable(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    const size_t size = text.size();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    // Room for the worst case (every byte escaped, a soft break every 25 bytes), cut back at the end.
    const size_t start = out.size();
    out.resize(start + size * 3 + size / 25 + 8);
    char* const begin = out.data() + start;
    char* o = begin;
    char* lineStart = o;
    // 75 characters and the "=" of a soft break make the 76 of RFC 2045.
    auto room = [&](long len) {
        if (o - lineStart + len > 75) {
            *o++ = '=';
            *o++ = '\r';
            *o++ = '\n';
            lineStart = o;
        }
    };
    for (size_t k = 0; k < size; ++k) {
        const unsigned char c = in[k];
        if (c >= 33 && c <= 126 && c != '=') {
            room(1);
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c == '\n' || (c == '\r' && k + 1 < size && in[k + 1] == '\n')) {
            if (c == '\r') ++k;
            *o++ = '\r';
            *o++ = '\n';
            lineStart = o;
            continue;
        }
        // White space at the end of a line would be stripped in transit.
        if ((c == ' ' || c == '\t') && k + 1 < size && in[k + 1] != '\n' &&
            !(in[k + 1] == '\r' && k + 2 < size && in[k + 2] == '\n')) {
            room(1);
            *o++ = static_cast<char>(c);
            continue;
        }
        room(3);
        *o++ = '=';
        *o++ = hex[c >> 4];
        *o++ = hex[c & 15];
    }
    *o++ = '=';
    out.resize(start + static_cast<size_t>(o - begin));
}

std::string EncodeQuotedPrintable(std::string_view text) {
    std::string out;
    AppendQuotedPrintable(out, text);
    return out;
}

std::string FormatMailDate(time_t t) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tmv {};
    if (!localtime_r(&t, &tmv)) return "Thu, 01 Jan 1970 00:00:00 +0000";
    const long offsetMinutes = tmv.tm_gmtoff / 60;
    const long absOffset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld", days[tmv.tm_wday % 7],
                  tmv.tm_mday, months[tmv.tm_mon % 12], tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min,
                  tmv.tm_sec, offsetMinutes < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return buf;
}

std::string FormatLocalTimeC(const char* format, time_t t) {
    struct tm tmv {};
    if (!localtime_r(&t, &tmv)) return "";
    char buf[256];
    const size_t n = strftime_l(buf, sizeof buf, format, &tmv, CLocale());
    return std::string(buf, n);
}

namespace {

// atext of RFC 5322 3.2.3.
bool IsAtext(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Text that must travel as encoded words: 8-bit or control bytes, or what a reader would take for an
// encoded word.
bool NeedsEncoding(std::string_view text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) return true;
    }
    return text.find("=?") != std::string_view::npos;
}

// RFC 2047 B words of at most 75 characters, never splitting a character, folded between them. The
// text is read as UTF-8 by the rule of pages and charts, so a name reads alike in all three.
std::string EncodedWords(std::string_view bytes) {
    const std::string text = kpv::ToUtf8(bytes);
    constexpr std::string_view prefix = "=?UTF-8?B?";
    constexpr size_t chunk = (75 - prefix.size() - 2) / 4 * 3;
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        size_t len = std::min(chunk, text.size() - pos);
        while (len > 1 && pos + len < text.size() && (static_cast<unsigned char>(text[pos + len]) & 0xC0) == 0x80)
            --len;
        if (!out.empty()) out += "\r\n ";
        out += prefix;
        const size_t at = out.size();
        out.resize(at + CBase64::EncodedSize(len));
        CBase64::EncodeTo(out.data() + at, text.data() + pos, len);
        out += "?=";
        pos += len;
    }
    return out;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string EncodeHeaderText(std::string_view text) {
    return NeedsEncoding(text) ? EncodedWords(text) : std::string(text);
}

std::string FormatMailbox(std::string_view name, std::string_view address) {
    std::string angle = "<";  // appended, not concatenated: GCC's -O3 takes that for an overlapping copy
    angle.append(address);
    angle += '>';
    const std::string_view words = TrimBlanks(name);
    if (words.empty()) return angle;
    if (NeedsEncoding(words)) return EncodedWords(words) + " " + angle;
    bool plain = true;
    for (char c : name) plain = plain && (c == ' ' || IsAtext(static_cast<unsigned char>(c)));
    // Plain words go out as they were given, blank before "<" or not.
    if (plain) return std::string(name) + angle;
    std::string quoted = "\"";
    for (char c : words) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\" " + angle;
}

bool HasControlChars(std::string_view text) {
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return true;
    }
    return false;
}

bool IsSafeAddress(std::string_view address) {
    if (address.empty() || HasControlChars(address)) return false;
    for (char c : address)
        if (c == ' ' || c == '<' || c == '>') return false;
    return true;
}

bool IsWellFormedAddress(std::string_view address) {
    if (!IsSafeAddress(address)) return false;
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    for (char c : address)
        if (c == ',' || c == ';' || c == '(' || c == ')' || c == '"' || c == '\\' || c == '[' || c == ']')
            return false;
    return address.find('@') == at && address.size() <= 254;
}

std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

}  // namespace MailText
