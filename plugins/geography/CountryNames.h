// The country names of the geography report, by two-letter code. The converter that builds the
// address database takes its code list from here too, so the database never holds a code the report
// cannot name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kpv {

struct CountryName {
    const char* code;
    const char* name;
};

// 240 pairs, alphabetical by name, the unknown row ("--") last.
extern const CountryName g_CountryNames[];
extern const size_t g_CountryNameCount;

using CCountryNameMap = std::unordered_map<std::string, std::string>;

// Empties the map and fills it with every pair above.
void FillCountryNames(CCountryNameMap& map);

}  // namespace kpv
