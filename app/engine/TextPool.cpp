/*
 * Keeps each distinct text once in a growing byte arena and finds it again through a linearly
 * probed hash table. Intern looks a text up and, if it is new, appends its length and bytes and
 * enters its arena offset in the table. Since ids are offsets, they survive a move of the arena,
 * but views from Get do not. The records lie end to end, so Rehash can rebuild the table from the
 * arena alone.
 */
#include "TextPool.h"

#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {
constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
// Table sizes must be powers of two, since size minus one serves as the mask.
constexpr size_t kMinSlots = 64;

uint64_t Load8(const char* p) {
    // Copying avoids an unaligned read, as a text may start at any address.
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

// Multiply-mix over 8-byte words; the texts are short, so the tail matters as much as the body.
uint64_t CTextPool::Hash(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    // The length seeds the hash because the tail is padded with zeros: without it, a one-byte text
    // and the same byte followed by a NUL would hash alike.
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

namespace {
// Large tables and arenas in huge pages (see CBigBlockAllocator); small ones zeroed by calloc.
template <typename T>
T* Allocate(size_t count, bool zero) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    size_t bytes = count * sizeof(T);
    // The limit is 2 MiB, which a table of 8-byte slots reaches at 262144 slots. Larger blocks are
    // cleared by the memset below, as a zero id marks a free slot.
    void* p = zero && bytes < (2 << 20) ? std::calloc(count, sizeof(T)) : AllocateBigBlock(bytes);
    if (!p) throw std::bad_alloc();
    if (zero && bytes >= (2 << 20)) std::memset(p, 0, bytes);
    return static_cast<T*>(p);
}
}  // namespace

CTextPool::CTextPool() {
    clear();
}

// The table is copied byte for byte because its ids are offsets, valid in any copy of the arena.
// The arena is cut to its used size, so the next new text makes it grow.
CTextPool::CTextPool(const CTextPool& other)
    : m_arena(Allocate<char>(other.m_arenaSize, false)),
      m_arenaSize(other.m_arenaSize),
      m_arenaCapacity(other.m_arenaSize),
      m_count(other.m_count),
      m_slots(Allocate<Slot>(other.m_mask + 1, false)),
      m_mask(other.m_mask) {
    std::memcpy(m_arena.get(), other.m_arena.get(), m_arenaSize);
    std::memcpy(m_slots.get(), other.m_slots.get(), (m_mask + 1) * sizeof(Slot));
}

CTextPool& CTextPool::operator=(const CTextPool& other) {
    // The copy is built first, so a failed allocation leaves this pool as it was.
    if (this != &other) *this = CTextPool(other);
    return *this;
}

void CTextPool::clear() {
    m_arena.reset(Allocate<char>(64, false));
    m_arena.get()[0] = 0;  // the empty text at id 0
    // The empty text's length byte takes offset 0, so real texts start at id 1 and 0 can mean a
    // free slot.
    m_arenaSize = 1;
    m_arenaCapacity = 64;
    m_count = 1;
    m_slots.reset(Allocate<Slot>(kMinSlots, true));
    m_mask = kMinSlots - 1;
}

bool CTextPool::Holds(std::string_view text) const {
    // std::less_equal orders pointers into unrelated blocks, which the built-in comparison does
    // not guarantee.
    std::less_equal<const char*> le;
    return le(m_arena.get(), text.data()) && le(text.data(), m_arena.get() + m_arenaCapacity);
}

void CTextPool::Rehash(size_t slots) {
    std::unique_ptr<Slot, Free> table(Allocate<Slot>(slots, true));
    Slot* t = table.get();
    size_t mask = slots - 1;
    // Front to back through the arena, placing each text a few texts after its slot is prefetched.
    constexpr size_t kLag = 8;  // a power of two
    Slot pending[kLag];
    uint64_t hashes[kLag];
    auto place = [t, mask](const Slot& slot, uint64_t h) {
        size_t j = static_cast<size_t>(h) & mask;
        while (t[j].id) j = (j + 1) & mask;
        t[j] = slot;
    };
    size_t k = 0;
    for (size_t id = 1; id < m_arenaSize; ++k) {
        std::string_view text = Get(static_cast<uint32_t>(id));
        uint64_t h = Hash(text);
        __builtin_prefetch(t + (h & mask), 1);
        // From the ninth text on, the entry eight back is placed just before its place in the ring
        // is overwritten.
        if (k >= kLag) place(pending[k & (kLag - 1)], hashes[k & (kLag - 1)]);
        pending[k & (kLag - 1)] = Slot{static_cast<uint32_t>(id), static_cast<uint32_t>(h >> 32)};
        hashes[k & (kLag - 1)] = h;
        // The next record starts where this text ends: 5 bytes with id 1 have their length at 1
        // and lie at 2 to 6, giving 7.
        id = static_cast<size_t>(text.data() - m_arena.get()) + text.size();
    }
    // Places the entries still waiting: after 20 texts those are 12 to 19, after 5 they are 0 to
    // 4.
    for (size_t i = k > kLag ? k - kLag : 0; i < k; ++i)
        place(pending[i & (kLag - 1)], hashes[i & (kLag - 1)]);
    m_slots = std::move(table);
    m_mask = mask;
}

// The hash must be Hash(text), as Rehash computes it anew from the stored bytes.
uint32_t CTextPool::Intern(std::string_view text, uint64_t h) {
    if (text.empty()) return 0;
    uint32_t tag = static_cast<uint32_t>(h >> 32);
    Slot* slots = m_slots.get();
    size_t i = static_cast<size_t>(h) & m_mask;
    // The probe ends because the load limit always leaves free slots.
    for (;; i = (i + 1) & m_mask) {
        const Slot& slot = slots[i];
        if (!slot.id) break;
        if (slot.tag != tag) continue;
        std::string_view known = Get(slot.id);
        if (known.size() == text.size() && std::memcmp(known.data(), text.data(), text.size()) == 0)
            return slot.id;
    }
    // A new text that is a view into this arena would move with it.
    if (Holds(text)) return Intern(std::string(text));
    // Ten groups of 7 bits hold any 64-bit length. A length of 300 is stored as 0xAC, 0x02.
    unsigned char length[10];
    size_t header = 0;
    for (size_t n = text.size();; n >>= 7) {
        length[header++] = static_cast<unsigned char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
        if (n < 0x80) break;
    }
    size_t need = m_arenaSize + header + text.size();
    // Ids are 32-bit places in the arena.
    if (need > UINT32_MAX) throw std::length_error("Too many distinct texts.");
    if (need > m_arenaCapacity) {
        size_t capacity = m_arenaCapacity * 2;
        while (capacity < need) capacity *= 2;
        std::unique_ptr<char, Free> grown(Allocate<char>(capacity, false));
        std::memcpy(grown.get(), m_arena.get(), m_arenaSize);
        m_arena = std::move(grown);
        m_arenaCapacity = capacity;
    }
    uint32_t id = static_cast<uint32_t>(m_arenaSize);
    std::memcpy(m_arena.get() + m_arenaSize, length, header);
    std::memcpy(m_arena.get() + m_arenaSize + header, text.data(), text.size());
    m_arenaSize = need;
    ++m_count;
    // Growing the arena did not touch the table, so the free slot found above still holds. In a
    // table of 64 slots the 49th text is the first to pass three quarters and doubles it to 128.
    slots[i] = Slot{id, tag};
    // At most three quarters full keeps the linear probe runs short.
    if ((m_count - 1) * 4 > (m_mask + 1) * 3) Rehash((m_mask + 1) * 2);
    return id;
}
