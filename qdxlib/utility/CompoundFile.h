#pragma once
// Reading and writing the compound-file format (structured storage): the in-memory tree of storages and
// streams, and the codec between that tree and the bytes of a file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UtilityTypes.h"

namespace cfb {

enum EntryType : BYTE { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

struct Entry {
    std::u16string name;
    EntryType type = kStream;
    BYTE clsid[16] = {};
    DWORD stateBits = 0;
    std::uint64_t created = 0;
    std::uint64_t modified = 0;
    std::string data;  // stream content
    std::vector<std::shared_ptr<Entry>> children;
    Entry* parent = nullptr;
    bool removed = false;  // destroyed while a handle still referred to it

    // Child with this name (compared case-insensitively, as the format orders names), or null.
    std::shared_ptr<Entry> Find(const std::u16string& childName) const;
    // Takes the child out of the tree and marks it and everything below it as removed.
    void Remove(const std::shared_ptr<Entry>& child);
    std::shared_ptr<Entry> Clone() const;
};

// Parses a whole file image. Every sector id, chain, size and directory link is checked against the
// image, so a damaged or hostile file gives false with a reason, never a crash or an endless loop.
bool Parse(const std::string& image, std::shared_ptr<Entry>& root, std::string* error = nullptr);

// Writes the tree as a version 3 file (512-byte sectors) with a balanced red-black directory.
std::string Serialize(const Entry& root);

// The format's name order: shorter names first, then by UTF-16 code units case-folded and upper-cased
// with Unicode's simple mappings (every character of the Basic Multilingual Plane; surrogates as they
// are). Names that compare equal are one element.
int CompareNames(const std::u16string& a, const std::u16string& b);

// UTF-8 <-> UTF-16 for element names; false for invalid UTF-8.
bool Utf8ToUtf16(const std::string& in, std::u16string& out);
std::string Utf16ToUtf8(const std::u16string& in);

constexpr size_t kMaxNameLength = 31;  // UTF-16 units, the 64-byte name field less its terminator

}  // namespace cfb
