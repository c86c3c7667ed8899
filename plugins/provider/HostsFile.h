// The hosts file, read once per report: the names of its IPv4 addresses, found as the resolver's own
// file look-up finds them (the first line that gives the address, and that line's first name).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kpv {

class CHostsFile {
public:
    // Replaces the entries with those of the file; FALSE (and no entries) when it cannot be read.
    bool Load(const std::string& path);
    // FALSE when the file has an address in a short, hexadecimal or network form, which the resolver
    // reads in its own way: it must then read the file itself.
    bool IsExact() const { return m_exact; }
    // The host name of an IPv4 address (network byte order), or nullptr.
    const std::string* Find(uint32_t address) const;
    size_t GetCount() const { return m_names.size(); }

private:
    void ParseLine(std::string_view line);

    std::unordered_map<uint32_t, std::string> m_names;
    bool m_exact = true;
};

}  // namespace kpv
