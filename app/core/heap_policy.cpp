#include "core/heap_policy.h"

#include <cstddef>  // defines __GLIBC__ on the C library that has the setting

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tambrel {

namespace {

// The allocator's own starting threshold: blocks of 128 KiB and more have mappings of their own.
constexpr int kMappedBlockBytes = 128 * 1024;

}  // namespace

void applyHeapPolicy() {
#if defined(__GLIBC__)
    // Setting the threshold also ends its rise with each large block freed.
    (void)mallopt(M_MMAP_THRESHOLD, kMappedBlockBytes);
    // 0 turns the fast lists off.
    (void)mallopt(M_MXFAST, 0);
#endif
}

void returnFreeHeap() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}

}  // namespace tambrel
