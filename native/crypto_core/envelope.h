#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/bytes.h"
#include "crypto_core/crypto_operation.h"

namespace tambrel::crypto_core {

// The "TEP" envelope: a payload padded to a power-of-two size and sealed with
// XChaCha20-Poly1305 under a 32-byte content key. The nonce is synthetic (an HMAC of the nonce
// context, the associated data and the padded plaintext under the key), so equal inputs always
// give equal bytes. Other devices read and write these bytes: the layout never changes.
//
//   seal/open command: u32 BE associated-data length L1, u32 BE nonce-context length L2,
//                      L1 bytes associated data, L2 bytes nonce context, then the payload
//                      (seal) or the envelope (open)
//   padded plaintext:  u32 BE payload length P, payload, zeros up to S bytes, where S is the
//                      smallest power of two >= max(P + 4, 256)
//   envelope:          "TEP", version byte, 24-byte nonce, S bytes ciphertext, 16-byte tag
//
// Stateless; any number of calls may run at once.

inline constexpr size_t kEnvelopeOverhead = 44;  // magic 3 + version 1 + nonce 24 + tag 16
inline constexpr size_t kMinPaddedSize = 256;
inline constexpr uint8_t kEnvelopeVersion1 = 0x31;
inline constexpr uint8_t kEnvelopeVersion2 = 0x32;

inline constexpr std::string_view kInvalidEnvelopeVersion = "invalid envelope version";
inline constexpr std::string_view kShortEnvelopeCommand = "short envelope command";
inline constexpr std::string_view kPayloadTooLarge = "payload too large";
inline constexpr std::string_view kContentKeySize = "content key must be 32 bytes";
inline constexpr std::string_view kEncryptionFailed = "encryption failed";
inline constexpr std::string_view kInvalidEnvelope = "invalid envelope";
inline constexpr std::string_view kAuthenticationFailed = "authentication failed";
inline constexpr std::string_view kShortPaddedPlaintext = "short padded plaintext";
inline constexpr std::string_view kInvalidPlaintextLength = "invalid plaintext length";

// The padded size S for a payload of `payloadLength` bytes.
[[nodiscard]] uint64_t padded_size(uint64_t payloadLength);

// Seals the payload of a seal command. Requires nothing; every bad input is an error result.
[[nodiscard]] CryptoResult seal_envelope(base::ByteView command, base::ByteView contentKey,
                                         uint8_t version);

// Opens the envelope of an open command; its version byte must equal `expectedVersion`.
[[nodiscard]] CryptoResult open_envelope(base::ByteView command, base::ByteView contentKey,
                                         uint8_t expectedVersion);

}  // namespace tambrel::crypto_core
