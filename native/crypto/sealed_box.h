#pragma once

#include <cstddef>

#include "base/bytes.h"
#include "base/result.h"

namespace tambrel::crypto {

// Anonymous sealed boxes (libsodium's crypto_box_seal) addressed to an Ed25519 key: the key is
// turned into its X25519 form first, so a message can be sealed to anyone whose signing key is
// known, and only the holder of the matching seed opens it. The sealed form is 48 bytes longer
// than the message (an ephemeral public key and the tag).

inline constexpr size_t kSealedBoxOverhead = 48;

// InvalidArgument "recipient key must be 32 bytes", or "recipient key is not a usable Ed25519
// public key" when the conversion fails (a small-order or non-canonical point).
[[nodiscard]] base::Result<base::Bytes> seal_to_ed25519_key(base::ByteView recipientPublicKey,
                                                            base::ByteView message);

}  // namespace tambrel::crypto
