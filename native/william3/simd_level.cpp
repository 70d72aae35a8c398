#include "william3/simd_level.h"

#include <atomic>

namespace tambrel::william3 {

namespace {

// The level plus 1; 0 until the first reader has asked the processor. One for the process: it
// stands for the processor the process runs on, which every pool and caller shares.
std::atomic<uint8_t> g_levelByte{0};

SimdLevel ask_processor() {
#if defined(__x86_64__) || defined(__i386__)
    // libgcc's cached feature detection, which also checks that the OS saves the AVX state.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
    if (__builtin_cpu_supports("sse4.1")) return SimdLevel::Sse41;
#endif
    return SimdLevel::Portable;
}

}  // namespace

SimdLevel william3_simd_level() {
    const uint8_t stored = g_levelByte.load(std::memory_order_acquire);
    if (stored >= 1 && stored <= 3) return static_cast<SimdLevel>(stored - 1);
    const SimdLevel level = ask_processor();
    g_levelByte.store(static_cast<uint8_t>(static_cast<uint8_t>(level) + 1),
                      std::memory_order_release);
    return level;
}

SimdLevel william3_detect_simd_level() { return ask_processor(); }

bool william3_override_simd_level_for_testing(SimdLevel level) {
    if (static_cast<uint8_t>(level) > static_cast<uint8_t>(ask_processor())) return false;
    g_levelByte.store(static_cast<uint8_t>(static_cast<uint8_t>(level) + 1),
                      std::memory_order_release);
    return true;
}

}  // namespace tambrel::william3
