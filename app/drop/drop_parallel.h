#pragma once

#include <cstddef>
#include <functional>

namespace tambrel::drop {

// Runs fn(begin, end) over consecutive slices of [0, count): one slice per processor core, each
// of at least minSlice items (fewer items: one slice on the calling thread). The calling thread
// takes the first slice. When slices throw, the first slice's exception (in index order) is
// rethrown once all have finished. For the pure batch steps of Drop building and reading (digests,
// signatures, record decoding), which run on a background worker already.
void forEachSlice(size_t count, size_t minSlice, const std::function<void(size_t, size_t)>& fn);

}  // namespace tambrel::drop
