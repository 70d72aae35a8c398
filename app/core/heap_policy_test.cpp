#include "core/heap_policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tambrel {
namespace {

#if defined(__GLIBC__)
// Bytes the allocator holds in mappings of their own, given back to the system when freed.
size_t mappedBytes() { return mallinfo2().hblkhd; }

// Touched and seen from outside, so that the compiler leaves the allocation in.
void* touched(size_t bytes) {
    void* block = std::malloc(bytes);
    if (block != nullptr) std::memset(block, 1, bytes);
    asm volatile("" : : "g"(block) : "memory");
    return block;
}

// After a large block is freed (a save's buffer), a block of a few megabytes (a merge's list or
// id table) still has a mapping of its own, so that freeing it gives its memory back.
TEST(HeapPolicyTest, BlocksOfMegabytesStayMappedAfterALargerOneIsFreed) {
    // A sanitizer's allocator takes no settings (it answers 0); this one is the default anyway.
    if (mallopt(M_PERTURB, 0) == 0) GTEST_SKIP() << "an allocator without the setting";
    applyHeapPolicy();
    std::free(touched(size_t{16} << 20));
    // The heap's free end given back first: a block the heap could still hold there would come
    // from it whatever the policy.
    (void)malloc_trim(0);
    const size_t before = mappedBytes();
    void* block = touched(size_t{4} << 20);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(mappedBytes(), before + (size_t{4} << 20));
    std::free(block);
    EXPECT_EQ(mappedBytes(), before);
}
#endif

}  // namespace
}  // namespace tambrel
