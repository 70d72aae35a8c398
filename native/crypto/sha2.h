#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace tambrel::crypto {

inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kSha512Size = 64;

using Sha256Digest = std::array<uint8_t, kSha256Size>;
using Sha512Digest = std::array<uint8_t, kSha512Size>;

// SHA-256 (FIPS 180-4). These cannot fail, so they return the digest itself rather
// than a Result.
[[nodiscard]] Sha256Digest sha256(base::ByteView data);

// Incremental forms for input that arrives in pieces:
//
//   Sha256 h;
//   h.update(header);
//   h.update(body);
//   Sha256Digest d = h.finish();
//
// finish() may be called once; the object is then spent. Copyable (a copy forks the state).
// Thread-safety: none.
class Sha256 {
public:
    Sha256();
    void update(base::ByteView data);
    [[nodiscard]] Sha256Digest finish();

private:
    alignas(8) unsigned char m_state[128];
};

}  // namespace tambrel::crypto
