#pragma once
// Each distinct text once, in one arena, each text behind its length; an open-addressing table of
// 8-byte slots (the text's id and the high half of its hash) finds a text's id. One hash (XXH3,
// inlined: no run-time library), one probe, one growth, one fill limit and one way of fetching ahead
// for the host's hit store and the plug-ins' tables.
//   CTextInterner: a text's id is its place in the arena (reading a text touches one place); id 0 is
//                  the empty text. For the compact hit store.
//   CTextIndex:    numbers texts 0, 1, 2... in the order they first come, the empty text too.
//   CTextViewIndex: numbered as CTextIndex, but keeps views of texts the caller keeps alive (no
//                  arena): for keys that already lie in lasting memory.
//   TTextInterner<true, Views>: the texts, and when two are equal, are the Views class's: a caller
//                  that stores its texts itself (see CKeptViews for what Views provides).
// Not thread-safe; a text view from the interner is valid until the next new text.
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "AsciiCase.h"
#include "BigBlockAllocator.h"
#include "Prefetch.h"

[[gnu::always_inline]] inline uint64_t HashText(std::string_view text) {
    return XXH3_64bits(text.data(), text.size());
}

// HashText of the text with its ASCII letters in lower case.
inline uint64_t HashTextNoCase(std::string_view text) {
    char folded[256];
    if (text.size() > sizeof folded) return HashText(AsciiLower(std::string(text)));
    for (size_t i = 0; i < text.size(); ++i) folded[i] = AsciiLower(text[i]);
    return XXH3_64bits(folded, text.size());
}

// When two texts are the same text, and their hash.
struct CExactText {
    static uint64_t Hash(std::string_view text) { return HashText(text); }
    static bool Equal(std::string_view a, std::string_view b) { return a == b; }
};
struct CCaselessText {
    static uint64_t Hash(std::string_view text) { return HashTextNoCase(text); }
    static bool Equal(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }
};

// The texts of CTextViewIndex: views of texts the caller keeps alive, and the low halves of their
// hashes (the slots hold the high halves), so that the table grows without reading the texts again.
class CKeptViews : public CExactText {
public:
    std::string_view Text(uint32_t id) const { return m_views[id]; }
    uint64_t HashOf(uint32_t id, uint32_t high) const { return uint64_t{high} << 32 | m_low[id]; }
    // The number of a new text.
    uint32_t Add(std::string_view text, uint64_t h) {
        if (m_views.size() >= UINT32_MAX - 1) throw std::length_error("Too many distinct texts.");
        m_views.push_back(text);
        m_low.push_back(static_cast<uint32_t>(h));
        return static_cast<uint32_t>(m_views.size() - 1);
    }
    size_t Size() const { return m_views.size(); }
    void clear() {
        m_views.clear();
        m_low.clear();
    }
    void FetchEntry(uint32_t id) const { FetchEarly(&m_views[id]); }
    void FetchText(uint32_t id) const { FetchEarly(m_views[id].data()); }

private:
    std::vector<std::string_view> m_views;  // number -> the caller's text
    std::vector<uint32_t> m_low;            // number -> low half of the text's hash
};

struct CNoViews {};

template <bool kNumbered, class Views = CNoViews>
class TTextInterner {
    static constexpr bool kViews = !std::is_same_v<Views, CNoViews>;
    static_assert(kNumbered || !kViews);
    using Same = std::conditional_t<kViews, Views, CExactText>;

public:
    static constexpr uint32_t kNoId = UINT32_MAX;  // no such text

    TTextInterner() { clear(); }
    // Sized for `expected` distinct texts without growing (it grows beyond).
    explicit TTextInterner(size_t expected) {
        clear();
        const size_t size = SlotsFor(expected);
        if (size > kMinSlots) {
            m_slots.reset(Allocate<Slot>(size, true));
            m_mask = size - 1;
        }
    }
    // Over a caller's store of texts.
    explicit TTextInterner(Views views) requires kViews : m_views(std::move(views)) { clear(); }
    TTextInterner(const TTextInterner& other)
        : m_arena(Allocate<char>(other.m_arenaCapacity, false)),
          m_arenaSize(other.m_arenaSize),
          m_arenaCapacity(other.m_arenaCapacity),
          m_slots(Allocate<Slot>(other.m_mask + 1, false)),
          m_mask(other.m_mask),
          m_used(other.m_used),
          m_places(other.m_places),
          m_views(other.m_views) {
        std::memcpy(m_arena.get(), other.m_arena.get(), m_arenaSize);
        std::memcpy(m_slots.get(), other.m_slots.get(), (m_mask + 1) * sizeof(Slot));
    }
    TTextInterner& operator=(const TTextInterner& other) {
        if (this != &other) *this = TTextInterner(other);
        return *this;
    }
    TTextInterner(TTextInterner&&) noexcept = default;
    TTextInterner& operator=(TTextInterner&&) noexcept = default;

    static uint64_t Hash(std::string_view text) { return Same::Hash(text); }

    // The id of `text` (Hash(text) = `h`), added when new; `added` tells which.
    uint32_t Intern(std::string_view text, uint64_t h, bool& added) {
        return Intern(text, h, added, [](std::string_view t) { return t; });
    }
    // The same, a new text kept as keep(text) gives it: for CTextViewIndex, a view that outlives the
    // index (equal to `text`).
    template <typename Keep>
    uint32_t Intern(std::string_view text, uint64_t h, bool& added, Keep&& keep) {
        if (!kNumbered && text.empty()) {
            added = false;
            return 0;
        }
        const uint32_t tag = static_cast<uint32_t>(h >> 32);
        Slot* table = m_slots.get();
        size_t s = static_cast<size_t>(h) & m_mask;
        for (;; s = (s + 1) & m_mask) {
            const Slot slot = table[s];
            if (slot.value == 0) break;
            if (slot.tag == tag && Same::Equal(TextOf(slot.value), text)) {
                added = false;
                return IdOf(slot.value);
            }
        }
        added = true;
        return Add(keep(text), h, s);
    }
    uint32_t Intern(std::string_view text, uint64_t h) {
        bool added;
        return Intern(text, h, added);
    }
    uint32_t Intern(std::string_view text, bool& added) { return Intern(text, Hash(text), added); }
    uint32_t Intern(std::string_view text) { return Intern(text, Hash(text)); }

    // The id of a known text, or kNoId.
    uint32_t Find(std::string_view text) const { return Find(text, Hash(text)); }
    uint32_t Find(std::string_view text, uint64_t h) const {
        if (!kNumbered && text.empty()) return 0;
        const uint32_t tag = static_cast<uint32_t>(h >> 32);
        for (size_t s = static_cast<size_t>(h) & m_mask;; s = (s + 1) & m_mask) {
            const Slot slot = m_slots.get()[s];
            if (slot.value == 0) return kNoId;
            if (slot.tag == tag && Same::Equal(TextOf(slot.value), text)) return IdOf(slot.value);
        }
    }

    // After the caller's texts changed or moved: numbers 0 .. Size() - 1 found afresh, in order, the
    // hash of each hashOf(id); a text equal to an earlier one is not found (Find gives the first).
    template <typename HashOf>
    void Rebuild(HashOf&& hashOf) requires kViews {
        const size_t n = m_views.Size();
        const size_t size = SlotsFor(n);
        if (size == m_mask + 1) {
            std::memset(m_slots.get(), 0, size * sizeof(Slot));
        } else {
            m_slots.reset(Allocate<Slot>(size, true));
            m_mask = size - 1;
        }
        m_used = 0;
        uint64_t hashes[kFetchRing];
        FetchAhead(
            n,
            [&](size_t i) {
                hashes[i % kFetchRing] = hashOf(static_cast<uint32_t>(i));
                FetchSlot(hashes[i % kFetchRing]);
            },
            [](size_t) {}, [](size_t) {},
            [&](size_t i) {
                const uint64_t h = hashes[i % kFetchRing];
                const std::string_view text = m_views.Text(static_cast<uint32_t>(i));
                assert(h == Hash(text));
                const uint32_t tag = static_cast<uint32_t>(h >> 32);
                Slot* table = m_slots.get();
                size_t s = static_cast<size_t>(h) & m_mask;
                for (; table[s].value != 0; s = (s + 1) & m_mask)
                    if (table[s].tag == tag && Same::Equal(TextOf(table[s].value), text)) return;
                table[s] = Slot{static_cast<uint32_t>(i + 1), tag};
                ++m_used;
            });
        assert(m_used * 4 <= (m_mask + 1) * 3);
    }

    // Interns textAt(0) .. textAt(n - 1) in order and calls found(i, id, added) for each. Their
    // look-ups are begun ahead in steps (FetchAhead), so that a run over more distinct texts than the
    // caches hold waits for memory once per several texts instead of once per step per text.
    template <typename TextAt, typename Found>
    void InternAll(size_t n, TextAt&& textAt, Found&& found) {
        struct Pending {
            std::string_view text;
            uint64_t h;
        } ring[kFetchRing];
        // While the table fits the caches the later steps only cost their probes.
        const bool far = !kNumbered || m_mask + 1 >= kFarSlots;
        FetchAhead(
            n,
            [&](size_t i) {
                Pending& p = ring[i % kFetchRing];
                p.text = textAt(i);
                p.h = Hash(p.text);
                FetchSlot(p.h);
            },
            [&](size_t i) {
                if (kNumbered && far) FetchEntry(ProbableId(ring[i % kFetchRing].h));
            },
            [&](size_t i) {
                if (far) FetchText(ProbableId(ring[i % kFetchRing].h));
            },
            [&](size_t i) {
                const Pending& p = ring[i % kFetchRing];
                bool added;
                const uint32_t id = Intern(p.text, p.h, added);
                found(i, id, added);
            });
    }

    // The text of an id; valid until the next new text.
    std::string_view Get(uint32_t id) const {
        if constexpr (kViews) return m_views.Text(id);
        return TextAtPlace(kNumbered ? m_places[id] : id);
    }
    // Distinct texts (for CTextInterner, the empty text included).
    size_t Size() const {
        if constexpr (kViews) return m_views.Size();
        return kNumbered ? m_places.size() : m_used + 1;
    }
    // Every text by number, valid until the next new text.
    std::vector<std::string_view> Texts() const requires kNumbered {
        std::vector<std::string_view> texts(Size());
        for (size_t i = 0; i < texts.size(); ++i) texts[i] = Get(static_cast<uint32_t>(i));
        return texts;
    }
    // Back to no text (CTextInterner: the empty text only; a caller's store empties itself).
    void clear() {
        m_arena.reset(Allocate<char>(64, false));
        m_arenaCapacity = 64;
        m_arenaSize = 0;
        if (!kNumbered) m_arena.get()[m_arenaSize++] = 0;  // the empty text at id 0
        m_slots.reset(Allocate<Slot>(kMinSlots, true));
        m_mask = kMinSlots - 1;
        m_used = 0;
        m_places.clear();
        if constexpr (kViews) m_views.clear();
    }

    // The steps of fetching a look-up ahead, each best a while after the one before: the slot of a
    // hash; the id the text of that hash most likely has (from the slots alone: the first of the first
    // few of its probe run whose tag matches, or kNoId; Intern alone tells for sure); where that
    // id's text lies (CTextIndex); the text itself.
    void FetchSlot(uint64_t h) const { FetchEarly(m_slots.get() + (static_cast<size_t>(h) & m_mask)); }
    uint32_t ProbableId(uint64_t h) const {
        const uint32_t tag = static_cast<uint32_t>(h >> 32);
        size_t s = static_cast<size_t>(h) & m_mask;
        for (int k = 0; k < 4; ++k, s = (s + 1) & m_mask) {
            const Slot slot = m_slots.get()[s];
            if (slot.value == 0) return kNoId;
            if (slot.tag == tag) return IdOf(slot.value);
        }
        return kNoId;
    }
    void FetchEntry(uint32_t id) const {
        if constexpr (kViews) {
            if (id != kNoId) m_views.FetchEntry(id);
        } else if (kNumbered && id != kNoId) {
            FetchEarly(&m_places[id]);
        }
    }
    void FetchText(uint32_t id) const {
        if constexpr (kViews) {
            if (id != kNoId) m_views.FetchText(id);
        } else if (id != kNoId) {
            FetchEarly(m_arena.get() + (kNumbered ? m_places[id] : id));
        }
    }

private:
    // A slot's value: the text's place (CTextInterner) or number + 1 (CTextIndex); 0 = free. The tag,
    // the hash's high half, tells most mismatches apart without touching the arena.
    struct Slot {
        uint32_t value;
        uint32_t tag;
    };
    static constexpr size_t kMinSlots = 64;
    static constexpr size_t kFarSlots = size_t{1} << 20;

    // At most three quarters full keeps the linear probe runs short.
    static size_t SlotsFor(size_t texts) {
        size_t size = kMinSlots;
        while (size * 3 < texts * 4) size *= 2;
        return size;
    }

    // The text that lies at `place` in the arena.
    std::string_view TextAtPlace(size_t place) const {
        assert(place < m_arenaSize);
        const auto* p = reinterpret_cast<const unsigned char*>(m_arena.get()) + place;
        size_t length = *p++;
        if (length >= 0x80) {
            // A longer text: its length as 7-bit groups, low group first.
            length &= 0x7F;
            for (int shift = 7;; shift += 7) {
                const unsigned char b = *p++;
                length |= static_cast<size_t>(b & 0x7F) << shift;
                if (b < 0x80) break;
            }
        }
        return std::string_view(reinterpret_cast<const char*>(p), length);
    }

    uint32_t IdOf(uint32_t value) const { return kNumbered ? value - 1 : value; }
    uint32_t PlaceOf(uint32_t value) const { return kNumbered ? m_places[value - 1] : value; }
    std::string_view TextOf(uint32_t value) const {
        if constexpr (kViews) return m_views.Text(value - 1);
        return TextAtPlace(PlaceOf(value));
    }

    // The host's large tables and arenas in huge pages (see CBigBlockAllocator); a plug-in's tables
    // live beside its other work, where huge pages measured larger and no faster.
    template <typename T>
    static T* Allocate(size_t count, bool zero) {
        if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = count * sizeof(T);
        if (kNumbered) {
            void* p = zero ? std::calloc(count, sizeof(T)) : std::malloc(bytes ? bytes : 1);
            if (!p) throw std::bad_alloc();
            return static_cast<T*>(p);
        }
        void* p = zero && bytes < kHugePage ? std::calloc(count, sizeof(T)) : AllocateBigBlock(bytes);
        if (!p) throw std::bad_alloc();
        if (zero && bytes >= kHugePage) std::memset(p, 0, bytes);
        return static_cast<T*>(p);
    }

    bool InArena(std::string_view text) const {
        const std::less_equal<const char*> le;
        return le(m_arena.get(), text.data()) && le(text.data(), m_arena.get() + m_arenaCapacity);
    }

    // Appends a text not yet known (Hash `h`) and fills free slot `s` with it.
    [[gnu::noinline]] uint32_t Add(std::string_view text, uint64_t h, size_t s) {
        if constexpr (kViews) {
            const uint32_t id = m_views.Add(text, h);
            assert(id + 1 == m_views.Size() && Same::Equal(m_views.Text(id), text));
            return Place(id + 1, h, s);
        }
        // A new text that is a view into this arena would move with it.
        if (InArena(text)) {
            const std::string copy(text);
            return Add(copy, h, s);
        }
        unsigned char length[10];
        size_t header = 0;
        for (size_t n = text.size();; n >>= 7) {
            length[header++] = static_cast<unsigned char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
            if (n < 0x80) break;
        }
        const size_t need = m_arenaSize + header + text.size();
        // Ids are 32-bit places in the arena.
        if (need > UINT32_MAX) throw std::length_error("Too many distinct texts.");
        if (need > m_arenaCapacity) {
            size_t capacity = m_arenaCapacity * 2;
            while (capacity < need) capacity *= 2;
            if constexpr (kNumbered) {
                // From the C heap: a large arena grows by remapping, without a second copy beside it.
                char* grown = static_cast<char*>(std::realloc(m_arena.get(), capacity));
                if (!grown) throw std::bad_alloc();
                (void)m_arena.release();
                m_arena.reset(grown);
            } else {
                std::unique_ptr<char, CBlockFree> grown(Allocate<char>(capacity, false));
                std::memcpy(grown.get(), m_arena.get(), m_arenaSize);
                m_arena = std::move(grown);
            }
            m_arenaCapacity = capacity;
        }
        const uint32_t place = static_cast<uint32_t>(m_arenaSize);
        std::memcpy(m_arena.get() + m_arenaSize, length, header);
        if (!text.empty()) std::memcpy(m_arena.get() + m_arenaSize + header, text.data(), text.size());
        m_arenaSize = need;
        uint32_t value = place;
        if constexpr (kNumbered) {
            m_places.push_back(place);
            value = static_cast<uint32_t>(m_places.size());
        }
        return Place(value, h, s);
    }

    // Fills free slot `s` with a new text's value.
    uint32_t Place(uint32_t value, uint64_t h, size_t s) {
        assert(m_slots.get()[s].value == 0 && value != 0);
        m_slots.get()[s] = Slot{value, static_cast<uint32_t>(h >> 32)};
        if (++m_used * 4 > (m_mask + 1) * 3) Rehash((m_mask + 1) * 2);
        return IdOf(value);
    }

    // Into a table of `size` slots, front to back through the arena: each text is placed a few texts
    // after its slot is fetched.
    void Rehash(size_t size) {
        std::unique_ptr<Slot, CBlockFree> table(Allocate<Slot>(size, true));
        Slot* t = table.get();
        const size_t mask = size - 1;
        constexpr size_t kLag = 16;  // a power of two
        Slot pending[kLag];
        uint64_t hashes[kLag];
        const auto place = [t, mask](const Slot& slot, uint64_t h) {
            size_t j = static_cast<size_t>(h) & mask;
            while (t[j].value) j = (j + 1) & mask;
            t[j] = slot;
        };
        if constexpr (kViews) {
            // The hashes from the old slots and the views' store: the caller's texts, wherever they
            // lie, are not read again.
            const Slot* old = m_slots.get();
            for (size_t j = 0; j <= m_mask; ++j)
                if (old[j].value) place(old[j], m_views.HashOf(old[j].value - 1, old[j].tag));
            m_slots = std::move(table);
            m_mask = mask;
            return;
        }
        size_t k = 0;
        for (size_t at = kNumbered ? 0 : 1; at < m_arenaSize; ++k) {
            const std::string_view text = TextAtPlace(at);
            const uint64_t h = Hash(text);
            FetchEarlyForWrite(t + (h & mask));
            if (k >= kLag) place(pending[k % kLag], hashes[k % kLag]);
            const uint32_t value = kNumbered ? static_cast<uint32_t>(k + 1) : static_cast<uint32_t>(at);
            pending[k % kLag] = Slot{value, static_cast<uint32_t>(h >> 32)};
            hashes[k % kLag] = h;
            at = static_cast<size_t>(text.data() - m_arena.get()) + text.size();
        }
        for (size_t i = k > kLag ? k - kLag : 0; i < k; ++i) place(pending[i % kLag], hashes[i % kLag]);
        assert(k == m_used);
        m_slots = std::move(table);
        m_mask = mask;
    }

    std::unique_ptr<char, CBlockFree> m_arena;
    size_t m_arenaSize = 0;
    size_t m_arenaCapacity = 0;
    std::unique_ptr<Slot, CBlockFree> m_slots;
    size_t m_mask = 0;
    size_t m_used = 0;               // slots in use
    std::vector<uint32_t> m_places;  // CTextIndex: number -> place in the arena
    [[no_unique_address]] Views m_views;
};

using CTextInterner = TTextInterner<false>;
using CTextIndex = TTextInterner<true>;
using CTextViewIndex = TTextInterner<true, CKeptViews>;
