// Numbers texts as they come: one number per distinct exact text, and for each text a caseless number
// shared by the texts that are equal with ASCII letter case ignored, both in order of first appearance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TextIndex.h"

namespace kpv {

class CTextNumbering {
public:
    // `expected`: distinct texts to size the index for (it grows beyond).
    explicit CTextNumbering(size_t expected = 0);

    // The exact text's number; its caseless number in `caseless`. `isNew` tells a first appearance.
    uint32_t Add(std::string_view text, uint32_t& caseless, bool& isNew) {
        return Add(text, Hash(text), caseless, isNew);
    }
    // The same with the text's Hash computed beforehand.
    uint32_t Add(std::string_view text, uint32_t hash, uint32_t& caseless, bool& isNew);
    // Starts loading the index place of a text's Hash, for an Add of that text a little later.
    void Prefetch(uint32_t hash) const { __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]); }
    uint32_t Add(std::string_view text, uint32_t& caseless) {
        bool isNew = false;
        return Add(text, caseless, isNew);
    }

    uint32_t ExactCount() const { return static_cast<uint32_t>(m_entries.size()); }
    uint32_t CaselessCount() const { return m_caselessCount; }
    // The exact text of a number; valid until the next Add.
    std::string_view Text(uint32_t exact) const {
        const Entry& e = m_entries[exact];
        return std::string_view(m_bytes.data() + e.offset, e.length);
    }
    uint32_t CaselessOf(uint32_t exact) const { return m_entries[exact].caseless; }

    // Fast byte hash of short texts (not folded).
    static uint32_t Hash(std::string_view text);

private:
    struct Slot {
        uint32_t entry;  // exact number + 1, 0 = free
        uint32_t hash;
    };
    struct Entry {
        uint32_t offset, length, caseless;
    };
    void Grow();

    std::vector<Slot> m_slots;  // open addressing, power-of-two size
    std::vector<Entry> m_entries;
    std::vector<char> m_bytes;  // the texts, one after the other: compared without touching the source
    // Folded texts of the texts holding a letter (copied into the index's blocks, no allocation per
    // text), and the caseless number of each; texts without a letter are their own caseless class.
    CTextIndex m_folded{true};
    std::vector<uint32_t> m_foldedCaseless;
    std::string m_fold;  // buffer of the text being folded
    uint32_t m_caselessCount = 0;
};

}  // namespace kpv
