// Numbers texts as they come: one number per distinct exact text, and for each text a caseless number
// shared by the texts that are equal with ASCII letter case ignored, both in order of first appearance.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TextInterner.h"

namespace kpv {

class CTextNumbering {
public:
    // `expected`: distinct texts to size the look-up for (it grows beyond).
    explicit CTextNumbering(size_t expected = 0) : m_exact(expected) {}

    // The exact text's number; its caseless number in `caseless`. `isNew` tells a first appearance.
    uint32_t Add(std::string_view text, uint32_t& caseless, bool& isNew) {
        return Add(text, HashText(text), caseless, isNew);
    }
    // The same with the text's HashText computed beforehand.
    uint32_t Add(std::string_view text, uint64_t hash, uint32_t& caseless, bool& isNew) {
        const uint32_t exact = m_exact.Intern(text, hash, isNew);
        if (isNew) m_caselessOf.push_back(NewCaseless(text));
        caseless = m_caselessOf[exact];
        return exact;
    }
    // Starts loading the look-up of a text's HashText, for an Add of that text a little later.
    void FetchSlot(uint64_t hash) const { m_exact.FetchSlot(hash); }
    uint32_t Add(std::string_view text, uint32_t& caseless) {
        bool isNew = false;
        return Add(text, caseless, isNew);
    }

    uint32_t ExactCount() const { return static_cast<uint32_t>(m_exact.Size()); }
    uint32_t CaselessCount() const { return m_caselessCount; }
    // The exact text of a number; valid until the next Add.
    std::string_view Text(uint32_t exact) const { return m_exact.Get(exact); }
    uint32_t CaselessOf(uint32_t exact) const { return m_caselessOf[exact]; }

private:
    uint32_t NewCaseless(std::string_view text);

    CTextIndex m_exact;
    std::vector<uint32_t> m_caselessOf;  // per exact number
    // Folded texts of the texts holding a letter; texts without one are their own caseless class.
    CTextIndex m_folded;
    std::vector<uint32_t> m_caselessOfFolded;  // per folded number
    uint32_t m_caselessCount = 0;
    std::string m_buffer;
};

}  // namespace kpv
