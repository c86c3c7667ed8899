#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Each distinct text once: a hit log repeats its addresses, pages, referrers and agents over and
// over, so the hits keep 32-bit ids into one pool instead of a string per field. Texts live in one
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
    // Whether the view points into this pool's texts.
    bool Holds(std::string_view text) const {
        return !text.empty() && text.data() >= m_arena.get() && text.data() < m_arena.get() + m_arenaCapacity;
    }
    size_t size() const { return m_offsets.size() - 1; }
    // Back to the empty text only.
    void clear();
    // Room for that many more texts holding that many bytes in all, so a known load grows nothing.
    void reserve(size_t texts, size_t bytes);

private:
    // Returns the old arena.
    std::unique_ptr<char[]> Grow(size_t arenaBytes);
    void Rehash(size_t slots);

    std::unique_ptr<char[]> m_arena;
    size_t m_arenaSize = 0;
    size_t m_arenaCapacity = 0;
    std::vector<uint64_t> m_offsets;  // text i is [m_offsets[i], m_offsets[i + 1])
    // Slot: id + 1 in the low half (0 = free), the hash's high half above it, so most mismatches
    // are told apart without touching the arena.
    std::vector<uint64_t> m_slots;
    size_t m_mask = 0;
};
