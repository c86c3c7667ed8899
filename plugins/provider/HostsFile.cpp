#include "HostsFile.h"

#include <fstream>

namespace kpv {

namespace {

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

enum class AddressText { IPv4, NotIPv4, Unsure };

// Four dotted decimal numbers up to 255 (leading zeros allowed) are an IPv4 address; any other text
// of digits and dots, or anything else that starts with a digit and ends at a character other than
// those, is none. Short forms ("10.1"), hexadecimal and "/bits" are left to the resolver.
AddressText ReadAddress(std::string_view text, uint32_t& address) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return AddressText::Unsure;
    if (text.find('/') != std::string_view::npos) return AddressText::Unsure;
    uint8_t bytes[4] = {};
    int parts = 0;
    size_t p = 0;
    for (;;) {
        if (p == text.size() || text[p] < '0' || text[p] > '9') return AddressText::NotIPv4;
        unsigned value = 0;
        for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
            value = value * 10 + static_cast<unsigned>(text[p] - '0');
            if (value > 255) return AddressText::NotIPv4;
        }
        if (parts == 4) return AddressText::NotIPv4;
        bytes[parts++] = static_cast<uint8_t>(value);
        if (p == text.size()) break;
        if (text[p++] != '.') return AddressText::NotIPv4;
    }
    if (parts < 4) return AddressText::Unsure;
    address = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
              static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return AddressText::IPv4;
}

}  // namespace

void CHostsFile::ParseLine(std::string_view line) {
    line = line.substr(0, line.find('#'));
    while (!line.empty() && IsSpace(line.back())) line.remove_suffix(1);
    size_t p = 0;
    while (p < line.size() && IsSpace(line[p])) ++p;
    const size_t addressStart = p;
    while (p < line.size() && !IsSpace(line[p])) ++p;
    if (p == line.size()) return;  // an address without a name
    const std::string_view addressText = line.substr(addressStart, p - addressStart);
    while (p < line.size() && IsSpace(line[p])) ++p;
    const size_t nameStart = p;
    while (p < line.size() && !IsSpace(line[p])) ++p;
    uint32_t address = 0;
    switch (ReadAddress(addressText, address)) {
        case AddressText::IPv4:
            m_names.try_emplace(address, line.substr(nameStart, p - nameStart));
            break;
        case AddressText::Unsure:
            m_exact = false;
            break;
        case AddressText::NotIPv4:
            break;
    }
}

bool CHostsFile::Load(const std::string& path) {
    m_names.clear();
    m_exact = true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The resolver reads a line as a C string: a NUL ends it, and the rest of that line is lost while
    // the next line is joined on.
    std::string line;
    for (std::string piece; std::getline(in, piece);) {
        const size_t nul = piece.find('\0');
        line.append(piece, 0, nul);
        if (nul != std::string::npos && !in.eof()) continue;
        ParseLine(line);
        line.clear();
    }
    return true;
}

const std::string* CHostsFile::Find(uint32_t address) const {
    const auto it = m_names.find(address);
    return it == m_names.end() ? nullptr : &it->second;
}

}  // namespace kpv
