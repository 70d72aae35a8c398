#pragma once

// Payload bytes for the hashing benchmarks: the same pseudo-random bytes for a given size in every
// run, made once per size and kept for the program's life (several benchmark threads may ask at
// once).
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>

#include "base/bytes.h"

namespace tambrel::bench {

inline const base::Bytes& randomInput(size_t size) {
    static std::mutex mutex;
    static std::map<size_t, base::Bytes> inputs;
    std::lock_guard lock(mutex);
    auto [it, added] = inputs.try_emplace(size);
    if (added) {
        std::mt19937 rng(static_cast<uint32_t>(size));
        it->second.resize(size);
        for (auto& b : it->second) b = static_cast<uint8_t>(rng());
    }
    return it->second;
}

}  // namespace tambrel::bench
