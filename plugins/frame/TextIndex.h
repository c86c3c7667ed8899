#pragma once
// Numbers distinct texts in the order they first come: a million hit texts cost one cheap hash and
// mostly one probe each, where a node-based map chases a pointer per hit.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kpv {

class CTextIndex {
public:
    // The number of `text`, which must outlive the index; `added` tells whether it is new.
    uint32_t Add(std::string_view text, bool& added) {
        if (m_texts.size() * 2 >= m_slots.size()) Grow();
        const uint64_t h = Hash(text);
        const size_t mask = m_slots.size() - 1;
        for (size_t s = static_cast<size_t>(h) & mask;; s = (s + 1) & mask) {
            const Slot slot = m_slots[s];
            if (slot.id == 0) {
                m_slots[s] = Slot{static_cast<uint32_t>(m_texts.size() + 1), static_cast<uint32_t>(h >> 32)};
                m_texts.push_back(text);
                added = true;
                return static_cast<uint32_t>(m_texts.size() - 1);
            }
            if (slot.check == static_cast<uint32_t>(h >> 32) && m_texts[slot.id - 1] == text) {
                added = false;
                return slot.id - 1;
            }
        }
    }
    uint32_t Add(std::string_view text) {
        bool added;
        return Add(text, added);
    }
    const std::vector<std::string_view>& Texts() const { return m_texts; }
    size_t Size() const { return m_texts.size(); }

private:
    struct Slot {
        uint32_t id;     // text number + 1, 0 = free
        uint32_t check;  // high half of the hash
    };
    static uint64_t Mix(uint64_t h, uint64_t v) {
        h ^= v * 0x9E3779B97F4A7C15ull;
        h = (h << 27 | h >> 37) * 0xC2B2AE3D27D4EB4Full;
        return h;
    }
    static uint64_t Hash(std::string_view text) {
        uint64_t h = text.size() * 0x165667B19E3779F9ull;
        const char* p = text.data();
        size_t n = text.size();
        for (; n >= 8; n -= 8, p += 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            h = Mix(h, v);
        }
        if (n > 0) {
            uint64_t v = 0;
            std::memcpy(&v, p, n);
            h = Mix(h, v);
        }
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        return h ^ (h >> 32);
    }
    void Grow() {
        std::vector<Slot> slots(m_slots.empty() ? 1024 : m_slots.size() * 2, Slot{0, 0});
        const size_t mask = slots.size() - 1;
        for (uint32_t i = 0; i < m_texts.size(); ++i) {
            const uint64_t h = Hash(m_texts[i]);
            size_t s = static_cast<size_t>(h) & mask;
            while (slots[s].id != 0) s = (s + 1) & mask;
            slots[s] = Slot{i + 1, static_cast<uint32_t>(h >> 32)};
        }
        m_slots.swap(slots);
    }

    std::vector<Slot> m_slots;  // open addressing, power-of-two size
    std::vector<std::string_view> m_texts;
};

}  // namespace kpv
