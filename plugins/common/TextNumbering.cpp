#include "TextNumbering.h"

#include <cstring>

namespace kpv {

namespace {

inline uint64_t Load64(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint64_t Load32(const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t Mix(uint64_t a, uint64_t b) {
    const unsigned __int128 m =
        static_cast<unsigned __int128>(a ^ 0xa0761d6478bd642full) * (b ^ 0xe7037ed1a0b428dbull);
    return static_cast<uint64_t>(m) ^ static_cast<uint64_t>(m >> 64);
}

bool HasLetter(std::string_view text) {
    for (const char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    return false;
}

}  // namespace

uint32_t CTextNumbering::Hash(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    while (n > 16) {
        h = Mix(Load64(p) ^ h, Load64(p + 8));
        p += 16;
        n -= 16;
    }
    uint64_t a = 0, b = 0;
    if (n >= 8) {
        a = Load64(p);
        b = Load64(p + n - 8);
    } else if (n >= 4) {
        a = Load32(p);
        b = Load32(p + n - 4);
    } else if (n > 0) {
        a = static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16 |
            static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
            static_cast<unsigned char>(p[n - 1]);
    }
    return static_cast<uint32_t>(Mix(a ^ h, b ^ n));
}

CTextNumbering::CTextNumbering(size_t expected) {
    size_t size = 64;
    while (size < expected * 2) size *= 2;
    m_slots.assign(size, Slot{0, 0});
}

uint32_t CTextNumbering::Add(std::string_view text, uint32_t hash, uint32_t& caseless, bool& isNew) {
    const size_t mask = m_slots.size() - 1;
    size_t s = hash & mask;
    for (; m_slots[s].entry != 0; s = (s + 1) & mask) {
        const Slot slot = m_slots[s];
        if (slot.hash != hash) continue;
        const Entry& e = m_entries[slot.entry - 1];
        if (e.length == text.size() &&
            (text.empty() || std::memcmp(m_bytes.data() + e.offset, text.data(), text.size()) == 0)) {
            caseless = e.caseless;
            isNew = false;
            return slot.entry - 1;
        }
    }
    isNew = true;
    // Folding changes letters only: a text without one equals no other text but itself.
    if (HasLetter(text)) {
        m_fold.assign(text);
        for (char& c : m_fold)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        bool added = false;
        const uint32_t folded = m_folded.Add(m_fold, added);
        if (added) m_foldedCaseless.push_back(m_caselessCount++);
        caseless = m_foldedCaseless[folded];
    } else {
        caseless = m_caselessCount++;
    }
    const uint32_t exact = ExactCount();
    m_entries.push_back(
        Entry{static_cast<uint32_t>(m_bytes.size()), static_cast<uint32_t>(text.size()), caseless});
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    m_slots[s] = Slot{exact + 1, hash};
    if (m_entries.size() * 2 > m_slots.size()) Grow();
    return exact;
}

void CTextNumbering::Grow() {
    std::vector<Slot> old(m_slots.size() * 2, Slot{0, 0});
    old.swap(m_slots);
    const size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.entry == 0) continue;
        size_t s = slot.hash & mask;
        while (m_slots[s].entry != 0) s = (s + 1) & mask;
        m_slots[s] = slot;
    }
}

}  // namespace kpv
