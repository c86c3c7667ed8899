/*
 * Writes compound files through CSSFile and COleStreamFile, then has them read by independent
 * tools, olefile through ole_check.py and gsf, as well as by CSSFile itself. Most tests that build
 * a tree describe it in an Expected map, which Listing turns into the text that OlefileListing
 * must return. CSSFile works in a current storage: CreateStorage (unless told not to) and
 * EnterStorage go down a level, ExitStorage goes up, and stream names refer to the level reached.
 * The outside readers run only after the file is closed. Other input comes from gsf, a hand-built
 * version 4 image and deliberately damaged bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "AtomicFile.h"
#include "CaptureOutput.h"
#include "MD5.h"
#include "SSFile.h"
#include "TestDirs.h"

namespace {
std::string Md5(const std::string& s) {
    return CMD5::GetMD5(reinterpret_cast<const BYTE*>(s.data()), static_cast<UINT>(s.size()));
}

// A linear congruential generator on unsigned values, whose overflow wraps by definition. The same
// size and seed give the same bytes, so tests call it again to get the expected content.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return s;
}

// What a tree should hold: "d path" for storages and "f path size md5" for streams, sorted.
using Expected = std::map<std::string, std::string>;  // path -> content, or "\x01dir" for storages
// Only compared with itself, so its bytes do not matter as long as no test stream holds the same
// content; that stream would be listed as a storage.
const std::string kDir = "\x01dir";

std::string Listing(const Expected& expected) {
    std::vector<std::string> lines;
    for (const auto& [path, content] : expected)
        lines.push_back(content == kDir
                            ? "d " + path
                            : "f " + path + " " + std::to_string(content.size()) + " " + Md5(content));
    // The map is in path order, but whole lines must be sorted: for a stream a and a storage b the
    // map yields a first, while the text starts with "d b".
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out + "\n";
}

std::string OlefileListing(const std::string& file) {
    // stderr is merged in, so a Python error shows up in the failed comparison. The paths must not
    // contain a single quote.
    return Capture("/usr/bin/python3 '" VANTREL_SOURCE_DIR "/tests/utility/ole_check.py' '" + file +
                   "' 2>&1");
}

// libgsf's reader: names and sizes from "gsf list", bytes from "gsf cat".
void ExpectGsfReads(const std::string& file, const Expected& expected) {
    std::string list = Capture("gsf list '" + file + "' 2>&1");
    for (const auto& [path, content] : expected) {
        if (content == kDir) {
            // The leading space and the newline pin the whole path; without them A would also be
            // found inside A/B.
            EXPECT_NE(list.find(" " + path + "\n"), std::string::npos) << path << "\n" << list;
            continue;
        }
        EXPECT_NE(list.find(std::to_string(content.size()) + " " + path + "\n"), std::string::npos)
            << path << "\n"
            << list;
        // stderr is left out here, since an error text would count as stream bytes. Comparing
        // digests keeps a mismatch in binary data short in the log.
        EXPECT_EQ(Md5(Capture("gsf cat '" + file + "' '" + path + "'")), Md5(content)) << path;
    }
}

// Looks in the current storage of file. A failed open returns a marker text, so the caller's
// comparison reports it, and the read mode also suits files opened read-only.
std::string ReadStream(CSSFile& file, const std::string& name) {
    COleStreamFile stream;
    if (!file.OpenStream(name, stream, STGM_READ | STGM_SHARE_EXCLUSIVE)) return "<missing>";
    std::string data(size_t(stream.GetLength()), '\0');
    data.resize(stream.Read(data.data(), UINT(data.size())));
    return data;
}

// ASSERT_TRUE returns only from this helper: after a failure the calling test goes on, with the
// failure recorded.
void WriteStream(CSSFile& file, const std::string& name, const std::string& data) {
    COleStreamFile stream;
    ASSERT_TRUE(file.CreateStream(name, stream)) << name;
    ASSERT_TRUE(stream.Write(data.data(), UINT(data.size())));
}
}  // namespace

TEST(SSFile, NestedStoragesReadByOlefileAndGsf) {
    TempDir dir;
    std::string path = dir / "data.stg";
    Expected expected;
    CSSFile file;
    ASSERT_TRUE(file.CreateSSFile(path));
    EXPECT_EQ(file.GetPath("\\"), path + "\\");
    WriteStream(file, "zero", "");
    expected["zero"] = "";
    WriteStream(file, "one", "x");
    expected["one"] = "x";
    // Enough siblings of mixed name lengths for a deep directory tree.
    for (int i = 0; i < 40; ++i) {
        // Gives a0 for i = 0, h7 for i = 7 and bbbbbbb27 for i = 27. Sizes run from 0 to 39 * 37 =
        // 1443 bytes, so these streams all belong in the mini stream.
        std::string name = std::string(size_t(1 + i % 7), char('a' + i % 26)) + std::to_string(i);
        WriteStream(file, name, Pattern(size_t(i * 37), unsigned(i)));
        expected[name] = Pattern(size_t(i * 37), unsigned(i));
    }
    ASSERT_TRUE(file.CreateStorage("A"));
    expected["A"] = kDir;
    // Streams below 4096 bytes go to the mini stream and longer ones to ordinary sectors, so these
    // sizes sit on both sides of the limit. CreateStorage has entered A, hence the prefix.
    for (size_t size : {4095, 4096}) {
        WriteStream(file, "s" + std::to_string(size), Pattern(size, unsigned(size)));
        expected["A/s" + std::to_string(size)] = Pattern(size, unsigned(size));
    }
    ASSERT_TRUE(file.CreateStorage("B"));
    expected["A/B"] = kDir;
    for (size_t size : {4097, 100000}) {
        WriteStream(file, "s" + std::to_string(size), Pattern(size, unsigned(size)));
        expected["A/B/s" + std::to_string(size)] = Pattern(size, unsigned(size));
    }
    EXPECT_EQ(file.GetPath("\\"), path + "\\A\\B\\");
    EXPECT_TRUE(file.ExitStorage());
    EXPECT_TRUE(file.CreateStorage("C", false));  // made, not entered
    expected["A/C"] = kDir;
    EXPECT_EQ(file.GetPath("/"), path + "/A/");
    EXPECT_TRUE(file.ExitStorage());
    EXPECT_FALSE(file.ExitStorage());  // the root is never left
    EXPECT_EQ(file.GetCurrentStorage(), file.GetRootStorage());
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetFilename(), "");

    EXPECT_EQ(OlefileListing(path), Listing(expected));
    ExpectGsfReads(path, expected);

    // And our own reader gives the same bytes back.
    ASSERT_TRUE(file.OpenSSFile(path, STGM_READ | STGM_SHARE_EXCLUSIVE));
    // The read mode must be given, because EnterStorage asks for write access by default and that
    // is refused below a read-only file.
    ASSERT_TRUE(file.EnterStorage("a", STGM_READ | STGM_SHARE_EXCLUSIVE));  // names ignore case
    ASSERT_TRUE(file.EnterStorage("B", STGM_READ | STGM_SHARE_EXCLUSIVE));
    EXPECT_EQ(ReadStream(file, "s100000"), expected["A/B/s100000"]);
    EXPECT_EQ(ReadStream(file, "s4097"), expected["A/B/s4097"]);
}

TEST(SSFile, ReadsAndModifiesFileMadeByGsf) {
    TempDir dir;
    std::filesystem::create_directories(dir / "src/sub");
    const Expected source = {{"big", Pattern(5000, 1)}, {"small", "hello"}, {"sub/inner", Pattern(100, 2)}};
    for (const auto& [name, content] : source)
        std::ofstream(dir / ("src/" + name), std::ios::binary) << content;
    std::string path = dir / "made.ole";
    ASSERT_EQ(
        Capture("cd '" + dir.path() + "/src' && gsf createole '" + path + "' big small sub >/dev/null 2>&1"),
        "");

    CSSFile file;
    ASSERT_TRUE(file.OpenSSFile(path));
    EXPECT_EQ(ReadStream(file, "big"), source.at("big"));
    EXPECT_EQ(ReadStream(file, "small"), "hello");
    ASSERT_TRUE(file.EnterStorage("sub"));
    EXPECT_EQ(ReadStream(file, "inner"), source.at("sub/inner"));
    // Grow a small stream past the mini-stream cutoff, shrink a big one into it, drop and add elements.
    COleStreamFile stream;
    ASSERT_TRUE(file.OpenStream("inner", stream));
    // Without the seek the write would start at 0 and replace the 100 old bytes. The stream grows
    // to 100 + 6000 = 6100 bytes.
    stream.Seek(0, COleStreamFile::end);
    std::string tail = Pattern(6000, 3);
    ASSERT_TRUE(stream.Write(tail.data(), UINT(tail.size())));
    stream.Close();
    ASSERT_TRUE(file.ExitStorage());
    ASSERT_TRUE(file.OpenStream("big", stream));
    ASSERT_TRUE(stream.SetLength(10));
    stream.Close();
    EXPECT_TRUE(file.DestroyElement("small"));
    EXPECT_FALSE(file.DestroyElement("small"));
    ASSERT_TRUE(file.CreateStorage("new"));
    WriteStream(file, "s", "added");
    file.Close();

    Expected expected = {{"big", source.at("big").substr(0, 10)},
                         {"sub", kDir},
                         {"sub/inner", source.at("sub/inner") + tail},
                         {"new", kDir},
                         {"new/s", "added"}};
    EXPECT_EQ(OlefileListing(path), Listing(expected));
    ExpectGsfReads(path, expected);
}

TEST(SSFile, ModesAndStackRules) {
    TempDir dir;
    std::string path = dir / "m.stg";
    CSSFile file;
    ASSERT_TRUE(file.CreateSSFile(path));
    WriteStream(file, "keep", "1");
    ASSERT_TRUE(file.CreateStorage("S"));
    file.Close();
    std::string before;
    ASSERT_TRUE(ReadWholeFile(path, before));

    // Refusals that leave the stack and the file as they were.
    CSSFile other;
    EXPECT_FALSE(other.CreateSSFile(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE));  // exists, no STGM_CREATE
    EXPECT_FALSE(other.OpenSSFile(dir / "absent.stg"));
    // 1000 bytes are more than a 512-byte header, so the refusal has to come from the content and
    // not from the length.
    std::ofstream(dir / "plain.txt") << std::string(1000, 'x');
    EXPECT_FALSE(other.OpenSSFile(dir / "plain.txt"));
    EXPECT_FALSE(other.IsOpen());
    EXPECT_FALSE(other.CreateStorage("x"));  // nothing open
    EXPECT_EQ(other.GetCurrentStorage(), nullptr);

    ASSERT_TRUE(file.OpenSSFile(path, STGM_READ | STGM_SHARE_EXCLUSIVE));
    COleStreamFile stream;
    EXPECT_FALSE(file.CreateStream("new", stream));
    EXPECT_FALSE(file.DestroyElement("keep"));
    EXPECT_FALSE(file.EnterStorage("keep", STGM_READ | STGM_SHARE_EXCLUSIVE));  // a stream, not a storage
    EXPECT_FALSE(file.EnterStorage("S"));  // write access below read-only
    EXPECT_TRUE(file.EnterStorage("S", STGM_READ | STGM_SHARE_EXCLUSIVE));
    // Only S is in the path, so the two refused EnterStorage calls pushed nothing on the stack.
    EXPECT_EQ(file.GetPath("\\"), path + "\\S\\");
    file.Close();
    std::string after;
    ASSERT_TRUE(ReadWholeFile(path, after));
    EXPECT_EQ(before, after);

    // Names: up to 31 characters; separators and over-long names are refused.
    ASSERT_TRUE(file.OpenSSFile(path));
    // The name field of a directory entry has 64 bytes, or 32 UTF-16 units with the closing zero,
    // so 31 characters fit. Passing false keeps the root as the parent for the next names.
    EXPECT_TRUE(file.CreateStorage(std::string(31, 'n'), false));
    EXPECT_FALSE(file.CreateStorage(std::string(32, 'n'), false));
    EXPECT_FALSE(file.CreateStorage("a/b", false));
    EXPECT_FALSE(file.CreateStorage("", false));
    EXPECT_FALSE(file.CreateStorage("S", false, STGM_READWRITE | STGM_SHARE_EXCLUSIVE));  // exists
    EXPECT_TRUE(file.CreateStorage("Grüße", false));

    // Opening another file closes (and writes back) the first.
    ASSERT_TRUE(file.EnterStorage("S"));
    ASSERT_TRUE(file.CreateSSFile(dir / "second.stg"));
    EXPECT_EQ(file.GetPath("\\"), dir / "second.stg\\");
    file.Close();
    EXPECT_EQ(OlefileListing(path),
              Listing({{"keep", "1"}, {"S", kDir}, {std::string(31, 'n'), kDir}, {"Grüße", kDir}}));

    // Detach after entering storages hands out only the root; Attach installs it without opening.
    ASSERT_TRUE(file.OpenSSFile(path));
    ASSERT_TRUE(file.EnterStorage("S"));
    // The caller now owns this root. Attach and Close below do not take that over, so the one
    // Release at the end is still due.
    IStorage* root = file.Detach();
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetCurrentStorage(), nullptr);
    EXPECT_EQ(file.Attach(root), nullptr);
    // An attached root does not count as open, yet EnterStorage works on it: IsOpen does not tell
    // whether there is a root.
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetRootStorage(), root);
    ASSERT_TRUE(file.EnterStorage("S"));
    file.Close();  // not open: the attached root stays with the caller
    EXPECT_EQ(file.Detach(), root);
    root->Release();
}

TEST(SSFile, OneWriterOrManyReadersPerFile) {
    TempDir dir;
    std::string path = dir / "shared.stg";
    // These objects live in one process, so the refusals need a lock that conflicts between
    // separate opens in the same process. Plain fcntl record locks belong to the process and would
    // let the second open through.
    CSSFile writer, other, reader1, reader2;
    ASSERT_TRUE(writer.CreateSSFile(path));
    EXPECT_FALSE(other.OpenSSFile(path));  // a second writer would overwrite the first one's changes
    EXPECT_FALSE(other.OpenSSFile(path, STGM_READ | STGM_SHARE_DENY_WRITE));
    EXPECT_FALSE(other.CreateSSFile(path));
    WriteStream(writer, "s", "written");
    writer.Close();
    ASSERT_TRUE(reader1.OpenSSFile(path, STGM_READ | STGM_SHARE_DENY_WRITE));
    ASSERT_TRUE(reader2.OpenSSFile(path, STGM_READ | STGM_SHARE_DENY_WRITE));
    EXPECT_FALSE(writer.OpenSSFile(path));
    EXPECT_EQ(ReadStream(reader2, "s"), "written");
    // Exclusive sharing: refused beside another open, and keeps every other open out.
    EXPECT_FALSE(other.OpenSSFile(path, STGM_READ | STGM_SHARE_EXCLUSIVE));
    EXPECT_FALSE(other.OpenSSFile(path, STGM_READ | STGM_SHARE_DENY_READ));
    reader1.Close();
    reader2.Close();
    ASSERT_TRUE(other.OpenSSFile(path, STGM_READ | STGM_SHARE_EXCLUSIVE));
    EXPECT_FALSE(reader1.OpenSSFile(path, STGM_READ | STGM_SHARE_DENY_WRITE));
    // DENY_NONE makes no demand of its own, so this refusal comes from the exclusive holder alone.
    EXPECT_FALSE(reader1.OpenSSFile(path, STGM_READ | STGM_SHARE_DENY_NONE));
    other.Close();
    EXPECT_TRUE(writer.OpenSSFile(path));
}

// Names that differ only in case are one element in every script of the Basic Multilingual Plane, and
// the directory is ordered by that comparison (checked by olefile and ole_check.py).
TEST(SSFile, NamesCompareWithoutCaseInEveryScript) {
    TempDir dir;
    const std::string path = dir / "names.stg";
    const std::pair<std::string, std::string> pairs[] = {
        {"имя", "ИМЯ"}, {"αβγ", "ΑΒΓ"}, {"ÿ", "Ÿ"}, {"ǆ", "Ǆ"}, {"ꙁ", "Ꙁ"}, {"ｚ", "Ｚ"}, {"ა", "Ა"},
    };
    Expected expected;
    CSSFile file;
    ASSERT_TRUE(file.CreateSSFile(path));
    COleStreamFile stream;
    for (const auto& [lower, upper] : pairs) {
        WriteStream(file, lower, lower);
        // The mode lacks STGM_CREATE, so an existing element is an error. Success here would mean
        // that the two spellings count as different names.
        EXPECT_FALSE(file.CreateStream(upper, stream, STGM_READWRITE | STGM_SHARE_EXCLUSIVE)) << upper;
        EXPECT_EQ(ReadStream(file, upper), lower);
        expected[lower] = lower;
    }
    // Siblings whose order differs between raw and upper-cased code units.
    for (const char* name : {"_", "a", "я", "Ё", "ω", "Б", "z", "ё1", "Я2", "_3"}) {
        WriteStream(file, name, name);
        expected[name] = name;
    }
    ASSERT_TRUE(file.CreateStorage("Ωmega"));
    WriteStream(file, "inner", "x");
    expected["Ωmega"] = kDir;
    expected["Ωmega/inner"] = "x";
    ASSERT_TRUE(file.ExitStorage());
    EXPECT_TRUE(file.EnterStorage("ωMEGA"));
    ASSERT_TRUE(file.ExitStorage());
    EXPECT_TRUE(file.DestroyElement("ИМЯ"));
    expected.erase("имя");
    file.Close();
    EXPECT_EQ(OlefileListing(path), Listing(expected));
}

namespace {
// A version 4 file (4096-byte sectors) made by hand: a small stream in the mini stream and a storage
// holding a stream of two sectors. Sectors: 0 FAT, 1 directory, 2 mini FAT, 3 mini stream, 4-5 "big".
std::string Version4File(const std::string& small, const std::string& big) {
    const size_t kSector = 4096;
    std::string f(kSector * 7, '\0');
    auto put16 = [&](size_t at, unsigned v) {
        f[at] = char(v);
        f[at + 1] = char(v >> 8);
    };
    auto put32 = [&](size_t at, DWORD v) {
        for (int i = 0; i < 4; ++i) f[at + size_t(i)] = char(v >> (8 * i));
    };
    // The header fills a whole sector's space, so sector 0 starts at 4096 and sector 4 at 4096 * 5
    // = 20480.
    auto sector = [&](size_t id) { return kSector * (id + 1); };
    const DWORD end = 0xFFFFFFFE, free = 0xFFFFFFFF, none = 0xFFFFFFFF;
    f.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    put16(0x18, 0x3E);
    put16(0x1A, 4);
    put16(0x1C, 0xFFFE);
    put16(0x1E, 12);
    put16(0x20, 6);
    put32(0x28, 1);  // directory sectors
    put32(0x2C, 1);  // FAT sectors
    put32(0x30, 1);
    put32(0x38, 4096);
    put32(0x3C, 2);
    put32(0x40, 1);
    put32(0x44, end);
    put32(0x4C, 0);
    // Slot 0 of the header's 109 FAT sector slots names sector 0. The others must be marked free,
    // because zero would name sector 0 again.
    for (size_t i = 1; i < 109; ++i) put32(0x4C + 4 * i, free);
    // Entry n names the sector that follows n: 4 leads to 5 and 5 ends, which is the chain of big.
    // Entry 0 marks the FAT's own sector, and 1 to 3 are chains of one.
    const DWORD fat[] = {0xFFFFFFFD, end, end, end, 5, end};
    for (size_t i = 0; i < kSector / 4; ++i) put32(sector(0) + 4 * i, i < 6 ? fat[i] : free);
    // Rounds up: 100 bytes need (100 + 63) / 64 = 2 mini sectors. The loop then writes entry 0 =
    // 1, entry 1 = end and the rest free.
    const size_t miniSectors = (small.size() + 63) / 64;
    for (size_t i = 0; i < kSector / 4; ++i)
        put32(sector(2) + 4 * i, i + 1 < miniSectors ? DWORD(i + 1) : i + 1 == miniSectors ? end : free);
    f.replace(sector(3), small.size(), small);
    f.replace(sector(4), big.size(), big);
    // left, right and child are entry numbers: the root's child 2 is small, whose left 1 is Sub,
    // whose child 3 is big. start is a sector number for the root and big, but a mini sector
    // number for small.
    struct Dir {
        const char16_t* name;
        BYTE type, colour;
        DWORD left, right, child, start;
        std::uint64_t size;
    };
    // Ordered by length first: "Sub" < "small"; "small" is the black root of the top level.
    const Dir entries[] = {
        {u"Root Entry", 5, 1, none, none, 2, 3, miniSectors * 64},
        {u"Sub", 1, 0, none, none, 3, 0, 0},
        {u"small", 2, 1, 1, none, none, 0, small.size()},
        {u"big", 2, 1, none, none, none, 4, big.size()},
    };
    // The sector has 4096 / 128 = 32 slots, of which four are used. Links are set to none before
    // unused slots are skipped, because a zero link would point at entry 0, the root.
    for (size_t i = 0; i < kSector / 128; ++i) {
        const size_t d = sector(1) + 128 * i;
        put32(d + 0x44, none);
        put32(d + 0x48, none);
        put32(d + 0x4C, none);
        if (i >= std::size(entries)) continue;
        const Dir& e = entries[i];
        size_t n = 0;
        for (; e.name[n]; ++n) put16(d + 2 * n, e.name[n]);
        // Counted in bytes with the closing zero, which the zero-filled string already holds:
        // small gives 2 * (5 + 1) = 12.
        put16(d + 0x40, unsigned(2 * (n + 1)));
        f[d + 0x42] = char(e.type);
        f[d + 0x43] = char(e.colour);
        put32(d + 0x44, e.left);
        put32(d + 0x48, e.right);
        put32(d + 0x4C, e.child);
        put32(d + 0x74, e.start);
        put32(d + 0x78, DWORD(e.size));
        put32(d + 0x7C, DWORD(e.size >> 32));
    }
    return f;
}
}  // namespace

TEST(SSFile, ReadsVersion4Files) {
    TempDir dir;
    const std::string path = dir / "v4.stg";
    const std::string small = Pattern(100, 11), big = Pattern(5000, 12);
    ASSERT_TRUE(WriteFileAtomic(path, Version4File(small, big)));
    // The fixture itself, as olefile reads it.
    EXPECT_EQ(Capture("/usr/bin/python3 -c 'import olefile, sys; o = olefile.OleFileIO(sys.argv[1]); "
                      "print(o.dll_version, o.sector_size, sorted(\"/\".join(e) for e in o.listdir()))' '" +
                      path + "' 2>&1"),
              "4 4096 ['Sub/big', 'small']\n");

    CSSFile file;
    ASSERT_TRUE(file.OpenSSFile(path));
    EXPECT_EQ(ReadStream(file, "SMALL"), small);
    ASSERT_TRUE(file.EnterStorage("sub"));
    EXPECT_EQ(ReadStream(file, "big"), big);
    WriteStream(file, "added", "new");
    file.Close();  // written back as version 3
    EXPECT_EQ(OlefileListing(path),
              Listing({{"small", small}, {"Sub", kDir}, {"Sub/big", big}, {"Sub/added", "new"}}));
}

TEST(SSFile, TransactedChangesNeedCommit) {
    TempDir dir;
    std::string path = dir / "t.stg";
    CSSFile file;
    ASSERT_TRUE(file.CreateSSFile(path));
    file.Close();
    const DWORD transacted = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;
    ASSERT_TRUE(file.OpenSSFile(path, transacted));
    WriteStream(file, "dropped", "x");
    file.Close();
    // Closed without Commit, the new stream is dropped. The lone newline is what Listing gives for
    // an empty map.
    EXPECT_EQ(OlefileListing(path), "\n");
    ASSERT_TRUE(file.OpenSSFile(path, transacted));
    WriteStream(file, "kept", "y");
    EXPECT_TRUE(file.Commit());
    file.Close();
    EXPECT_EQ(OlefileListing(path), Listing({{"kept", "y"}}));
}

TEST(SSFile, LargeFileNeedsDifatSectors) {
    // 8 MB need more FAT sectors than the header lists (109 * 128 sectors of 512 bytes).
    TempDir dir;
    std::string path = dir / "large.stg";
    // 8388608 / 512 = 16384 sectors, which take 128 FAT sectors of 128 entries, more than the 109
    // the header can list.
    const std::string big = Pattern(8 << 20, 5);
    CSSFile file;
    ASSERT_TRUE(file.CreateSSFile(path));
    ASSERT_TRUE(file.CreateStorage("D"));
    WriteStream(file, "big", big);
    file.Close();
    EXPECT_EQ(OlefileListing(path), Listing({{"D", kDir}, {"D/big", big}}));
    ASSERT_TRUE(file.OpenSSFile(path, STGM_READ | STGM_SHARE_EXCLUSIVE));
    ASSERT_TRUE(file.EnterStorage("D", STGM_READ | STGM_SHARE_EXCLUSIVE));
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary data.
    EXPECT_TRUE(ReadStream(file, "big") == big);
}

TEST(SSFile, DamagedFilesAreRefused) {
    TempDir dir;
    std::string path = dir / "ok.stg";
    {
        // Close is not called, so the bytes read after this block depend on the file being
        // complete once the object is destroyed.
        CSSFile file;
        ASSERT_TRUE(file.CreateSSFile(path));
        WriteStream(file, "small", "abc");
        WriteStream(file, "tiny", "de");
        WriteStream(file, "big", Pattern(5000, 9));
        WriteStream(file, "big2", Pattern(5000, 10));
    }
    // Directory entries: 0 root, then the names in the format's order: big, big2, tiny, small.
    std::string good;
    ASSERT_TRUE(ReadWholeFile(path, good));
    // Reads from good, not from the copy being damaged. Without the cast to BYTE a signed char of
    // 0xFF would widen to 0xFFFFFFFF and spoil the higher bytes.
    auto get32 = [&](size_t at) {
        return DWORD(BYTE(good[at])) | DWORD(BYTE(good[at + 1])) << 8 | DWORD(BYTE(good[at + 2])) << 16 |
               DWORD(BYTE(good[at + 3])) << 24;
    };
    auto put32 = [](std::string& s, size_t at, DWORD v) {
        for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
    };
    // The 512-byte header comes before sector 0. Entry n of this sector starts at dir0 + 128 * n,
    // and the cases add a field offset to that.
    const size_t dir0 = 512 + size_t(get32(0x30)) * 512;  // first directory sector
    const size_t fat0 = 512 + size_t(get32(0x4C)) * 512;  // first FAT sector
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // Two cases depend on the layout. small is entry 4, at 4 * 128 = 512 past dir0, so sharing
    // mini sectors counts on the second directory sector lying right after the first. For
    // duplicate names, the 8 bytes of tiny replace those of big2; both have four letters, so the
    // length field still fits.
    const Case cases[] = {
        {"truncated header", [](std::string& s) { s.resize(511); }},
        {"version 2", [](std::string& s) { s[0x1A] = 2; }},
        {"directory start outside the file", [&](std::string& s) { put32(s, 0x30, 0x00FFFFFF); }},
        {"FAT count beyond the file", [&](std::string& s) { put32(s, 0x2C, 0xFFFFFFF0); }},
        {"directory chain loops", [&](std::string& s) { put32(s, fat0 + 4 * get32(0x30), get32(0x30)); }},
        {"root child points at the root", [&](std::string& s) { put32(s, dir0 + 0x4C, 0); }},
        {"sibling link outside the directory", [&](std::string& s) { put32(s, dir0 + 128 + 0x44, 5000); }},
        {"stream larger than the file", [&](std::string& s) { put32(s, dir0 + 128 + 0x78, 0x7FFFFF00); }},
        {"mini FAT start outside the file", [&](std::string& s) { put32(s, 0x3C, 0x00FFFFF0); }},
        {"bad name length", [&](std::string& s) { s[dir0 + 128 + 0x40] = 66; }},
        {"streams share sectors",
         [&](std::string& s) { put32(s, dir0 + 2 * 128 + 0x74, get32(dir0 + 128 + 0x74)); }},
        {"small streams share mini sectors",
         [&](std::string& s) { put32(s, dir0 + 3 * 128 + 0x74, get32(dir0 + 4 * 128 + 0x74)); }},
        {"duplicate names",
         [&](std::string& s) { s.replace(dir0 + 2 * 128, 8, s.substr(dir0 + 3 * 128, 8)); }},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        c.damage(bad);
        std::string badPath = dir / "bad.stg";
        ASSERT_TRUE(WriteFileAtomic(badPath, bad));
        CSSFile file;
        EXPECT_FALSE(file.OpenSSFile(badPath, STGM_READ | STGM_SHARE_EXCLUSIVE)) << c.what;
    }
    CSSFile file;
    // The unchanged file has to open, or the refusals above would prove nothing about the damage.
    EXPECT_TRUE(file.OpenSSFile(path, STGM_READ | STGM_SHARE_EXCLUSIVE));
}
