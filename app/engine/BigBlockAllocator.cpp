#include "BigBlockAllocator.h"

#include <sys/mman.h>

#include <cstdint>
#include <system_error>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {
constexpr size_t kHugePage = 2 << 20;
}

void* AllocateBigBlock(size_t bytes) {
    void* p = nullptr;
    if (bytes >= kHugePage) {
        size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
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

CBigBlockPrefault::CBigBlockPrefault(void* block, size_t bytes) {
    // Below a few huge pages a thread costs more than it saves.
    if (bytes < 8 * kHugePage) return;
    const auto begin = reinterpret_cast<uintptr_t>(block);
    try {
        m_thread = std::thread([this, begin, bytes] {
            // Whole huge pages from the last one down; the filler's own faults meet them in the middle.
            const uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
            for (uintptr_t at = (begin + bytes) / kHugePage * kHugePage; at > first && !m_bStop;) {
                at -= kHugePage;
                if (madvise(reinterpret_cast<void*>(at), kHugePage, MADV_POPULATE_WRITE) != 0) break;
            }
        });
    } catch (const std::system_error&) {
    }
}

CBigBlockPrefault::~CBigBlockPrefault() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
}
