#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tambrel::bab {

// Areas from this size on ask for transparent huge pages: a fresh 32 MiB area then takes 16 page
// faults instead of 8192, which took longer than hashing its bytes.
inline constexpr size_t kHugePageThreshold = 4 * 1024 * 1024;
inline constexpr uintptr_t kHugePageSize = 2 * 1024 * 1024;

// Asks for huge pages for the whole huge pages inside [data, data + size) when the range is at
// least kHugePageThreshold long. Only a hint: a refusal changes nothing.
inline void advise_huge_pages(const void* data, size_t size) {
    if (size < kHugePageThreshold) return;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t first = (begin + kHugePageSize - 1) & ~(kHugePageSize - 1);
    const uintptr_t end = (begin + size) & ~(kHugePageSize - 1);
    if (end > first) (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace tambrel::bab
