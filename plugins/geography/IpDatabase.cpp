/*
 * Loads a file of IP ranges into memory and finds the country index for a dotted address. Load
 * accepts only a regular file, reads it whole and hands the bytes to Parse, which fills the code
 * table, the start table and the ranges and sets m_loaded last. Lookup takes the first octet's
 * entry in m_start to narrow the search, then halves the remaining span of m_ranges. The free
 * functions at the end share one module-wide object, which keeps its data until FreeIpDatabase is
 * called.
 */
#include "IpDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kpv {

namespace {

// Put together byte by byte, so neither the alignment of p nor the byte order of the machine
// matters: 01 02 00 00 gives 513. The casts come before the shifts to keep the top byte out of a
// signed int.
uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

CIpDatabase g_IpDatabase;

}  // namespace

int CIpDatabase::Load(const std::string& path) {
    // The path is not compared: while a database is loaded, another path has no effect until Free
    // is called.
    if (m_loaded) return IPDB_OK;
    // A folder or a device in its place is no database to open; a FIFO must not block the report.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return IPDB_CANNOT_OPEN;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return IPDB_CANNOT_OPEN;
    }
    // From here the FILE owns fd and closes it on every return. Only when fdopen fails must fd be
    // closed by hand.
    std::unique_ptr<FILE, FileCloser> file(fdopen(fd, "rb"));
    if (!file) {
        close(fd);
        return IPDB_CANNOT_OPEN;
    }
    ++m_reads;
    // The whole file in one read; its size bounds every count checked below.
    // Not zero-filled first: the read writes every byte that Parse reads.
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<char[]> bytes;
    try {
        bytes = std::make_unique_for_overwrite<char[]>(std::max<size_t>(size, 1));
    } catch (const std::bad_alloc&) {
        return IPDB_CORRUPT;
    }
    if (size != 0 && std::fread(bytes.get(), 1, size, file.get()) != size) return IPDB_CORRUPT;
    file.reset();
    const int result = Parse(std::string_view(bytes.get(), size));
    // Parse fills the members as it goes, so a failure halfway leaves some of them set; Free drops
    // these.
    if (result != IPDB_OK) Free();
    return result;
}

int CIpDatabase::Parse(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const uint64_t size = bytes.size();
    if (size < 8 || std::memcmp(data, kIpDatabaseMagic, 4) != 0) return IPDB_CORRUPT;
    const uint64_t t = Le32(data + 4);

    // At offset t stand 15 fixed bytes: the range count in bytes 0 to 3, the record size in byte
    // 12 and the code count in bytes 13 and 14; bytes 4 to 11 are not read. In 64 bits, t + 15
    // cannot wrap.
    uint64_t pos = t;
    if (pos + 15 > size) return IPDB_CORRUPT;
    const uint64_t n = Le32(data + pos);
    const unsigned r = data[pos + 12];
    const unsigned c = Le16(data + pos + 13);
    if (r != kIpRecordSize || c > kIpMaxCodes) return IPDB_CORRUPT;
    pos += 15;
    // Two bytes per code, and two more for the lowest and highest first octet: 240 codes need 482
    // bytes.
    if (pos + 2ull * c + 2 > size) return IPDB_CORRUPT;
    m_codes.clear();
    for (unsigned i = 0; i < c; ++i)
        m_codes.emplace_back(bytes.substr(static_cast<size_t>(pos + 2ull * i), 2));
    pos += 2ull * c;
    m_low = data[pos];
    m_high = data[pos + 1];
    pos += 2;
    // Tested before the subtraction, which is unsigned and would wrap. Both bounds are inclusive,
    // so 1 and 223 give 223 start values.
    if (m_high < m_low) return IPDB_CORRUPT;
    const uint64_t octets = m_high - m_low + 1;
    if (pos + 4 * octets > size) return IPDB_CORRUPT;
    m_start.assign(static_cast<size_t>(octets), -1);
    for (uint64_t i = 0; i < octets; ++i) {
        const int32_t s = static_cast<int32_t>(Le32(data + pos + 4 * i));
        // A negative start marks an octet that Lookup answers with IPDB_NOT_FOUND. A start equal
        // to n, one past the last range, is accepted, and Lookup checks mid against n before it
        // reads a range.
        if (s >= 0 && static_cast<uint64_t>(s) > n) return IPDB_CORRUPT;
        m_start[static_cast<size_t>(i)] = s;
    }
    // The records: a crafted count must not wrap the size check, so it is made in 64 bits and before
    // memory for them is taken.
    if (8 + n * r > size) return IPDB_CORRUPT;
    m_ranges.resize(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned char* rec = data + 8 + i * r;
        m_ranges[static_cast<size_t>(i)] = {Le32(rec), Le32(rec + 4), Le16(rec + 8)};
    }
    m_loaded = true;
    return IPDB_OK;
}

void CIpDatabase::Free() {
    m_loaded = false;
    // The swap gives the memory of the ranges back; clear() would keep the capacity.
    std::vector<Range>().swap(m_ranges);
    m_codes.clear();
    m_start.clear();
    m_low = m_high = 0;
}

bool CIpDatabase::ParseAddress(std::string_view text, uint32_t& address) {
    if (text.empty() || text.front() == '.') return false;
    uint32_t result = 0, number = 0;
    int dots = 0;
    for (char ch : text) {
        if (ch >= '0' && ch <= '9') {
            number = number * 10 + static_cast<uint32_t>(ch - '0');
        } else if (ch == '.') {
            if (++dots > 3) return false;
            result |= number << (32 - 8 * dots);
            number = 0;
        } else {
            return false;
        }
    }
    if (dots != 3) return false;
    address = result | number;
    return true;
}

int CIpDatabase::Lookup(std::string_view text) const {
    if (!m_loaded) return IPDB_NOT_LOADED;
    uint32_t address = 0;
    if (!ParseAddress(text, address)) return IPDB_NOT_FOUND;
    const unsigned k = address >> 24;
    if (k < m_low || k > m_high) return IPDB_NOT_FOUND;
    const int32_t s = m_start[k - m_low];
    if (s < 0) return IPDB_NOT_FOUND;

    const int64_t n = static_cast<int64_t>(m_ranges.size());
    // A range may run on from the last range that starts before octet k, so the search begins there.
    int64_t lo = k == m_low ? 0 : int64_t(s) - 1;
    int64_t hi = n;
    if (k != m_high) {
        // The next octet that has a start bounds the search from above; octets with -1 are
        // skipped. With starts 40 for octet 10, -1 for 11 and 55 for 12, octet 10 is searched from
        // 39 to 55.
        for (unsigned j = k + 1; j <= m_high; ++j) {
            if (m_start[j - m_low] >= 0) {
                hi = m_start[j - m_low];
                break;
            }
        }
    }
    int64_t prevLo = -1, prevHi = -1;
    // The pair test ends every search; the bound only guards against a table that defeats it.
    for (int round = 0; round < 256; ++round) {
        const int64_t mid = (lo + hi) / 2;
        if (mid < 0 || mid >= n) return IPDB_NOT_FOUND;
        const Range& range = m_ranges[static_cast<size_t>(mid)];
        if (address < range.first) {
            hi = mid;
        } else if (address <= range.last) {
            return range.country;
        } else {
            lo = mid;
        }
        // The bounds move to mid itself, not past it, so a miss shows as a pair that no longer
        // changes. With lo 4, hi 5 and an address above range 4, mid is 4 again and lo stays 4,
        // which ends the search.
        if (lo == prevLo && hi == prevHi) return IPDB_NOT_FOUND;
        prevLo = lo;
        prevHi = hi;
    }
    return IPDB_NOT_FOUND;
}

std::string CIpDatabase::GetCountryCode(int index) const {
    if (!m_loaded || index < 0 || static_cast<size_t>(index) >= m_codes.size()) return "--";
    return m_codes[static_cast<size_t>(index)];
}

int LoadIpDatabase(const std::string& path) {
    return g_IpDatabase.Load(path);
}
void FreeIpDatabase() {
    g_IpDatabase.Free();
}
int LookupCountry(std::string_view address) {
    return g_IpDatabase.Lookup(address);
}
std::string GetCountryCode(int index) {
    return g_IpDatabase.GetCountryCode(index);
}

}  // namespace kpv
