#pragma once

#include <cstddef>
#include <cstdint>

namespace tambrel::william3 {

// How chunks are compressed: one at a time, 4 at a time with SSE4.1, or 8 at a time with AVX2.
// The level never changes a result, only the speed.
enum class SimdLevel : uint8_t {
    Portable = 0,
    Sse41 = 1,
    Avx2 = 2,
};

// Lanes per multi-lane call: 4 at Sse41, 8 at Avx2, 1 at Portable (which has no multi-lane call).
[[nodiscard]] constexpr size_t lane_count(SimdLevel level) {
    switch (level) {
        case SimdLevel::Portable:
            return 1;
        case SimdLevel::Sse41:
            return 4;
        case SimdLevel::Avx2:
            return 8;
    }
    return 1;
}

// The process-wide level. The first call asks the processor (AVX2 gives Avx2, else SSE4.1 gives
// Sse41, else Portable) and keeps the answer; later calls read it without a lock. Two threads
// racing through the first call detect and store the same value.
[[nodiscard]] SimdLevel william3_simd_level();

// The highest level this processor can run, asked afresh (the query itself is cached by the
// runtime). Levels above it are never used: code that is handed a higher level runs this one.
[[nodiscard]] SimdLevel william3_detect_simd_level();

// Tests and benchmarks only: replaces the process-wide level so that william3_digest and pools
// spawned afterwards run at `level`. Returns false, changing nothing, when the processor cannot
// run that level. Pools keep the level their workers read when they started.
[[nodiscard]] bool william3_override_simd_level_for_testing(SimdLevel level);

}  // namespace tambrel::william3
