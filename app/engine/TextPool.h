#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "BigBlockAllocator.h"

// Each distinct text once: a hit log repeats its addresses, pages, referrers and agents over and
// over, so the hits keep 32-bit ids into a pool instead of a string per field. Texts live in one
// char arena; an open-addressing hash table finds a text's id. Id 0 is the empty text.
class CTextPool {
public:
    CTextPool();
    CTextPool(const CTextPool& other);
    CTextPool& operator=(const CTextPool& other);
    CTextPool(CTextPool&&) noexcept = default;
    CTextPool& operator=(CTextPool&&) noexcept = default;

    // The id of the text, added when it is new.
    uint32_t Intern(std::string_view text);
    // Valid until the pool is next changed.
    std::string_view Get(uint32_t id) const {
        return std::string_view(m_arena.get() + m_offsets[id], m_offsets[id + 1] - m_offsets[id]);
    }
    size_t size() const { return m_offsets.size() - 1; }
    // Back to the empty text only.
    void clear();

private:
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    bool Holds(std::string_view text) const;
    void Rehash(size_t slots);

    std::unique_ptr<char, Free> m_arena;
    size_t m_arenaSize = 0;
    size_t m_arenaCapacity = 0;
    // Text i is [m_offsets[i], m_offsets[i + 1]).
    std::vector<uint64_t, CBigBlockAllocator<uint64_t>> m_offsets;
    // The slot holds where its text lies and the hash's high half, so a look-up touches the slot
    // and the text only; most mismatches are told apart by the hash alone.
    struct Slot {
        uint64_t place;  // offset << 24 | length (kLongText: look the length up by id)
        uint32_t id;     // id + 1; 0 = free
        uint32_t tag;
    };
    static constexpr uint64_t kLongText = 0xFFFFFF;
    void Place(Slot& slot, uint32_t id, uint32_t tag) const;
    std::unique_ptr<Slot, Free> m_slots;
    size_t m_mask = 0;
};
