#include "TextPool.h"

#include <cstring>
#include <stdexcept>

namespace {
constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;

uint64_t Load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Multiply-mix over 8-byte words; the table's texts are short, so the tail matters as much as the body.
uint64_t Hash(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    uint64_t h = n * kMul;
    while (n >= 8) {
        h = (h ^ Load8(p)) * kMul;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        uint64_t tail = 0;
        std::memcpy(&tail, p, n);
        h = (h ^ tail) * kMul;
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

constexpr size_t kMinSlots = 64;
}  // namespace

CTextPool::CTextPool() {
    clear();
}

CTextPool::CTextPool(const CTextPool& other)
    : m_arena(new char[other.m_arenaSize ? other.m_arenaSize : 1]),
      m_arenaSize(other.m_arenaSize),
      m_arenaCapacity(other.m_arenaSize ? other.m_arenaSize : 1),
      m_offsets(other.m_offsets),
      m_slots(other.m_slots),
      m_mask(other.m_mask) {
    if (m_arenaSize) std::memcpy(m_arena.get(), other.m_arena.get(), m_arenaSize);
}

CTextPool& CTextPool::operator=(const CTextPool& other) {
    if (this != &other) *this = CTextPool(other);
    return *this;
}

void CTextPool::clear() {
    m_arena.reset(new char[1]);
    m_arenaSize = 0;
    m_arenaCapacity = 1;
    m_offsets.assign(2, 0);
    m_slots.assign(kMinSlots, 0);
    m_mask = kMinSlots - 1;
    // The empty text is id 0 and is found without probing, so it needs no slot.
}

void CTextPool::reserve(size_t texts, size_t bytes) {
    if (m_arenaSize + bytes > m_arenaCapacity) Grow(m_arenaSize + bytes);
    m_offsets.reserve(m_offsets.size() + texts);
    size_t want = size() + texts;
    size_t slots = m_slots.size();
    while (slots < want * 2) slots *= 2;
    if (slots != m_slots.size()) Rehash(slots);
}

std::unique_ptr<char[]> CTextPool::Grow(size_t needed) {
    size_t capacity = m_arenaCapacity;
    while (capacity < needed) capacity *= 2;
    std::unique_ptr<char[]> arena(new char[capacity]);
    std::memcpy(arena.get(), m_arena.get(), m_arenaSize);
    m_arenaCapacity = capacity;
    m_arena.swap(arena);
    return arena;
}

void CTextPool::Rehash(size_t slots) {
    std::vector<uint64_t> table(slots, 0);
    size_t mask = slots - 1;
    for (uint64_t old : m_slots) {
        if (!old) continue;
        uint32_t id = static_cast<uint32_t>(old) - 1;
        size_t i = static_cast<size_t>(Hash(Get(id))) & mask;
        while (table[i]) i = (i + 1) & mask;
        table[i] = old;
    }
    m_slots = std::move(table);
    m_mask = mask;
}

uint32_t CTextPool::Intern(std::string_view text) {
    if (text.empty()) return 0;
    uint64_t h = Hash(text);
    uint64_t tag = h & 0xFFFFFFFF00000000ull;
    size_t i = static_cast<size_t>(h) & m_mask;
    for (;; i = (i + 1) & m_mask) {
        uint64_t slot = m_slots[i];
        if (!slot) break;
        if ((slot & 0xFFFFFFFF00000000ull) != tag) continue;
        uint32_t id = static_cast<uint32_t>(slot) - 1;
        std::string_view known = Get(id);
        if (known.size() == text.size() && std::memcmp(known.data(), text.data(), text.size()) == 0)
            return id;
    }
    size_t id = size();
    if (id >= 0xFFFFFFFEu) throw std::length_error("Too many distinct texts.");
    // The text may lie in this very arena, so the old one lives until it is copied.
    std::unique_ptr<char[]> old;
    if (m_arenaSize + text.size() > m_arenaCapacity) old = Grow(m_arenaSize + text.size());
    std::memcpy(m_arena.get() + m_arenaSize, text.data(), text.size());
    m_arenaSize += text.size();
    m_offsets.push_back(m_arenaSize);
    m_slots[i] = tag | (static_cast<uint64_t>(id) + 1);
    // At most half full keeps the probe runs short.
    if ((id + 1) * 2 > m_slots.size()) Rehash(m_slots.size() * 2);
    return static_cast<uint32_t>(id);
}
