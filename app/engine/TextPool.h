#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "BigBlockAllocator.h"
#include "Prefetch.h"

// Each distinct text once: a hit log repeats its addresses, pages, referrers and agents over and
// over, so the hits keep 32-bit ids into a pool instead of a string per field. A text's id is where
// it lies in the pool's arena, behind its length, so reading it touches one place; an
// open-addressing hash table finds a text's id. Id 0 is the empty text.
class CTextPool {
public:
    CTextPool();
    CTextPool(const CTextPool& other);
    CTextPool& operator=(const CTextPool& other);
    CTextPool(CTextPool&&) noexcept = default;
    CTextPool& operator=(CTextPool&&) noexcept = default;

    // The id of the text, added when it is new.
    uint32_t Intern(std::string_view text) { return Intern(text, Hash(text)); }
    // The same with the text's Hash, for loaders that hash a few texts ahead and prefetch.
    uint32_t Intern(std::string_view text, uint64_t hash);
    static uint64_t Hash(std::string_view text);
    // Hints only: the table slot of a hash, then the text that slot names.
    void PrefetchSlot(uint64_t hash) const { __builtin_prefetch(m_slots.get() + (hash & m_mask)); }
    void PrefetchText(uint64_t hash) const {
        if (uint32_t id = m_slots.get()[hash & m_mask].id) __builtin_prefetch(m_arena.get() + id);
    }
    // Hint only: the text of an id, for a Get a little later.
    void PrefetchId(uint32_t id) const { FetchEarly(m_arena.get() + id); }
    // Valid until the pool is next changed.
    std::string_view Get(uint32_t id) const {
        const auto* p = reinterpret_cast<const unsigned char*>(m_arena.get()) + id;
        size_t length = *p++;
        if (length >= 0x80) {
            // A longer text: its length as 7-bit groups, low group first.
            length &= 0x7F;
            for (int shift = 7;; shift += 7) {
                unsigned char b = *p++;
                length |= static_cast<size_t>(b & 0x7F) << shift;
                if (b < 0x80) break;
            }
        }
        return std::string_view(reinterpret_cast<const char*>(p), length);
    }
    size_t size() const { return m_count; }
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
    size_t m_count = 0;
    // The slot holds the text's id and the hash's high half, so most mismatches are told apart
    // without touching the arena.
    struct Slot {
        uint32_t id;  // 0 = free (the empty text has no slot)
        uint32_t tag;
    };
    std::unique_ptr<Slot, Free> m_slots;
    size_t m_mask = 0;
};
