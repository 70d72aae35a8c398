#pragma once

#include "base/bytes.h"

namespace tambrel::willow {

// The strict rules applied before any Ed25519 signature over Willow data is trusted. Every
// verifier in the application and the native library (capability checks, entry tokens, the
// batch verification of the native interface) goes through these functions, so they can never
// disagree about which keys and signatures are acceptable.
//
// All functions are pure and thread-safe.

// True when `key` is one of the nine blocked encodings of small-order points (the identity,
// points of order 2, 4 and 8, and their forms with the sign bit set). Each candidate is compared
// over all of its bytes. A key that is not 32 bytes is not one of them.
[[nodiscard]] bool isBlockedPublicKey(base::ByteView key);

// True when `scalar`, 32 bytes read as a little-endian number, is below the group order
// ℓ = 2^252 + 27742317777372353535851937790883648493. Equal to ℓ is not canonical.
[[nodiscard]] bool isCanonicalScalar(base::ByteView scalar);

// The pre-checks: a 32-byte key that is not blocked and a 64-byte signature whose second half
// (the scalar S) is canonical.
[[nodiscard]] bool passes_strict_pre_checks(base::ByteView publicKey, base::ByteView signature);

// The pre-checks, then Ed25519 verification by libsodium (which refuses still more: small-order
// R values and non-canonical key encodings). False for any failure; never throws.
[[nodiscard]] bool verify_ed25519_strict(base::ByteView publicKey, base::ByteView message,
                                         base::ByteView signature);

}  // namespace tambrel::willow
