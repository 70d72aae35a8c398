#pragma once

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace tambrel::crypto_core {

// Ed25519 (RFC 8032, pure: no context, no pre-hashing) over a whole batch of messages given as
// one concatenated byte string and the list of their lengths. Message i starts where message
// i - 1 ends; for verifying, its key is bytes [32i, 32i + 32) of `publicKeys` and its signature
// bytes [64i, 64i + 64) of `signatures`. Stateless; calls may run in parallel.

// The 64-byte signatures (R, then S little-endian) of every message, concatenated in order.
// Errors: "seed must be 32 bytes (got N)", then "message_lens sum to X but messages holds Y
// bytes". `seed` is borrowed; the caller keeps it in guarded memory.
[[nodiscard]] base::Result<base::Bytes> ed25519_batch_sign(
    base::ByteView seed, base::ByteView messages, const std::vector<uint32_t>& messageLens);

// One boolean per message: whether its signature verifies under its key. Each message passes
// the same strict pre-check as the application's own verifier (the blocked small-order keys and
// a canonical S < L) and then the same Ed25519 verification, so the two never disagree. A key
// that is no curve point or a wrong signature gives false for that message only.
// Errors, checked in this order before anything is verified: the lengths' sum (as for signing),
// "signatures must hold 64n bytes (got N)", "public_keys must hold 32n bytes (got N)".
[[nodiscard]] base::Result<std::vector<bool>> ed25519_batch_verify(
    base::ByteView messages, const std::vector<uint32_t>& messageLens, base::ByteView signatures,
    base::ByteView publicKeys);

}  // namespace tambrel::crypto_core
