/*
 * Turns text lines of IPv4 ranges into the bytes of a binary lookup file. ReadTextRanges parses
 * the lines into TextRange values; BuildDatabase passes their codes through MapCountryCode, then
 * sorts, merges and splits them and lays out a header, 10-byte records, and a trailer with the
 * code list and a start index per first octet. The overlap check, the merging and the start index
 * all rely on the sort by first address. Bad input comes back as false plus a message.
 */
#include "Ip2CountryConverter.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_set>

#include "CountryNames.h"

namespace ip2cntry {

namespace {

// Least significant byte first, whatever the host's byte order: 0x01020304 goes out as 04 03 02
// 01.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}
void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// The whole text must be a decimal number that fits 32 bits: "12 " leaves a character unread and
// 4294967296 is out of range, so both fail.
bool ParseNumber(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && p == text.data() + text.size();
}

}  // namespace

std::string MapCountryCode(const std::string& code) {
    static const std::unordered_set<std::string> known = [] {
        std::unordered_set<std::string> s;
        // Leaving out "--" makes a source range with that code count as unknown, so it is dropped.
        for (size_t i = 0; i < kpv::g_CountryNameCount; ++i)
            if (std::string_view(kpv::g_CountryNames[i].code) != "--") s.insert(kpv::g_CountryNames[i].code);
        return s;
    }();
    std::string mapped = code;
    if (code == "TL")
        mapped = "TP";
    else if (code == "UK")
        mapped = "GB";
    else if (code == "CS" || code == "RS" || code == "ME")
        mapped = "YU";
    return known.count(mapped) ? mapped : std::string();
}

bool ReadTextRanges(std::istream& in, std::vector<TextRange>& ranges, size_t& lines, std::string& error) {
    std::string line;
    lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t c1 = line.find(',');
        const size_t c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
        TextRange r{};
        // The c2 test must come first, as c1 + 1 is a usable position only when both commas exist.
        // Exactly two characters must follow the second comma, because the code list is written
        // without separators.
        if (c2 == std::string::npos || !ParseNumber(std::string_view(line).substr(0, c1), r.first) ||
            !ParseNumber(std::string_view(line).substr(c1 + 1, c2 - c1 - 1), r.last) || r.first > r.last ||
            line.size() - c2 - 1 != 2) {
            error = "line " + std::to_string(lines) + " is not FIRST,LAST,CC: " + line.substr(0, 80);
            return false;
        }
        r.code = line.substr(c2 + 1);
        ranges.push_back(std::move(r));
    }
    return true;
}

bool BuildDatabase(std::vector<TextRange> ranges, std::string& bytes, ConvertStats& stats,
                   std::string& error) {
    std::vector<TextRange> kept;
    kept.reserve(ranges.size());
    for (TextRange& r : ranges) {
        std::string code = MapCountryCode(r.code);
        if (code.empty()) {
            // Counted under the source spelling. Dropped ranges never reach the overlap check
            // below, so they may overlap others.
            ++stats.dropped[r.code];
            continue;
        }
        r.code = std::move(code);
        kept.push_back(std::move(r));
    }
    stats.rangesKept = kept.size();
    std::sort(kept.begin(), kept.end(),
              [](const TextRange& a, const TextRange& b) { return a.first < b.first; });
    for (size_t i = 1; i < kept.size(); ++i) {
        if (kept[i].first <= kept[i - 1].last) {
            error = "ranges overlap at " + std::to_string(kept[i].first);
            return false;
        }
    }
    // Touching ranges of one country become one.
    std::vector<TextRange> merged;
    for (TextRange& r : kept) {
        if (!merged.empty() && merged.back().code == r.code && uint64_t(merged.back().last) + 1 == r.first)
            merged.back().last = r.last;
        else
            merged.push_back(std::move(r));
    }
    // The reader looks for a range among those that start in the address's first octet (and the one
    // before them), so a range that crosses into the next octet is cut there.
    std::vector<TextRange> records;
    for (const TextRange& r : merged) {
        uint64_t first = r.first;
        // The counter has 64 bits so that a range ending at 4294967295 steps to 4294967296 and
        // stops; 32 bits would wrap to 0 and loop forever. Example: 16777200 to 16777300 becomes
        // 16777200-16777215 and 16777216-16777300.
        while (first <= r.last) {
            const uint64_t octetEnd = first | 0xFFFFFFull;
            const uint64_t last = std::min<uint64_t>(octetEnd, r.last);
            records.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(last), r.code});
            first = last + 1;
        }
    }
    std::set<std::string> codeSet;
    for (const TextRange& r : records) codeSet.insert(r.code);
    const std::vector<std::string> codes(codeSet.begin(), codeSet.end());
    if (codes.size() > 257) {
        error = "more than 257 country codes";
        return false;
    }
    // Offset of the trailer: 8 header bytes plus 10 per record, so 3 records give 38.
    const uint64_t t = 8 + uint64_t(records.size()) * 10;
    if (t > UINT32_MAX - 1024) {
        error = "too many ranges for one file";
        return false;
    }

    bytes.clear();
    bytes.reserve(static_cast<size_t>(t) + 64 + 2 * codes.size() + 4 * 256);
    bytes.append("ip2c", 4);
    Put32(bytes, static_cast<uint32_t>(t));
    for (const TextRange& r : records) {
        Put32(bytes, r.first);
        Put32(bytes, r.last);
        const auto index = std::lower_bound(codes.begin(), codes.end(), r.code) - codes.begin();
        Put16(bytes, static_cast<uint16_t>(index));
    }
    Put32(bytes, static_cast<uint32_t>(records.size()));
    bytes.append(8, '\0');  // reserved
    bytes.push_back(10);    // record size
    Put16(bytes, static_cast<uint16_t>(codes.size()));
    for (const std::string& c : codes) bytes.append(c);
    unsigned low = 0, high = 0;
    if (!records.empty()) {
        low = records.front().first >> 24;
        high = records.back().first >> 24;
    }
    bytes.push_back(static_cast<char>(low));
    bytes.push_back(static_cast<char>(high));
    std::vector<int32_t> start(high - low + 1, -1);
    // Walking backwards lets the lowest record index of each octet win, and -1 stays where no
    // record starts. First octets 1, 1, 3 give low 1, high 3 and the table 0, -1, 2.
    for (size_t i = records.size(); i-- > 0;) start[(records[i].first >> 24) - low] = static_cast<int32_t>(i);
    for (int32_t s : start) Put32(bytes, static_cast<uint32_t>(s));

    stats.recordsWritten = records.size();
    stats.codes = codes.size();
    return true;
}

}  // namespace ip2cntry
