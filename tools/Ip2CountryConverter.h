// Builds the IP-to-country database "ip2cntry.dat" from the text form "FIRST,LAST,CC" (one IPv4 range
// per line, addresses as decimal numbers, "#" comments), as Debian's tor-geoipdb ships it.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace ip2cntry {

struct TextRange {
    uint32_t first;
    uint32_t last;
    std::string code;
};

struct ConvertStats {
    size_t linesRead = 0;
    size_t rangesKept = 0;
    size_t recordsWritten = 0;  // after merging neighbours and splitting at first-octet borders
    size_t codes = 0;
    std::map<std::string, size_t> dropped;  // code -> ranges left out
};

// The code the report knows a source code by: a few codes are spelt the older way ("TL" -> "TP",
// "UK" -> "GB", Serbia and Montenegro -> "YU"); "" when the report has no name for it.
std::string MapCountryCode(const std::string& code);

// Reads the text form. FALSE with a message naming the line for a malformed line.
bool ReadTextRanges(std::istream& in, std::vector<TextRange>& ranges, size_t& lines, std::string& error);

// The file's bytes. Ranges with unknown codes are dropped, touching ranges of one country merged, and
// ranges split where the first octet changes, so the per-octet start table finds every range. FALSE
// when ranges overlap.
bool BuildDatabase(std::vector<TextRange> ranges, std::string& bytes, ConvertStats& stats,
                   std::string& error);

}  // namespace ip2cntry
