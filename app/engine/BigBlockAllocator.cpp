#include "BigBlockAllocator.h"

#include <sys/mman.h>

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
