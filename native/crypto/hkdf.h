#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret_bytes.h"

namespace tambrel::crypto {

inline constexpr size_t kHkdfSha256MaxOutput = 255 * 32;

// HKDF with SHA-256 (RFC 5869). An empty salt is a salt of zero bytes, which the RFC treats as
// HashLen zero bytes. The info may have any length. The output may be 1 to 8160 bytes; other
// lengths fail with InvalidArgument, the only failure.
[[nodiscard]] base::Result<base::SecretBytes> hkdf_sha256(base::ByteView ikm, base::ByteView salt,
                                                          base::ByteView info, size_t length);

// The same into the caller's buffer (1 to 8160 bytes; other sizes fail with InvalidArgument): no
// guarded allocation, for the hot paths that derive many short keys and keep them only for a
// moment. Intermediate state is wiped; wiping `out` is the caller's.
[[nodiscard]] base::Status hkdf_sha256_into(base::ByteView ikm, base::ByteView salt,
                                            base::ByteView info, std::span<uint8_t> out);
}  // namespace tambrel::crypto
