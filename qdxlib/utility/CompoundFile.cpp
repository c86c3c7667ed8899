/*
 * Reads a compound file image into a tree of Entry objects and writes such a tree back as a new
 * image. Parse runs a Reader, which loads the header, the FAT, the directory and the mini stream
 * in that order, since each step needs the tables of the one before, and then builds the tree.
 * Serialize runs a Writer, which numbers the entries, computes the sector counts and only then
 * fills the image. Both sides, like Entry::Find, rely on CompareNames for the order and equality
 * of names. Problems inside the Reader travel as ParseError and end in Parse as a false result
 * with a text.
 */
#include "CompoundFile.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace cfb {
namespace {
// The highest regular sector id; the values above it serve as marks, not as positions in the file.
constexpr DWORD kMaxRegSect = 0xFFFFFFFA;
constexpr DWORD kDifSect = 0xFFFFFFFC;
constexpr DWORD kFatSect = 0xFFFFFFFD;
constexpr DWORD kEndOfChain = 0xFFFFFFFE;
constexpr DWORD kFreeSect = 0xFFFFFFFF;
constexpr DWORD kNoStream = 0xFFFFFFFF;
// A stream shorter than this lives in the mini stream. One of exactly 4096 bytes already uses
// ordinary sectors, and Reader and Writer must agree on that boundary.
constexpr DWORD kMiniStreamCutoff = 4096;
constexpr size_t kMiniSectorSize = 64;
constexpr size_t kDirEntrySize = 128;
const BYTE kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The numbers are put together byte by byte, least significant first, so neither the byte order of
// the machine nor the alignment of p matters.
DWORD Get32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}
WORD Get16(const BYTE* p) {
    return WORD(p[0] | p[1] << 8);
}
std::uint64_t Get64(const BYTE* p) {
    return Get32(p) | std::uint64_t(Get32(p + 4)) << 32;
}
void Put32(BYTE* p, DWORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}
void Put16(BYTE* p, WORD v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
void Put64(BYTE* p, std::uint64_t v) {
    Put32(p, DWORD(v));
    Put32(p + 4, DWORD(v >> 32));
}

struct CaseMapping {
    char16_t from, to;
};
// Every character of the Basic Multilingual Plane that the name comparison maps, sorted by from.
constexpr CaseMapping kCaseTable[] = {
#include "CfbCaseTable.inc"
};

// Names compare in upper case by Unicode's simple mappings. Folding first makes the Kelvin sign, the
// Ohm sign and the like one with the letters they stand for, as other readers of the format take them.
// Surrogates are never mapped.
char16_t Upper(char16_t c) {
    // ASCII is answered without the table. Other characters need the binary search, which works
    // only while the table stays sorted by from; a character that is not listed maps to itself.
    if (c < 0x80) return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
    const CaseMapping* end = std::end(kCaseTable);
    const CaseMapping* it = std::lower_bound(std::begin(kCaseTable), end, c,
                                             [](const CaseMapping& m, char16_t v) { return m.from < v; });
    return it != end && it->from == c ? it->to : c;
}

// Thrown by Fail from any depth of the Reader and caught in Parse, so it does not leave this unit.
struct ParseError {
    std::string what;
};
[[noreturn]] void Fail(const std::string& what) {
    throw ParseError{what};
}

// Serves for one Run only, since the tables are appended to and the claimed sectors are never
// released. It keeps a reference to the image, which must outlive it.
class Reader {
public:
    explicit Reader(const std::string& image) : m_image(image) {}

    std::shared_ptr<Entry> Run() {
        ReadHeader();
        ReadFat();
        ReadDirectory();
        ReadMiniStream();
        return BuildTree();
    }

private:
    // The header takes up the room of one whole sector, so sector 0 starts at byte 512 in version
    // 3 and at byte 4096 in version 4. The id must have been checked against m_sectorCount first.
    const BYTE* Sector(DWORD id) const {
        // Sectors past a short last sector read as zeros (m_padded).
        return reinterpret_cast<const BYTE*>(m_padded.data()) + size_t(id + 1) * m_sectorSize;
    }

    void ReadHeader() {
        if (m_image.size() < 512) Fail("file is shorter than a header");
        const BYTE* h = reinterpret_cast<const BYTE*>(m_image.data());
        if (std::memcmp(h, kSignature, 8) != 0) Fail("not a compound file");
        WORD major = Get16(h + 0x1A);
        if (Get16(h + 0x1C) != 0xFFFE) Fail("bad byte order mark");
        WORD shift = Get16(h + 0x1E);
        // The shift is the power of two of the sector size: 9 gives 512 bytes for version 3, 12
        // gives 4096 bytes for version 4.
        if (!((major == 3 && shift == 9) || (major == 4 && shift == 12)))
            Fail("unsupported version or sector size");
        if (Get16(h + 0x20) != 6) Fail("unsupported mini sector size");
        if (Get32(h + 0x38) != kMiniStreamCutoff) Fail("unsupported mini stream cutoff");
        m_major = major;
        m_sectorSize = size_t(1) << shift;
        // Counts a partial last sector as a whole one. An image of 1300 bytes with 512-byte
        // sectors has a body of 788 bytes, thus 2 sectors, and the padded copy grows to 1536
        // bytes.
        size_t body = m_image.size() > m_sectorSize ? m_image.size() - m_sectorSize : 0;
        size_t sectors = (body + m_sectorSize - 1) / m_sectorSize;
        if (sectors > kMaxRegSect) Fail("file too large");
        m_sectorCount = DWORD(sectors);
        m_padded = m_image;
        m_padded.resize((size_t(m_sectorCount) + 1) * m_sectorSize, '\0');
        m_claimed.assign(m_sectorCount, false);
        m_fatCount = Get32(h + 0x2C);
        m_firstDir = Get32(h + 0x30);
        m_firstMiniFat = Get32(h + 0x3C);
        m_miniFatCount = Get32(h + 0x40);
        m_firstDifat = Get32(h + 0x44);
        m_difatCount = Get32(h + 0x48);
        // These counts come from the file and later drive loops and memory use, so they are held
        // to what the file can contain before anything relies on them.
        if (m_fatCount > m_sectorCount || m_difatCount > m_sectorCount || m_miniFatCount > m_sectorCount)
            Fail("sector counts exceed the file");
    }

    void CheckSector(DWORD id, const char* what) const {
        if (id >= m_sectorCount) Fail(std::string("sector id out of range in ") + what);
    }

    // Collects the ids of the FAT sectors, the first 109 from the header and the rest from the
    // DIFAT chain, then joins those sectors into one table indexed by sector id. With 200 FAT
    // sectors of 512 bytes, 109 come from the header and 91 from one DIFAT sector.
    void ReadFat() {
        const BYTE* h = reinterpret_cast<const BYTE*>(m_image.data());
        std::vector<DWORD> fatSectors;
        for (int i = 0; i < 109 && fatSectors.size() < m_fatCount; ++i)
            fatSectors.push_back(Get32(h + 0x4C + 4 * i));
        DWORD next = m_firstDifat;
        // The last slot of a DIFAT sector links to the next one, so a 512-byte sector lists 127
        // ids and not 128.
        const size_t perDifat = m_sectorSize / 4 - 1;
        for (DWORD n = 0; fatSectors.size() < m_fatCount; ++n) {
            if (next == kEndOfChain || next == kFreeSect || n >= m_difatCount) Fail("DIFAT chain too short");
            CheckSector(next, "DIFAT");
            Claim(m_claimed, next, "DIFAT");
            const BYTE* s = Sector(next);
            for (size_t i = 0; i < perDifat && fatSectors.size() < m_fatCount; ++i)
                fatSectors.push_back(Get32(s + 4 * i));
            next = Get32(s + 4 * perDifat);
        }
        m_fat.reserve(fatSectors.size() * m_sectorSize / 4);
        // The order of the list matters: the first FAT sector describes sector ids from 0, the
        // next one continues where it ends.
        for (DWORD id : fatSectors) {
            CheckSector(id, "FAT");
            Claim(m_claimed, id, "FAT");
            const BYTE* s = Sector(id);
            for (size_t i = 0; i < m_sectorSize / 4; ++i) m_fat.push_back(Get32(s + 4 * i));
        }
    }

    // Every sector belongs to one structure at most: a sector reached twice is a loop or a
    // cross-link, which could otherwise make a small file expand into any amount of memory.
    static void Claim(std::vector<bool>& claimed, DWORD id, const char* what) {
        if (claimed[id]) Fail(std::string("sector used twice in ") + what);
        claimed[id] = true;
    }

    // Follows a chain; with a wanted length it stops there, else at the end mark. Ids outside the file
    // or the table, and sectors already used, are errors.
    std::vector<DWORD> Chain(DWORD start, const std::vector<DWORD>& table, std::vector<bool>& claimed,
                             size_t wanted, bool toEnd, const char* what) {
        std::vector<DWORD> chain;
        DWORD id = start;
        // With toEnd the wanted length is ignored. Without it, a chain that ends early fails,
        // because the end mark is itself an id out of range, and a wanted length of 0 returns at
        // once without looking at start. Claiming each id guarantees that the loop ends.
        while (toEnd ? id != kEndOfChain : chain.size() < wanted) {
            if (id >= claimed.size() || id >= table.size()) Fail(std::string("broken chain in ") + what);
            Claim(claimed, id, what);
            chain.push_back(id);
            id = table[id];
        }
        return chain;
    }

    // No length is taken for the directory, so its chain is followed to the end mark. The sectors
    // are joined into one string, which lets DirEntry address entries by plain index; a non-empty
    // chain holds at least four of them.
    void ReadDirectory() {
        std::vector<DWORD> chain = Chain(m_firstDir, m_fat, m_claimed, 0, true, "directory");
        if (chain.empty()) Fail("no directory");
        for (DWORD id : chain) m_dir.append(reinterpret_cast<const char*>(Sector(id)), m_sectorSize);
        m_dirCount = m_dir.size() / kDirEntrySize;
        const BYTE* root = DirEntry(0);
        if (root[0x42] != kRoot) Fail("first directory entry is not the root");
    }

    // Does no range check: i must be below m_dirCount.
    const BYTE* DirEntry(size_t i) const {
        return reinterpret_cast<const BYTE*>(m_dir.data()) + i * kDirEntrySize;
    }

    std::uint64_t StreamSize(const BYTE* e) const {
        // Version 3 files may leave garbage in the high half.
        return m_major == 3 ? Get32(e + 0x78) : Get64(e + 0x78);
    }

    // The root entry's start and size describe the mini stream, the container of all small
    // streams. It must be loaded together with the mini FAT before BuildTree, whose StreamData
    // calls cut the small streams out of it.
    void ReadMiniStream() {
        const BYTE* root = DirEntry(0);
        std::uint64_t size = StreamSize(root);
        if (size > std::uint64_t(m_sectorCount) * m_sectorSize) Fail("mini stream larger than the file");
        size_t sectors = size_t((size + m_sectorSize - 1) / m_sectorSize);
        for (DWORD id : Chain(Get32(root + 0x74), m_fat, m_claimed, sectors, false, "mini stream"))
            m_miniStream.append(reinterpret_cast<const char*>(Sector(id)), m_sectorSize);
        // Drops the rest of the last sector, so that the number of mini sectors follows the
        // recorded size: 200 bytes give 4 of them, the last only partly filled.
        m_miniStream.resize(size_t(size));
        m_miniClaimed.assign((m_miniStream.size() + kMiniSectorSize - 1) / kMiniSectorSize, false);
        // Without a mini stream the mini FAT stays unread and empty, and a small stream that is
        // not empty then fails in Chain.
        if (size == 0) return;
        for (DWORD id : Chain(m_firstMiniFat, m_fat, m_claimed, m_miniFatCount, false, "mini FAT")) {
            const BYTE* s = Sector(id);
            for (size_t i = 0; i < m_sectorSize / 4; ++i) m_miniFat.push_back(Get32(s + 4 * i));
        }
    }

    // Gathers whole sectors and cuts the result to the recorded size. A stream of 100 bytes takes
    // 2 mini sectors, 128 bytes, of which the first 100 remain.
    std::string StreamData(const BYTE* e) {
        std::uint64_t size = StreamSize(e);
        DWORD start = Get32(e + 0x74);
        std::string data;
        if (size == 0) return data;
        if (size < kMiniStreamCutoff) {
            size_t count = size_t((size + kMiniSectorSize - 1) / kMiniSectorSize);
            // Chain has checked each id against m_miniClaimed, so the offset lies inside
            // m_miniStream. The last mini sector may be shorter than 64 bytes; the resize below
            // fills what is missing with zeros.
            for (DWORD id : Chain(start, m_miniFat, m_miniClaimed, count, false, "mini stream chain"))
                data.append(m_miniStream, size_t(id) * kMiniSectorSize, kMiniSectorSize);
        } else {
            // Tested before the reserve, so that a false size in the entry cannot ask for more
            // memory than the file could fill.
            if (size > std::uint64_t(m_sectorCount) * m_sectorSize) Fail("stream larger than the file");
            size_t count = size_t((size + m_sectorSize - 1) / m_sectorSize);
            data.reserve(count * m_sectorSize);
            for (DWORD id : Chain(start, m_fat, m_claimed, count, false, "stream chain"))
                data.append(reinterpret_cast<const char*>(Sector(id)), m_sectorSize);
        }
        data.resize(size_t(size));
        return data;
    }

    // Must run once per directory id: reading a stream's data claims its sectors, and a second
    // call would report them as used twice.
    std::shared_ptr<Entry> MakeEntry(size_t index) {
        const BYTE* e = DirEntry(index);
        auto entry = std::make_shared<Entry>();
        WORD nameBytes = Get16(e + 0x40);
        // The length is in bytes and includes the closing zero: a name of 4 characters has 10
        // bytes, and the loop below copies 4 units.
        if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2) Fail("bad name length");
        for (size_t i = 0; i + 1 < nameBytes / 2u; ++i) entry->name += char16_t(Get16(e + 2 * i));
        if (entry->name.empty() || entry->name.find(u'\0') != std::u16string::npos) Fail("bad element name");
        BYTE type = e[0x42];
        if (type != kStorage && type != kStream && type != kRoot) Fail("bad element type");
        entry->type = EntryType(type);
        std::memcpy(entry->clsid, e + 0x50, 16);
        entry->stateBits = Get32(e + 0x60);
        entry->created = Get64(e + 0x64);
        entry->modified = Get64(e + 0x6C);
        if (type == kStream) entry->data = StreamData(e);
        return entry;
    }

    // Turns the sibling and child links into plain lists of children. It works from its own stack
    // instead of recursion, so a long chain of links in a file cannot exhaust the call stack. The
    // children end up in the order they were visited, not sorted by name.
    std::shared_ptr<Entry> BuildTree() {
        std::vector<bool> seen(m_dirCount, false);
        seen[0] = true;
        std::shared_ptr<Entry> root = MakeEntry(0);
        // Each pending item: a directory id and the storage it belongs to.
        std::vector<std::pair<DWORD, Entry*>> pending;
        DWORD child = Get32(DirEntry(0) + 0x4C);
        // The raw parent pointers stay valid because each entry is owned by its parent's list, and
        // the root by the local pointer.
        if (child != kNoStream) pending.emplace_back(child, root.get());
        while (!pending.empty()) {
            auto [id, parent] = pending.back();
            pending.pop_back();
            if (id >= m_dirCount) Fail("directory link out of range");
            // An entry reached twice would be a loop or would have two parents; with this test
            // every id is handled once and the loop ends.
            if (seen[id]) Fail("directory links loop");
            seen[id] = true;
            const BYTE* e = DirEntry(id);
            std::shared_ptr<Entry> entry = MakeEntry(id);
            if (entry->type == kRoot) Fail("second root entry");
            entry->parent = parent;
            parent->children.push_back(entry);
            // Left and right lead to siblings in the same storage, so they keep the parent; only
            // the child link goes a level down.
            for (DWORD link : {Get32(e + 0x44), Get32(e + 0x48)})
                if (link != kNoStream) pending.emplace_back(link, parent);
            DWORD sub = Get32(e + 0x4C);
            if (sub != kNoStream) {
                if (entry->type != kStorage) Fail("stream with children");
                pending.emplace_back(sub, entry.get());
            }
        }
        // Names are unique within a storage (compared as the format orders them).
        std::vector<Entry*> storages{root.get()};
        while (!storages.empty()) {
            Entry* storage = storages.back();
            storages.pop_back();
            std::vector<const Entry*> sorted;
            for (const auto& c : storage->children) {
                sorted.push_back(c.get());
                if (!c->children.empty()) storages.push_back(c.get());
            }
            // Sorting brings equal names next to each other, so comparing neighbours is enough to
            // find duplicates.
            std::sort(sorted.begin(), sorted.end(),
                      [](const Entry* a, const Entry* b) { return CompareNames(a->name, b->name) < 0; });
            for (size_t i = 1; i < sorted.size(); ++i)
                if (CompareNames(sorted[i - 1]->name, sorted[i]->name) == 0) Fail("duplicate element name");
        }
        return root;
    }

    const std::string& m_image;
    std::string m_padded;
    WORD m_major = 3;
    size_t m_sectorSize = 512;
    DWORD m_sectorCount = 0;
    DWORD m_fatCount = 0, m_firstDir = 0, m_firstMiniFat = 0, m_miniFatCount = 0, m_firstDifat = 0,
          m_difatCount = 0;
    std::vector<DWORD> m_fat;
    std::vector<DWORD> m_miniFat;
    std::string m_dir;
    size_t m_dirCount = 0;
    std::string m_miniStream;
    std::vector<bool> m_claimed;
    std::vector<bool> m_miniClaimed;
};

// Directory ids and red-black links of one storage's children.
struct DirLinks {
    // kNoStream stands for an absent link, also in the written directory.
    DWORD left = kNoStream, right = kNoStream, child = kNoStream;
    bool red = false;
};

// Always writes version 3 with 512-byte sectors. It keeps plain pointers to the entries, so the
// tree must stay alive and unchanged during Run, and it serves for one Run only.
class Writer {
public:
    std::string Run(const Entry& root) {
        Collect(root);
        Layout();
        return Emit();
    }

private:
    static constexpr size_t kSector = 512;

    // Pre-order numbering; each storage's children are sorted in the format's name order and linked
    // as a balanced binary tree, coloured so that it is a valid red-black tree.
    void Collect(const Entry& root) {
        m_entries.push_back(&root);
        m_links.emplace_back();
        // The list grows while it is walked, hence the index instead of an iterator. The children
        // of one storage are appended together, so their ids are consecutive, which Link needs to
        // turn a sorted position into an id.
        for (size_t i = 0; i < m_entries.size(); ++i) {
            const Entry* e = m_entries[i];
            if (e->children.empty()) continue;
            std::vector<const Entry*> sorted;
            for (const auto& c : e->children) sorted.push_back(c.get());
            std::sort(sorted.begin(), sorted.end(),
                      [](const Entry* a, const Entry* b) { return CompareNames(a->name, b->name) < 0; });
            DWORD first = DWORD(m_entries.size());
            for (const Entry* c : sorted) {
                m_entries.push_back(c);
                m_links.emplace_back();
            }
            int height = 0;
            while ((size_t(1) << (height + 1)) - 1 < sorted.size()) ++height;  // depth of the deepest level
            bool perfect = (size_t(1) << (height + 1)) - 1 == sorted.size();
            m_links[i].child = Link(first, 0, sorted.size(), 0, height, perfect);
        }
    }

    // Makes the middle of the range [lo, hi) the node and the two halves its subtrees. With 4
    // children, position 2 is the top, 1 and 3 lie below it, and 0 hangs under 1 as the only red
    // node.
    DWORD Link(DWORD first, size_t lo, size_t hi, int depth, int height, bool perfect) {
        if (lo >= hi) return kNoStream;
        size_t mid = lo + (hi - lo) / 2;
        DWORD id = first + DWORD(mid);
        // Only a deepest level that is not full is red. All levels above are full and black, so
        // every path down passes the same number of black nodes and no red node has a red child.
        m_links[id].red = depth == height && !perfect && depth > 0;
        m_links[id].left = Link(first, lo, mid, depth + 1, height, perfect);
        m_links[id].right = Link(first, mid + 1, hi, depth + 1, height, perfect);
        return id;
    }

    // Fixes all sector counts before a byte is written, because Emit allocates the image in one
    // piece. The starts of small streams are final mini sector numbers here; those of large
    // streams are replaced in Emit.
    void Layout() {
        // Small streams go into the mini stream, in 64-byte mini sectors.
        m_start.assign(m_entries.size(), kEndOfChain);
        DWORD miniSectors = 0, bigSectors = 0;
        // Entry 0 is the root, which has no stream of its own.
        for (size_t i = 1; i < m_entries.size(); ++i) {
            const Entry* e = m_entries[i];
            if (e->type != kStream || e->data.empty()) continue;
            if (e->data.size() < kMiniStreamCutoff) {
                m_start[i] = miniSectors;
                miniSectors += DWORD((e->data.size() + kMiniSectorSize - 1) / kMiniSectorSize);
            } else {
                m_start[i] = bigSectors;  // relative for now
                bigSectors += DWORD((e->data.size() + kSector - 1) / kSector);
            }
        }
        m_miniSectors = miniSectors;
        // A 512-byte sector holds 4 directory entries, 128 table entries or 8 mini sectors. A
        // single stream of 100 bytes thus needs 2 mini sectors, 1 mini FAT sector and 1 mini
        // stream sector.
        m_dirSectors = DWORD((m_entries.size() + 3) / 4);
        m_miniFatSectors = (miniSectors + 127) / 128;
        m_miniStreamSectors = DWORD((size_t(miniSectors) * kMiniSectorSize + kSector - 1) / kSector);
        m_bigSectors = bigSectors;
        DWORD data = m_dirSectors + m_miniFatSectors + m_miniStreamSectors + bigSectors;
        m_fatSectors = 1;
        // The FAT has to cover its own sectors and those of the DIFAT too, so its size is raised
        // until it fits. With 127 other sectors one FAT sector is enough (127 + 1 = 128); with 128
        // a second one is needed.
        for (;;) {
            // The header lists 109 FAT sectors and each DIFAT sector 127 more, so the 110th FAT
            // sector brings the first DIFAT sector.
            m_difatSectors = m_fatSectors > 109 ? (m_fatSectors - 109 + 126) / 127 : 0;
            if (std::uint64_t(m_fatSectors) * 128 >= std::uint64_t(data) + m_fatSectors + m_difatSectors)
                break;
            ++m_fatSectors;
        }
        m_total = data + m_fatSectors + m_difatSectors;
    }

    // Hands out sectors in one sequence: directory, mini FAT, mini stream, large streams, FAT,
    // DIFAT. These are the parts summed up in Layout, so next ends at m_total; a part added here
    // must be counted there as well. The image starts as zeros, which also pads partly filled
    // sectors.
    std::string Emit() {
        std::string out((size_t(m_total) + 1) * kSector, '\0');
        BYTE* base = reinterpret_cast<BYTE*>(out.data());
        auto sector = [&](DWORD id) { return base + (size_t(id) + 1) * kSector; };
        std::vector<DWORD> fat(size_t(m_fatSectors) * 128, kFreeSect);
        DWORD next = 0;
        // Takes count consecutive sectors, links each to the next and returns the first. With a
        // count of 0 it takes none and returns the end mark.
        auto chain = [&](DWORD count) {
            DWORD first = count ? next : kEndOfChain;
            for (DWORD i = 0; i < count; ++i, ++next) fat[next] = i + 1 < count ? next + 1 : kEndOfChain;
            return first;
        };
        DWORD dirStart = chain(m_dirSectors);
        DWORD miniFatStart = chain(m_miniFatSectors);
        DWORD miniStreamStart = chain(m_miniStreamSectors);

        // Stream data and the mini FAT.
        std::vector<DWORD> miniFat(size_t(m_miniFatSectors) * 128, kFreeSect);
        for (size_t i = 1; i < m_entries.size(); ++i) {
            const Entry* e = m_entries[i];
            // The same tests as in Layout, in the same order, so the mini sector numbers given out
            // there fit the places filled here.
            if (e->type != kStream || e->data.empty()) continue;
            if (e->data.size() < kMiniStreamCutoff) {
                DWORD count = DWORD((e->data.size() + kMiniSectorSize - 1) / kMiniSectorSize);
                for (DWORD k = 0; k < count; ++k)
                    miniFat[m_start[i] + k] = k + 1 < count ? m_start[i] + k + 1 : kEndOfChain;
                size_t offset = size_t(m_start[i]) * kMiniSectorSize;
                std::memcpy(sector(miniStreamStart) + offset, e->data.data(), e->data.size());
            } else {
                DWORD count = DWORD((e->data.size() + kSector - 1) / kSector);
                // Replaces the relative number from Layout by the real sector id, which the
                // directory entry uses below.
                m_start[i] = chain(count);
                std::memcpy(sector(m_start[i]), e->data.data(), e->data.size());
            }
        }
        // The mini FAT sectors are consecutive, so the table can be written as one block; the same
        // holds for the FAT.
        for (size_t i = 0; i < miniFat.size(); ++i) Put32(sector(miniFatStart) + 4 * i, miniFat[i]);

        DWORD fatStart = next;
        for (DWORD i = 0; i < m_fatSectors; ++i) fat[next++] = kFatSect;
        DWORD difatStart = next;
        for (DWORD i = 0; i < m_difatSectors; ++i) fat[next++] = kDifSect;
        // Written only now that the marks for the FAT's and DIFAT's own sectors are in it.
        for (size_t i = 0; i < fat.size(); ++i) Put32(sector(fatStart) + 4 * i, fat[i]);

        // Directory.
        for (size_t i = 0; i < size_t(m_dirSectors) * 4; ++i) {
            BYTE* d = sector(dirStart) + i * kDirEntrySize;
            Put32(d + 0x44, kNoStream);
            Put32(d + 0x48, kNoStream);
            Put32(d + 0x4C, kNoStream);
            // The directory fills whole sectors; slots beyond the last entry stay zero except for
            // their three empty links.
            if (i >= m_entries.size()) continue;
            const Entry* e = m_entries[i];
            // The name field has 64 bytes including the closing zero, so a name may have at most
            // 31 UTF-16 units; a longer one would run into the length field behind it.
            for (size_t k = 0; k < e->name.size(); ++k) Put16(d + 2 * k, WORD(e->name[k]));
            Put16(d + 0x40, WORD((e->name.size() + 1) * 2));
            d[0x42] = i == 0 ? BYTE(kRoot) : BYTE(e->type);
            // In the file 0 means red and 1 means black.
            d[0x43] = m_links[i].red ? 0 : 1;
            Put32(d + 0x44, m_links[i].left);
            Put32(d + 0x48, m_links[i].right);
            Put32(d + 0x4C, m_links[i].child);
            std::memcpy(d + 0x50, e->clsid, 16);
            Put32(d + 0x60, e->stateBits);
            if (i != 0) Put64(d + 0x64, e->created);  // the root keeps no creation time
            Put64(d + 0x6C, e->modified);
            if (i == 0) {
                // For the root, start and size describe the mini stream, the counterpart of what
                // ReadMiniStream reads. The size counts whole mini sectors, so it is a multiple of
                // 64.
                Put32(d + 0x74, m_miniSectors ? miniStreamStart : kEndOfChain);
                Put64(d + 0x78, std::uint64_t(m_miniSectors) * kMiniSectorSize);
            } else if (e->type == kStream) {
                Put32(d + 0x74, e->data.empty() ? kEndOfChain : m_start[i]);
                Put64(d + 0x78, e->data.size());
            }
        }

        // Header and DIFAT.
        BYTE* h = base;
        std::memcpy(h, kSignature, 8);
        Put16(h + 0x18, 0x003E);
        Put16(h + 0x1A, 3);
        Put16(h + 0x1C, 0xFFFE);
        // Powers of two again: 9 for sectors of 512 bytes, and 6 below for mini sectors of 64.
        Put16(h + 0x1E, 9);
        Put16(h + 0x20, 6);
        Put32(h + 0x2C, m_fatSectors);
        Put32(h + 0x30, dirStart);
        Put32(h + 0x38, kMiniStreamCutoff);
        Put32(h + 0x3C, m_miniFatSectors ? miniFatStart : kEndOfChain);
        Put32(h + 0x40, m_miniFatSectors);
        Put32(h + 0x44, m_difatSectors ? difatStart : kEndOfChain);
        Put32(h + 0x48, m_difatSectors);
        for (DWORD i = 0; i < 109; ++i) Put32(h + 0x4C + 4 * i, i < m_fatSectors ? fatStart + i : kFreeSect);
        DWORD listed = std::min<DWORD>(m_fatSectors, 109);
        // Continues the list of FAT sectors where the header stops: listed runs on across the
        // DIFAT sectors, unused slots are marked free, and the last slot links to the next DIFAT
        // sector or ends the chain.
        for (DWORD s = 0; s < m_difatSectors; ++s) {
            BYTE* d = sector(difatStart + s);
            for (DWORD k = 0; k < 127; ++k, ++listed)
                Put32(d + 4 * k, listed < m_fatSectors ? fatStart + listed : kFreeSect);
            Put32(d + 4 * 127, s + 1 < m_difatSectors ? difatStart + s + 1 : kEndOfChain);
        }
        return out;
    }

    std::vector<const Entry*> m_entries;
    std::vector<DirLinks> m_links;
    std::vector<DWORD> m_start;
    DWORD m_miniSectors = 0, m_dirSectors = 0, m_miniFatSectors = 0, m_miniStreamSectors = 0,
          m_bigSectors = 0;
    DWORD m_fatSectors = 0, m_difatSectors = 0, m_total = 0;
};
}  // namespace

// A shorter name sorts before a longer one whatever its letters, so "Z" comes before "AA"; only
// names of equal length are compared by their upper-case units. Names that differ only in case are
// equal.
int CompareNames(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = Upper(a[i]), y = Upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Looks at direct children only, ignoring case as CompareNames does, and returns null when there
// is no match.
std::shared_ptr<Entry> Entry::Find(const std::u16string& childName) const {
    for (const auto& c : children)
        if (CompareNames(c->name, childName) == 0) return c;
    return nullptr;
}

// Detaches child and marks it and everything below it as removed, so that holders of a pointer
// into that subtree can tell. The subtree itself stays whole. child must not be null, nor a
// reference to an element of children, because the erase shifts those.
void Entry::Remove(const std::shared_ptr<Entry>& child) {
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
    std::vector<Entry*> pending{child.get()};
    while (!pending.empty()) {
        Entry* e = pending.back();
        pending.pop_back();
        e->removed = true;
        for (const auto& c : e->children) pending.push_back(c.get());
    }
    child->parent = nullptr;
}

// The plain copy still shares its children with the original, so each one is replaced by its own
// clone and pointed at the new parent. The clone itself has no parent.
std::shared_ptr<Entry> Entry::Clone() const {
    auto copy = std::make_shared<Entry>(*this);
    copy->parent = nullptr;
    for (auto& c : copy->children) {
        c = c->Clone();
        c->parent = copy.get();
    }
    return copy;
}

// root is assigned only after a complete read, so on failure it keeps its old value. error may be
// null.
bool Parse(const std::string& image, std::shared_ptr<Entry>& root, std::string* error) {
    try {
        root = Reader(image).Run();
        return true;
    } catch (const ParseError& e) {
        if (error) *error = e.what;
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
    } catch (const std::length_error&) {
        if (error) *error = "file too large";
    }
    return false;
}

std::string Serialize(const Entry& root) {
    return Writer().Run(root);
}

// Strict conversion: a wrong lead byte, a missing continuation byte, an overlong form, a surrogate
// or a value above 0x10FFFF ends it with false, and out then holds only the part converted so far.
bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        char32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= in.size()) return false;
            unsigned char d = static_cast<unsigned char>(in[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest value that needs each length, indexed by the number of continuation bytes.
        // It refuses overlong forms: C0 80 decodes to 0, which is below 0x80.
        static const char32_t minimum[4] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            // Splits the value into two halves of 10 bits: 0x1F600 less 0x10000 is 0xF600, which
            // gives D83D and DE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += extra + 1;
    }
    return true;
}

// Never fails, but a lone surrogate becomes U+FFFD, so such a name does not survive the way there
// and back.
std::string Utf16ToUtf8(const std::u16string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair into one character; the extra step of i skips its second
            // half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // a lone surrogate from a foreign file
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace cfb
