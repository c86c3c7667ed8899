#pragma once
// Numbers distinct texts in the order they first come: a million hit texts cost one cheap hash and
// mostly one probe each, where a node-based map chases a pointer per hit.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "Prefetch.h"

namespace kpv {

class CTextIndex {
public:
    // With `copyTexts`, each new text is copied into the index's own blocks: the texts then need not
    // outlive it, and comparing a text with a known one reads compact memory instead of a scattered line.
    explicit CTextIndex(bool copyTexts = false) : m_bCopyTexts(copyTexts) {}

    // The number of `text`, which must outlive the index unless it copies texts; `added` tells whether
    // it is new.
    uint32_t Add(std::string_view text, bool& added) { return Add(text, Hash(text), added); }
    // As above, with `h` = Hash(text) worked out before (for Prefetch).
    uint32_t Add(std::string_view text, uint64_t h, bool& added) {
        if (m_texts.size() * 2 >= m_slots.size()) Grow();
        const size_t mask = m_slots.size() - 1;
        for (size_t s = static_cast<size_t>(h) & mask;; s = (s + 1) & mask) {
            const Slot slot = m_slots[s];
            if (slot.id == 0) {
                m_slots[s] = Slot{static_cast<uint32_t>(m_texts.size() + 1), static_cast<uint32_t>(h >> 32)};
                m_texts.push_back(m_bCopyTexts ? Copy(text) : text);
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
    // Frees the look-up and the list of texts; copied texts stay where they are for views taken of
    // them. Nothing else may be asked of the index afterwards.
    void KeepCopiesOnly() {
        std::vector<Slot>().swap(m_slots);
        std::vector<std::string_view>().swap(m_texts);
    }

    // Starts loading the slot where a text of hash `h` is looked for.
    void Prefetch(uint64_t h) const {
        if (!m_slots.empty()) FetchEarly(&m_slots[static_cast<size_t>(h) & (m_slots.size() - 1)]);
    }
    static constexpr uint32_t kNoGuess = UINT32_MAX;
    // The number a text of hash `h` most likely has, from the slots alone (best Prefetch()ed before):
    // the first among the first few of its probe run whose check matches, or kNoGuess. Lets a caller fetch
    // what belongs to that number early; Add() alone tells the number for sure.
    uint32_t Guess(uint64_t h) const {
        if (m_slots.empty()) return kNoGuess;
        const size_t mask = m_slots.size() - 1;
        const uint32_t check = static_cast<uint32_t>(h >> 32);
        for (size_t s = static_cast<size_t>(h) & mask, k = 0; k < 4; s = (s + 1) & mask, ++k) {
            const Slot slot = m_slots[s];
            if (slot.id == 0) return kNoGuess;
            if (slot.check == check) return slot.id - 1;
        }
        return kNoGuess;
    }
    // Start loading the list entry, or the copied text, of a number Guess() gave.
    void PrefetchEntry(uint32_t id) const {
        if (id != kNoGuess) FetchEarly(&m_texts[id]);
    }
    void PrefetchText(uint32_t id) const {
        if (id != kNoGuess) FetchEarly(m_texts[id].data());
    }
    // Adds textAt(0) .. textAt(n - 1) in order and calls found(i, number, added) for each. The look-ups
    // of the texts a little further on are started early, in steps (slot, then list entry, then copy),
    // so that a run over more distinct texts than the caches hold waits for memory once per several
    // texts instead of three times per text.
    template <typename TextAt, typename Found>
    void AddAll(size_t n, TextAt&& textAt, Found&& found) {
        constexpr size_t kStep = 16, kRing = 64;  // kRing: a power of two above 3 * kStep
        constexpr size_t kFarSlots = size_t{1} << 20;
        struct Pending {
            std::string_view text;
            uint64_t h;
        } ring[kRing];
        const auto start = [&](size_t i) {
            Pending& p = ring[i % kRing];
            p.text = textAt(i);
            p.h = Hash(p.text);
            Prefetch(p.h);
        };
        for (size_t i = 0; i < n && i < 3 * kStep; ++i) start(i);
        for (size_t i = 0; i < n; ++i) {
            if (i + 3 * kStep < n) start(i + 3 * kStep);
            // While the index still fits the caches the later steps only cost their probes.
            if (m_slots.size() >= kFarSlots) {
                if (i + 2 * kStep < n) PrefetchAhead(ring[(i + 2 * kStep) % kRing].h, false);
                if (i + kStep < n) PrefetchAhead(ring[(i + kStep) % kRing].h, true);
            }
            const Pending& p = ring[i % kRing];
            bool added;
            const uint32_t id = Add(p.text, p.h, added);
            found(i, id, added);
        }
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

private:
    struct Slot {
        uint32_t id;     // text number + 1, 0 = free
        uint32_t check;  // high half of the hash
    };
    // Starts loading the list entry (or, with `text`, the text) of the text of hash `h`, as Guess() finds it.
    void PrefetchAhead(uint64_t h, bool text) const {
        const uint32_t id = Guess(h);
        if (text)
            PrefetchText(id);
        else
            PrefetchEntry(id);
    }
    static uint64_t Mix(uint64_t h, uint64_t v) {
        h ^= v * 0x9E3779B97F4A7C15ull;
        h = (h << 27 | h >> 37) * 0xC2B2AE3D27D4EB4Full;
        return h;
    }
    std::string_view Copy(std::string_view text) {
        constexpr size_t kBlock = size_t{1} << 20;
        if (text.size() > kBlock / 4) {  // a block of its own, leaving the current one's room
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(text.size()));
            std::memcpy(m_blocks.back().get(), text.data(), text.size());
            return {m_blocks.back().get(), text.size()};
        }
        if (text.size() > m_nFree) {
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
            m_pFree = m_blocks.back().get();
            m_nFree = kBlock;
        }
        if (!text.empty()) std::memcpy(m_pFree, text.data(), text.size());
        const std::string_view copy(m_pFree, text.size());
        m_pFree += text.size();
        m_nFree -= text.size();
        return copy;
    }
    void Grow() {
        std::vector<Slot> slots(m_slots.empty() ? 1024 : m_slots.size() * 2, Slot{0, 0});
        const size_t mask = slots.size() - 1;
        // The texts are hashed a few ahead and their slots fetched early: the table is too large for the
        // cache just when growing costs most.
        constexpr uint32_t kAhead = 16;
        uint64_t ahead[kAhead];
        const uint32_t n = static_cast<uint32_t>(m_texts.size());
        for (uint32_t i = 0; i < n + kAhead; ++i) {
            if (i >= kAhead) {
                const uint32_t t = i - kAhead;
                const uint64_t h = ahead[t % kAhead];
                size_t s = static_cast<size_t>(h) & mask;
                while (slots[s].id != 0) s = (s + 1) & mask;
                slots[s] = Slot{t + 1, static_cast<uint32_t>(h >> 32)};
            }
            if (i < n) {
                const uint64_t h = Hash(m_texts[i]);
                FetchEarly(&slots[static_cast<size_t>(h) & mask]);
                ahead[i % kAhead] = h;
            }
        }
        m_slots.swap(slots);
    }

    std::vector<Slot> m_slots;  // open addressing, power-of-two size
    std::vector<std::string_view> m_texts;
    bool m_bCopyTexts;
    std::vector<std::unique_ptr<char[]>> m_blocks;  // the copies, never moved
    char* m_pFree = nullptr;
    size_t m_nFree = 0;
};

}  // namespace kpv
