#pragma once

#include <array>
#include <cstdint>

namespace tambrel::willow {

// A namespace id, subspace id or public key: always exactly 32 bytes.
using Id32 = std::array<uint8_t, 32>;
// An Ed25519 signature: always exactly 64 bytes.
using Signature64 = std::array<uint8_t, 64>;

}  // namespace tambrel::willow
