#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/bytes.h"
#include "core/secret_buffer.h"

namespace tambrel::keys {

// The source of random bytes the keys subsystem draws from: fills the span it is given. The
// process's one source is secureRandom() (the kernel's generator through libsodium); tests pass
// a deterministic one to reach paths that chance almost never takes.
using RandomSource = std::function<void(std::span<uint8_t>)>;

// The process-wide cryptographically secure source; every byte uniform in 0..255. Thread-safe.
[[nodiscard]] const RandomSource& secureRandom();

[[nodiscard]] SecretBuffer randomSecret(const RandomSource& source, size_t size);
[[nodiscard]] base::Bytes randomBytes(const RandomSource& source, size_t size);

}  // namespace tambrel::keys
