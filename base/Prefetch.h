#pragma once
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
