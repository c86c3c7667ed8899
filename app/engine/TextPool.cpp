#include "TextPool.h"

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {
constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
constexpr size_t kMinSlots = 64;

uint64_t Load8(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Multiply-mix over 8-byte words; the texts are short, so the tail matters as much as the body.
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

// Large tables and arenas in huge pages (see CBigBlockAllocator); small ones zeroed by calloc.
template <typename T>
T* Allocate(size_t count, bool zero) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    size_t bytes = count * sizeof(T);
    void* p = zero && bytes < (2 << 20) ? std::calloc(count, sizeof(T)) : AllocateBigBlock(bytes);
    if (!p) throw std::bad_alloc();
    if (zero && bytes >= (2 << 20)) std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}
}  // namespace

CTextPool::CTextPool() {
    clear();
}

CTextPool::CTextPool(const CTextPool& other)
    : m_arena(Allocate<char>(other.m_arenaSize + 1, false)),
      m_arenaSize(other.m_arenaSize),
      m_arenaCapacity(other.m_arenaSize + 1),
      m_offsets(other.m_offsets),
      m_slots(Allocate<Slot>(other.m_mask + 1, false)),
      m_mask(other.m_mask) {
    std::memcpy(m_arena.get(), other.m_arena.get(), m_arenaSize);
    std::memcpy(m_slots.get(), other.m_slots.get(), (m_mask + 1) * sizeof(Slot));
}

CTextPool& CTextPool::operator=(const CTextPool& other) {
    if (this != &other) *this = CTextPool(other);
    return *this;
}

void CTextPool::clear() {
    m_arena.reset(Allocate<char>(64, false));
    m_arenaSize = 0;
    m_arenaCapacity = 64;
    m_offsets.assign(2, 0);
    // The empty text is id 0 and is found without probing, so it needs no slot.
    m_slots.reset(Allocate<Slot>(kMinSlots, true));
    m_mask = kMinSlots - 1;
}

bool CTextPool::Holds(std::string_view text) const {
    std::less_equal<const char*> le;
    return le(m_arena.get(), text.data()) && le(text.data(), m_arena.get() + m_arenaCapacity);
}

void CTextPool::Place(Slot& slot, uint32_t id, uint32_t tag) const {
    uint64_t length = m_offsets[id + 1] - m_offsets[id];
    slot.place = m_offsets[id] << 24 | (length < kLongText ? length : kLongText);
    slot.id = id + 1;
    slot.tag = tag;
}

void CTextPool::Rehash(size_t slots) {
    std::unique_ptr<Slot, Free> table(Allocate<Slot>(slots, true));
    Slot* t = table.get();
    size_t mask = slots - 1;
    // In id order, so the texts are read front to back.
    for (uint32_t id = 1; id < size(); ++id) {
        uint64_t h = Hash(Get(id));
        size_t j = static_cast<size_t>(h) & mask;
        while (t[j].id) j = (j + 1) & mask;
        Place(t[j], id, static_cast<uint32_t>(h >> 32));
    }
    m_slots = std::move(table);
    m_mask = mask;
}

uint32_t CTextPool::Intern(std::string_view text) {
    if (text.empty()) return 0;
    uint64_t h = Hash(text);
    uint32_t tag = static_cast<uint32_t>(h >> 32);
    Slot* slots = m_slots.get();
    size_t i = static_cast<size_t>(h) & m_mask;
    for (;; i = (i + 1) & m_mask) {
        const Slot& slot = slots[i];
        if (!slot.id) break;
        if (slot.tag != tag) continue;
        uint64_t length = slot.place & kLongText;
        if (length == kLongText) length = Get(slot.id - 1).size();
        if (length == text.size() &&
            std::memcmp(m_arena.get() + (slot.place >> 24), text.data(), length) == 0)
            return slot.id - 1;
    }
    // A new text that is a view into this arena would move with it.
    if (Holds(text)) return Intern(std::string(text));
    size_t id = size();
    if (id >= 0xFFFFFFFEu || m_arenaSize + text.size() >= (uint64_t{1} << 40))
        throw std::length_error("Too many distinct texts.");
    if (m_arenaSize + text.size() > m_arenaCapacity) {
        size_t capacity = m_arenaCapacity * 2;
        while (capacity < m_arenaSize + text.size()) capacity *= 2;
        std::unique_ptr<char, Free> grown(Allocate<char>(capacity, false));
        std::memcpy(grown.get(), m_arena.get(), m_arenaSize);
        m_arena = std::move(grown);
        m_arenaCapacity = capacity;
    }
    m_offsets.push_back(m_arenaSize + text.size());
    std::memcpy(m_arena.get() + m_arenaSize, text.data(), text.size());
    m_arenaSize += text.size();
    Place(slots[i], static_cast<uint32_t>(id), tag);
    // At most three quarters full keeps the linear probe runs short.
    if ((id + 1) * 4 > (m_mask + 1) * 3) Rehash((m_mask + 1) * 2);
    return static_cast<uint32_t>(id);
}
