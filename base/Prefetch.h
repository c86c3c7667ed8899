#pragma once
#include <cstddef>

// Starts loading the cache line at `p` for a read (or a write) soon after. Always inlined: the empty
// volatile statement keeps the compiler from dropping the fetch when it has no other effect.
[[gnu::always_inline]] inline void FetchEarly(const void* p) {
    __builtin_prefetch(p);
    asm volatile("" : : "r"(p));
}

[[gnu::always_inline]] inline void FetchEarlyForWrite(const void* p) {
    __builtin_prefetch(p, 1);
    asm volatile("" : : "r"(p));
}

// Items in flight in FetchAhead: a caller keeps what start(i) worked out in a ring of this many.
constexpr size_t kFetchRing = 64;
constexpr size_t kFetchStep = 16;  // 3 * kFetchStep < kFetchRing

// Walks i = 0 .. n-1 in order, each item's look-up begun in steps ahead of its turn, so that the
// cache misses of several items overlap instead of each waiting for its own in a row: start(i) three
// steps before finish(i) (work out the hash, fetch the slot), near(i) two steps before and nearer(i)
// one step before (fetch what the slot names, then what that names).
template <class Start, class Near, class Nearer, class Finish>
[[gnu::always_inline]] inline void FetchAhead(size_t n, Start&& start, Near&& near, Nearer&& nearer,
                                              Finish&& finish) {
    static_assert(3 * kFetchStep < kFetchRing && (kFetchRing & (kFetchRing - 1)) == 0);
    for (size_t i = 0; i < n && i < 3 * kFetchStep; ++i) start(i);
    for (size_t i = 0; i < n; ++i) {
        if (i + 3 * kFetchStep < n) start(i + 3 * kFetchStep);
        if (i + 2 * kFetchStep < n) near(i + 2 * kFetchStep);
        if (i + kFetchStep < n) nearer(i + kFetchStep);
        finish(i);
    }
}
