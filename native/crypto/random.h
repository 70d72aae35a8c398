#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret_bytes.h"

namespace tambrel::crypto {

// The process-wide cryptographically secure random source (libsodium's randombytes, which reads
// the kernel's getrandom). Every byte is uniform in 0..255. Thread-safe.

// Fills `out` with random bytes.
[[nodiscard]] base::Status random_fill(std::span<uint8_t> out);

// `size` random bytes in guarded memory, for keys and seeds.
[[nodiscard]] base::Result<base::SecretBytes> random_secret(size_t size);

}  // namespace tambrel::crypto
