#include "core/heap_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// This process's resident size, in bytes.
size_t residentBytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return size_t(resident) * size_t(sysconf(_SC_PAGESIZE));
}

// Freed blocks between blocks still in use stay resident (the heap cannot shrink past a live
// block) until the free heap is given back.
TEST(HeapPolicyTest, FreedBlocksBetweenLiveOnesGoBackWhenTheFreeHeapIsReturned) {
    if (mallopt(M_PERTURB, 0) == 0) GTEST_SKIP() << "an allocator without the setting";
    applyHeapPolicy();
    constexpr size_t kBlock = 16 * 1024;
    constexpr size_t kFreed = (size_t{64} << 20) / kBlock;
    std::vector<void*> freed;
    std::vector<void*> kept;
    freed.reserve(kFreed);
    kept.reserve(kFreed / 3 + 1);
    for (size_t i = 0; i < kFreed; ++i) {
        freed.push_back(touched(kBlock));
        // After every third block one that stays, of the same size so that it comes from where
        // the freed ones come from: they cannot join the heap's free end.
        if (i % 3 == 2) kept.push_back(touched(kBlock));
    }
    for (void* block : freed) std::free(block);
    const size_t before = residentBytes();
    returnFreeHeap();
    const size_t after = residentBytes();
    for (void* block : kept) std::free(block);
    EXPECT_LE(after + (size_t{32} << 20), before);
}
#endif

}  // namespace
}  // namespace tambrel
