/*
 * Brings folder settings into one form, makes names for renamed logs and recognises both. The
 * checks mirror the makers: IsRemoteFolder compares a text with what RemoteFolder makes of it, and
 * IsFetchName consumes the pieces FetchName prints, in the same order. IsFetchPath splits at the
 * last slash and applies both.
 */
#include "RemoteLogs.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

#include "LowerHex.h"

std::string RemoteFolder(const std::string& folder) {
    // Empty and "." segments name no folder of their own; ".." takes away the segment before it, as
    // the path reads (at the root it stays there).
    std::vector<std::string_view> segments;
    for (size_t at = 0; at <= folder.size();) {
        // Without a further slash the segment runs to the end, and slash + 1 then passes size()
        // and ends the loop.
        const size_t slash = std::min(folder.find('/', at), folder.size());
        const std::string_view segment = std::string_view(folder).substr(at, slash - at);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        at = slash + 1;
    }
    std::string path = "/";
    for (const std::string_view segment : segments) path.append(segment).push_back('/');
    return path;
}

std::string FetchName() {
    char stamp[32];
    time_t now = time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
    std::random_device random;
    char tail[32];
    // The mask and %04x give exactly four lower-case digits, 0x2A becoming "002a", as IsFetchName
    // demands.
    snprintf(tail, sizeof tail, "-%d-%04x", static_cast<int>(getpid()),
             static_cast<unsigned>(random() & 0xFFFF));
    return std::string(kHitLogName) + "." + stamp + tail;
}

namespace {
// Skips a run of at least min and at most max characters that pass the test; false when there is none.
template <typename Test>
bool Skip(std::string_view& text, size_t min, size_t max, Test test) {
    size_t n = 0;
    while (n < text.size() && n < max && test(text[n])) ++n;
    // On failure the text is left untouched; characters beyond max stay in it, so a 15th time
    // digit fails at the "-" that must follow.
    if (n < min) return false;
    text.remove_prefix(n);
    return true;
}
bool Take(std::string_view& text, std::string_view word) {
    if (text.substr(0, word.size()) != word) return false;
    text.remove_prefix(word.size());
    return true;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

bool IsFetchName(std::string_view name) {
    return Take(name, kHitLogName) && Take(name, ".") && Skip(name, 14, 14, IsDigit) && Take(name, "-") &&
           Skip(name, 1, 10, IsDigit) && Take(name, "-") && Skip(name, 4, 4, [](char c) { return IsLowerHex(c); }) && name.empty();
}

bool IsFetchPath(std::string_view path) {
    const size_t slash = path.rfind('/');
    // The explicit length 3 keeps the NUL in the set of refused characters, and the folder part
    // keeps its slash because RemoteFolder's form ends with one.
    return slash != std::string_view::npos && IsFetchName(path.substr(slash + 1)) &&
           path.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
           IsRemoteFolder(path.substr(0, slash + 1));
}

bool IsRemoteFolder(std::string_view folder) {
    const std::string text(folder);
    return RemoteFolder(text) == text;
}
