#pragma once
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

// Blocks of megabytes that are filled once (a million hits, their hit lines) are asked for in huge
// pages: the first touch then costs one page fault per 2 MiB instead of one per 4 KiB, and on a
// virtual machine those faults were most of the time spent filling them. Freed with std::free.
void* AllocateBigBlock(size_t bytes);

// While one thread fills a big block front to back, another maps its pages from the back, so the
// cost of first touches is shared between two cores. Only pages are mapped, no byte is written;
// the helper stops when this object goes. Without a second thread or kernel support the filler
// simply touches the pages itself.
class CBigBlockPrefault {
public:
    CBigBlockPrefault(void* block, size_t bytes);
    ~CBigBlockPrefault();
    CBigBlockPrefault(const CBigBlockPrefault&) = delete;
    CBigBlockPrefault& operator=(const CBigBlockPrefault&) = delete;

private:
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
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
