#pragma once

#include "base/bytes.h"
#include "crypto/sha2.h"

namespace tambrel::crypto {

// HMAC (RFC 2104) over SHA-256, with a key of any length (keys longer than the
// hash's block are hashed first, as the RFC says). These cannot fail.
//
// Compare a received MAC with constant_time_equal (crypto/constant_time.h), never with ==.
[[nodiscard]] Sha256Digest hmac_sha256(base::ByteView key, base::ByteView message);

}  // namespace tambrel::crypto
