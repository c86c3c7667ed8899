#pragma once
// Blocks of megabytes that are filled once (a million hits, their hit lines, a report's text) are
// asked for in huge pages: the first touch then costs one page fault per 2 MiB instead of one per
// 4 KiB. Blocks come from the C heap and are freed with std::free.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

#include "WorkPieces.h"

constexpr size_t kHugePage = size_t{2} << 20;

// A block of `bytes` (huge-page advised from 2 MiB on). Throws std::bad_alloc.
void* AllocateBigBlock(size_t bytes);

// Gives a block back to the C heap: the deleter of a std::unique_ptr that owns one.
struct CBlockFree {
    void operator()(void* p) const { std::free(p); }
};

// While one thread fills a big block front to back, another maps its pages from the back, so the
// cost of first touches is shared between two cores. Only pages are mapped, no byte is written; the
// helper stops when this object goes. Without a helper the filler touches the pages itself.
class CBigBlockPrefault {
public:
    CBigBlockPrefault(void* block, size_t bytes);
    ~CBigBlockPrefault();
    CBigBlockPrefault(const CBigBlockPrefault&) = delete;
    CBigBlockPrefault& operator=(const CBigBlockPrefault&) = delete;

private:
    void Run();
    char* m_pBlock;
    size_t m_nBytes;
    std::atomic<bool> m_bStop{false};
    CHelperThreads m_thread;  // last: joined before the members it reads go
};

template <typename T>
class CBigBlockAllocator {
public:
    using value_type = T;
    CBigBlockAllocator() = default;
    template <typename U>
    CBigBlockAllocator(const CBigBlockAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateBigBlock(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <typename U>
    bool operator==(const CBigBlockAllocator<U>&) const {
        return true;
    }
};

// As CBigBlockAllocator, but elements made without arguments are left unwritten: for records that
// the filler writes whole anyway.
template <typename T>
class CUninitBigBlockAllocator : public CBigBlockAllocator<T> {
public:
    CUninitBigBlockAllocator() = default;
    template <typename U>
    CUninitBigBlockAllocator(const CUninitBigBlockAllocator<U>&) {}
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
