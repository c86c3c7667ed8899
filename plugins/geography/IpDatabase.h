// The IP-to-country database "ip2cntry.dat": address ranges with a country index each, a table of
// two-letter country codes and, per first octet, the index of the first range that starts in it.
// The file is outside input: every size and offset is checked, in 64 bits, before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kpv {

enum : int {
    IPDB_OK = 0,
    IPDB_NOT_FOUND = -1,
    IPDB_CORRUPT = -2,
    IPDB_CANNOT_OPEN = -3,
    IPDB_NOT_LOADED = -4,
};

constexpr char kIpDatabaseMagic[4] = {'i', 'p', '2', 'c'};
constexpr unsigned kIpRecordSize = 10;
constexpr unsigned kIpMaxCodes = 257;

class CIpDatabase {
public:
    struct Range {
        uint32_t first;
        uint32_t last;  // inclusive
        uint16_t country;
    };

    // 0 when loaded (also when it already was: nothing is read then), -3 when the file cannot be
    // opened, -2 when the magic is wrong or the file is corrupt; nothing stays loaded after a failure.
    int Load(const std::string& path);
    void Free();
    bool IsLoaded() const { return m_loaded; }

    // Country index of the range holding the dotted address, -1 when the text is no dotted address
    // or no range holds it, -4 when nothing is loaded.
    int Lookup(std::string_view address) const;
    // The two-letter code of a country index; "--" when nothing is loaded or the index is outside the
    // code table.
    std::string GetCountryCode(int index) const;

    // How many times the file was read (tests check that a second load reads nothing).
    unsigned GetReadCount() const { return m_reads; }
    size_t GetRangeCount() const { return m_ranges.size(); }

    // The dotted-text parse alone: the 32-bit number of a.b.c.d, numbers above 255 running into the
    // neighbouring octet and empty numbers counting as 0. FALSE for anything but three dots and digits,
    // and for an empty text or one that starts with ".".
    static bool ParseAddress(std::string_view text, uint32_t& address);

private:
    int Parse(std::string_view bytes);

    bool m_loaded = false;
    unsigned m_reads = 0;
    std::vector<Range> m_ranges;
    std::vector<std::string> m_codes;  // at most 257 two-byte codes
    unsigned m_low = 0, m_high = 0;
    std::vector<int32_t> m_start;  // high - low + 1 values
};

// The module's database, as the geography report uses it.
int LoadIpDatabase(const std::string& path);
void FreeIpDatabase();
int LookupCountry(std::string_view address);
std::string GetCountryCode(int index);

}  // namespace kpv
