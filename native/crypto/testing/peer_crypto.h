#pragma once

// What a peer does with what this application signs and seals: checking an Ed25519 signature
// and opening a box sealed to an Ed25519 key. The application itself never does either, so
// these live with the tests and the fakes that play the peer.

#include "base/bytes.h"
#include "base/result.h"

namespace tambrel::crypto {

// Whether `signature` is a valid signature of `message` under `publicKey`. Wrong lengths, a
// non-canonical S (S >= L), a small-order or non-canonical public key or R all give false.
[[nodiscard]] bool ed25519_verify(base::ByteView publicKey, base::ByteView message,
                                  base::ByteView signature);

// The message of a box sealed to the key pair of a 32-byte Ed25519 seed. InvalidArgument for a
// seed of another size; Corruption "sealed box does not open" for a box that is not for this
// key or was changed.
[[nodiscard]] base::Result<base::Bytes> open_with_ed25519_seed(base::ByteView seed,
                                                               base::ByteView sealed);

}  // namespace tambrel::crypto
