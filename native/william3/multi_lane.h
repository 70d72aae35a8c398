#pragma once

#include <cstddef>
#include <cstdint>

#include "william3/simd_level.h"

// Multi-lane chunk hashing: several independent chunks compressed together, one chunk per vector
// lane. Kept free of anything but plain declarations because the kernels' translation units are
// built for SSE4.1 and AVX2.

namespace tambrel::william3 {

// One lane's input. `bytes` is borrowed for the call and must hold `length` bytes (0 to 1024;
// may be null when length is 0).
struct ChunkInput {
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    uint64_t counter = 0;
    uint8_t flags = 0;
    uint8_t start_flags = 0;
    uint8_t end_flags = 0;
};

// Output i (32 bytes at out + 32 * i) is exactly william3_hash_chunk of inputs[i] with the same
// key words, counter, flags, start flags and end flags. Lanes may differ in length, counter and
// flags. Requires: 1 <= n <= 4 (sse41) or 1 <= n <= 8 (avx2), and a processor of that level.
// Re-entrant; touches nothing but its arguments.
void william3_compress_sse41(const ChunkInput* inputs, size_t n, const uint32_t key_words[8],
                             uint8_t* out);
void william3_compress_avx2(const ChunkInput* inputs, size_t n, const uint32_t key_words[8],
                            uint8_t* out);

namespace detail {

// One chunk, exactly as william3_hash_chunk, with the SSE4.1 single-block compression: faster
// than the portable code for a lone chunk and than a multi-lane call with one lane in use.
// Requires: a processor with SSE4.1.
void hash_chunk_sse41(const ChunkInput& input, const uint32_t key_words[8], uint8_t out[32]);

// Any number of inputs at `level`: groups of 8 (Avx2) or 4 (Sse41) through the kernels above (a
// remainder of at most 4 at Avx2 through the 4-lane kernel), a lone input through
// hash_chunk_sse41, one by one through the portable chunk step at Portable. Requires: n >= 1.
void hash_chunk_lanes(SimdLevel level, const ChunkInput* inputs, size_t n,
                      const uint32_t key_words[8], uint8_t* out);

}  // namespace detail

}  // namespace tambrel::william3
