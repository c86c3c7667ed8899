/*
 * Checks an IPv4-to-country database, first with small hand-made files for the edge cases, then by
 * comparing the built file with the text it came from. The hand-made tables are described in an
 * IpDbFile, written to a temporary directory and loaded into a CIpDatabase, which is then asked
 * for addresses and codes. Lookup gives a country index that GetCountryCode turns into two
 * letters, or -1 when no range holds the address and -4 when nothing is loaded. Load gives 0, -2
 * for content it rejects and -3 for a path it cannot open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "../../common/TestDirs.h"
#include "Ip2CountryConverter.h"
#include "IpDatabase.h"
#include "IpDbFile.h"

using namespace kpv;

namespace {

// Three codes; ranges in 10.x (one running on into 11.x), 12.x and 20.x; 15.x starts nothing.
IpDbFile SmallDb() {
    // With low, high and start left unset, Bytes derives them from these records: octets 10 to 20
    // and eleven start values, where 10.x gets record 0, 11.x record 2, 12.x record 3, 20.x record
    // 4 and the others -1.
    IpDbFile f;
    f.codes = "DEFRUS";
    f.records = {{IpDbFile::Ip(10, 0, 0, 0), IpDbFile::Ip(10, 0, 0, 255), 0},
                 {IpDbFile::Ip(10, 1, 0, 0), IpDbFile::Ip(11, 0, 255, 255), 1},
                 {IpDbFile::Ip(11, 5, 0, 0), IpDbFile::Ip(11, 5, 0, 9), 2},
                 {IpDbFile::Ip(12, 0, 0, 0), IpDbFile::Ip(12, 255, 255, 255), 2},
                 {IpDbFile::Ip(20, 0, 0, 1), IpDbFile::Ip(20, 0, 0, 1), 0}};
    return f;
}

// A failed load is recorded but does not end the test, because gtest's ASSERT macros cannot be
// used in a constructor. Members are destroyed in reverse order, so the database goes before the
// directory.
struct LoadedDb {
    TempDir dir;
    CIpDatabase db;
    explicit LoadedDb(const IpDbFile& f) {
        f.Write(dir / "ip2cntry.dat");
        EXPECT_EQ(db.Load(dir / "ip2cntry.dat"), 0);
    }
};

TEST(IpDatabase, NothingLoaded) {
    CIpDatabase db;
    EXPECT_EQ(db.Lookup("10.0.0.1"), -4);
    EXPECT_EQ(db.Lookup("junk"), -4);
    for (int i : {-1, 0, 1, 256}) EXPECT_EQ(db.GetCountryCode(i), "--");
    EXPECT_EQ(LookupCountry("10.0.0.1"), -4);
}

TEST(IpDatabase, AddressTexts) {
    LoadedDb t(SmallDb());
    struct Case {
        const char* text;
        int expected;
    } cases[] = {
        {"10.0.0.0", 0},         {"10.0.0.255", 0},   {"10.0.1.0", -1},  // first, last, gap after
        {"10.1.0.0", 1},         {"11.0.255.255", 1}, {"11.0.0.7", 1},   // range running into 11.x
        {"11.1.0.0", -1},        {"11.5.0.0", 2},     {"11.5.0.9", 2},   {"11.5.0.10", -1},
        {"12.200.3.4", 2},       {"20.0.0.1", 0},     {"20.0.0.2", -1},  {"20.0.0.0", -1},
        {"9.255.255.255", -1},   {"21.0.0.0", -1},    {"15.0.0.1", -1},  // below low, above high, no start
        {"1.2.3", -1},           {"1.2.3.4.5", -1},   {"1.2.3.x", -1},   {"", -1},
        {".1.2.3", -1},          {" 10.0.0.1", -1},   {"10.0.0.1 ", -1}, {"-10.0.0.1", -1},
        {"10..0.5", 0},          {"10.0.0.", 0},      // empty numbers count as 0
        {"10.0.0.256", -1},      {"10.0.0.300", -1},  // 10.0.1.0 and 10.0.1.44: the gap
        {"10.0.0.0255", 0},      {"11.4.256.0", 2},   // 11.5.0.0
        {"4294967306.0.0.0", 0},                      // 32-bit arithmetic: wraps to 10.0.0.0
    };
    for (const Case& c : cases) EXPECT_EQ(t.db.Lookup(c.text), c.expected) << '"' << c.text << '"';
}

TEST(IpDatabase, CountryCodes) {
    LoadedDb t(SmallDb());
    EXPECT_EQ(t.db.GetCountryCode(0), "DE");
    EXPECT_EQ(t.db.GetCountryCode(2), "US");  // C - 1
    EXPECT_EQ(t.db.GetCountryCode(3), "--");  // C
    EXPECT_EQ(t.db.GetCountryCode(-1), "--");
    EXPECT_EQ(t.db.GetCountryCode(999), "--");
}

TEST(IpDatabase, EmptyAndEdgeTables) {
    IpDbFile empty;
    empty.codes = "DE";
    LoadedDb e(empty);
    for (const char* a : {"0.0.0.0", "0.0.0.1", "10.0.0.1", "255.255.255.255"})
        EXPECT_EQ(e.db.Lookup(a), -1) << a;

    // Start values pointing one before the range and past the last record (N itself) stay in bounds.
    IpDbFile f = SmallDb();
    f.low = 10;
    f.high = 20;
    // One slot per first octet from low to high, 20 - 10 + 1 = 11, so slot k stands for octet 10 +
    // k.
    f.start.assign(11, -1);
    f.start[0] = 0;
    f.start[1] = 0;  // 11.x: one too early, still found from there
    f.start[2] = 5;  // 12.x: N, past the records
    f.start[10] = 4;
    LoadedDb t(f);
    EXPECT_EQ(t.db.Lookup("11.5.0.3"), 2);
    EXPECT_EQ(t.db.Lookup("12.0.0.1"), -1);  // searched from record 4 on: not found, no stray index
    EXPECT_EQ(t.db.Lookup("20.0.0.1"), 0);
}

TEST(IpDatabase, LoadsOnceUntilFreed) {
    TempDir dir;
    SmallDb().Write(dir / "db");
    CIpDatabase db;
    EXPECT_EQ(db.Load(dir / "db"), 0);
    EXPECT_EQ(db.Load(dir / "db"), 0);
    EXPECT_EQ(db.GetReadCount(), 1u);
    db.Free();
    EXPECT_EQ(db.Lookup("10.0.0.1"), -4);
    db.Free();  // nothing loaded: nothing happens
    EXPECT_EQ(db.Load(dir / "db"), 0);
    // The read count tells a real read from a repeated Load, and Free does not reset it.
    EXPECT_EQ(db.GetReadCount(), 2u);
    EXPECT_EQ(db.Lookup("10.0.0.1"), 0);
}

TEST(IpDatabase, CorruptFiles) {
    const size_t full = SmallDb().Bytes().size();
    // The index block follows the 8-byte header and five records of 10 bytes, so it starts at 58.
    // Its fixed part takes 15 bytes and the codes 6, which places the cuts below.
    const size_t index = 8 + 5 * 10;
    struct Case {
        const char* what;
        void (*change)(IpDbFile&);
        size_t truncate;
    } cases[] = {
        {"magic", [](IpDbFile& f) { f.magic = "ip2C"; }, SIZE_MAX},
        {"record size 9", [](IpDbFile& f) { f.recordSize = 9; }, SIZE_MAX},
        {"record size 0", [](IpDbFile& f) { f.recordSize = 0; }, SIZE_MAX},
        {"258 codes",
         [](IpDbFile& f) {
             // The table really holds 258 codes of two bytes, so the number of codes is the reason
             // for the rejection, not a short file.
             f.codeCountOverride = 258;
             f.codes.resize(516, 'X');
         },
         SIZE_MAX},
        {"code table past the end", [](IpDbFile& f) { f.codeCountOverride = 200; }, SIZE_MAX},
        {"high below low",
         [](IpDbFile& f) {
             f.low = 12;
             f.high = 11;
             f.start = {0};
         },
         SIZE_MAX},
        {"start value past N", [](IpDbFile& f) { f.start = {0, 1, 6, -1, -1, -1, -1, -1, -1, -1, 4}; },
         SIZE_MAX},
        {"index offset past the end", [](IpDbFile& f) { f.indexOffsetOverride = 100000; }, SIZE_MAX},
        {"index offset 0xFFFFFFFF", [](IpDbFile& f) { f.indexOffsetOverride = 0xFFFFFFFF; }, SIZE_MAX},
        {"count past the end",
         [](IpDbFile& f) {
             // Twenty records would need 200 bytes after the header, more than the whole file has.
             // The start values are all -1, so they give no reason of their own to reject it.
             f.countOverride = 20;
             f.start.assign(11, -1);
         },
         SIZE_MAX},
        // 0x1999999A * 10 is 4 in 32 bits: the check must not wrap.
        {"wrapping count", [](IpDbFile& f) { f.countOverride = 0x1999999A; }, SIZE_MAX},
        {"count 0xFFFFFFFF", [](IpDbFile& f) { f.countOverride = 0xFFFFFFFF; }, SIZE_MAX},
        {"cut in the header", [](IpDbFile&) {}, 6},
        {"cut in the magic", [](IpDbFile&) {}, 3},
        {"empty file", [](IpDbFile&) {}, 0},
        {"cut in the index block", [](IpDbFile&) {}, index + 10},
        {"cut in the code table", [](IpDbFile&) {}, index + 15 + 3},
        {"cut before low/high", [](IpDbFile&) {}, index + 15 + 6 + 1},
        {"cut in the start table", [](IpDbFile&) {}, full - 1},
    };
    for (const Case& c : cases) {
        IpDbFile f = SmallDb();
        c.change(f);
        f.truncateTo = c.truncate;
        TempDir dir;
        f.Write(dir / "db");
        CIpDatabase db;
        EXPECT_EQ(db.Load(dir / "db"), -2) << c.what;
        EXPECT_FALSE(db.IsLoaded()) << c.what;
        EXPECT_EQ(db.Lookup("10.0.0.1"), -4) << c.what;
        EXPECT_EQ(db.GetCountryCode(0), "--") << c.what;
    }
    // An index block that overlaps the records reads nonsense, which is rejected as such.
    IpDbFile f = SmallDb();
    f.indexOffsetOverride = 8;
    TempDir dir;
    f.Write(dir / "db");
    CIpDatabase db;
    EXPECT_EQ(db.Load(dir / "db"), -2);

    EXPECT_EQ(db.Load(dir / "missing"), -3);
    EXPECT_FALSE(db.IsLoaded());
}

// What is no regular file cannot be opened as the database; a FIFO without a writer must not hang.
TEST(IpDatabase, NoRegularFileCannotBeOpened) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // /dev/null can be opened and reads as empty, yet it must give -3, while an empty regular file
    // gives -2 above. The kind of file decides, not its content.
    for (const std::string& path : {dir.path(), dir / "fifo", std::string("/dev/null")}) {
        CIpDatabase db;
        EXPECT_EQ(db.Load(path), -3) << path;
        EXPECT_FALSE(db.IsLoaded()) << path;
    }
}

// The built database against a plain binary search over the text it was made from.
TEST(IpDatabase, MatchesTheSourceText) {
    std::ifstream note(GEOIP_SOURCE_NOTE);
    std::string source;
    std::getline(note, source);
    ASSERT_FALSE(source.empty()) << "the build records the tor-geoipdb text file in " GEOIP_SOURCE_NOTE;
    std::ifstream text(source);
    std::vector<ip2cntry::TextRange> ranges;
    size_t lines = 0;
    std::string error;
    ASSERT_TRUE(ip2cntry::ReadTextRanges(text, ranges, lines, error)) << error;
    // The binary search in expected needs the ranges in ascending order of their first address.
    std::sort(ranges.begin(), ranges.end(), [](auto& a, auto& b) { return a.first < b.first; });
    ASSERT_GT(ranges.size(), 100000u);

    CIpDatabase db;
    ASSERT_EQ(db.Load(VANTREL_APP_DIR "/ip2cntry.dat"), 0);
    // Finds the last range that starts at or below the address, then checks that the range reaches
    // that far. A code that maps to an empty string counts as no country.
    auto expected = [&](uint32_t a) -> std::string {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), a,
                                   [](uint32_t v, auto& r) { return v < r.first; });
        if (it == ranges.begin()) return "--";
        --it;
        if (a > it->last) return "--";
        const std::string code = ip2cntry::MapCountryCode(it->code);
        return code.empty() ? "--" : code;
    };
    auto actual = [&](uint32_t a) {
        const std::string dotted = std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
                                   std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
        const int index = db.Lookup(dotted);
        EXPECT_NE(index, -4);
        return index < 0 ? std::string("--") : db.GetCountryCode(index);
    };
    std::vector<uint32_t> probes = {0, 1, 0x00FFFFFF, 0x01000000, 0x7F000001, 0xFFFFFFFE, 0xFFFFFFFF};
    std::mt19937 rng(7);
    for (int i = 0; i < 200000; ++i) probes.push_back(static_cast<uint32_t>(rng()));
    // Boundaries of every 7th range: first, last and both neighbours.
    for (size_t i = 0; i < ranges.size(); i += 7) {
        // The neighbours are computed in 64 bits: 0 - 1 becomes a huge value and 0xFFFFFFFF + 1
        // becomes 2^32, and the check below drops both instead of letting them wrap to a valid
        // address.
        for (uint64_t a : {uint64_t(ranges[i].first) - 1, uint64_t(ranges[i].first), uint64_t(ranges[i].last),
                           uint64_t(ranges[i].last) + 1})
            if (a <= UINT32_MAX) probes.push_back(static_cast<uint32_t>(a));
    }
    // Every first-octet border, where the converter splits ranges.
    for (uint32_t k = 0; k < 256; ++k) {
        probes.push_back(k << 24);
        probes.push_back((k << 24) | 0xFFFFFF);
    }
    size_t mismatches = 0, found = 0;
    for (uint32_t a : probes) {
        const std::string e = expected(a), g = actual(a);
        found += g != "--";
        // Only the first ten differences are printed; the rest are still counted for the check
        // after the loop.
        if (e != g && ++mismatches <= 10) ADD_FAILURE() << a << ": expected " << e << ", got " << g;
    }
    EXPECT_EQ(mismatches, 0u);
    // Two sides that both answered "--" everywhere would agree, so over a quarter of the probes
    // must find a country.
    EXPECT_GT(found, probes.size() / 4);
}

}  // namespace
