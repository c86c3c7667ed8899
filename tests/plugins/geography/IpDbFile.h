/*
 * Builds the bytes of a country database in memory and writes them to a path. Bytes lays out the
 * magic, the index offset, the records and then the index block with count, record size, codes,
 * octet range and start table. Fields left at their defaults are derived from the records, which
 * must therefore be in ascending order; an override changes the written value, not the data around
 * it.
 */
#pragma once
// Hand-made ip2cntry.dat files for tests, written field by field so that any field can be falsified.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct IpDbFile {
    struct Rec {
        uint32_t first, last;
        uint16_t country;
    };
    std::vector<Rec> records;
    std::string codes;           // two bytes per code
    int low = -1, high = -1;     // -1: from the records
    std::vector<int32_t> start;  // empty: from the records
    // Falsifications.
    std::string magic = "ip2c";
    // Held in 64 bits so that 0xFFFFFFFF can be written while -1 still means no override.
    int64_t countOverride = -1;  // N written in place of the record count
    int recordSize = 10;
    int codeCountOverride = -1;
    int64_t indexOffsetOverride = -1;
    size_t truncateTo = SIZE_MAX;

    static uint32_t Ip(int a, int b, int c, int d) {
        return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | uint32_t(d);
    }
    static void Put32(std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
    }

    std::string Bytes() const {
        std::string s = magic.substr(0, 4);
        const uint32_t t = uint32_t(8 + records.size() * 10);
        Put32(s, indexOffsetOverride >= 0 ? uint32_t(indexOffsetOverride) : t);
        for (const Rec& r : records) {
            Put32(s, r.first);
            Put32(s, r.last);
            s.push_back(char(r.country & 0xFF));
            s.push_back(char(r.country >> 8));
        }
        Put32(s, countOverride >= 0 ? uint32_t(countOverride) : uint32_t(records.size()));
        s.append(8, '\x55');
        s.push_back(char(recordSize));
        const int c = codeCountOverride >= 0 ? codeCountOverride : int(codes.size() / 2);
        s.push_back(char(c & 0xFF));
        s.push_back(char(c >> 8));
        s += codes;
        int lo = low, hi = high;
        if (lo < 0) lo = records.empty() ? 0 : int(records.front().first >> 24);
        if (hi < 0) hi = records.empty() ? 0 : int(records.back().first >> 24);
        s.push_back(char(lo));
        s.push_back(char(hi));
        std::vector<int32_t> st = start;
        if (st.empty()) {
            // A high below low still gets one slot; the negative difference would otherwise turn
            // into a huge size.
            st.assign(size_t(hi >= lo ? hi - lo + 1 : 1), -1);
            // Runs backwards so that the lowest record of an octet is written last and stays: for
            // 10.x, record 1 is replaced by record 0.
            for (size_t i = records.size(); i-- > 0;) {
                const int k = int(records[i].first >> 24);
                if (k >= lo && k <= hi) st[size_t(k - lo)] = int32_t(i);
            }
        }
        for (int32_t v : st) Put32(s, uint32_t(v));
        if (truncateTo < s.size()) s.resize(truncateTo);
        return s;
    }
    void Write(const std::string& path) const {
        const std::string b = Bytes();
        std::ofstream(path, std::ios::binary).write(b.data(), std::streamsize(b.size()));
    }
};
