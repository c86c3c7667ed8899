#include "BigBlockAllocator.h"

#include <sys/mman.h>

#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

void* AllocateBigBlock(size_t bytes) {
    void* p = nullptr;
    if (bytes >= kHugePage) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (rounded < bytes) throw std::bad_alloc();
        p = std::aligned_alloc(kHugePage, rounded);
        // Only advice: without huge pages the block works the same.
        if (p) madvise(p, rounded, MADV_HUGEPAGE);
    } else {
        p = std::malloc(bytes ? bytes : 1);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

CBigBlockPrefault::CBigBlockPrefault(void* block, size_t bytes)
    : m_pBlock(static_cast<char*>(block)), m_nBytes(bytes) {
    // Below a few huge pages a thread costs more than it saves.
    if (bytes >= 8 * kHugePage) m_thread.Start(1, [this](unsigned) { Run(); });
}

CBigBlockPrefault::~CBigBlockPrefault() {
    m_bStop = true;
    m_thread.Join();
}

void CBigBlockPrefault::Run() {
    // Whole huge pages from the last one down; the filler's own faults meet them in the middle.
    const auto begin = reinterpret_cast<uintptr_t>(m_pBlock);
    const uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
    for (uintptr_t at = (begin + m_nBytes) / kHugePage * kHugePage; at > first && !m_bStop;) {
        at -= kHugePage;
        if (madvise(reinterpret_cast<void*>(at), kHugePage, MADV_POPULATE_WRITE) != 0) break;
    }
}
