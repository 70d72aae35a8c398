#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "core/secret_buffer.h"
#include "keys/key_derivation.h"
#include "keys/secure_random.h"

namespace tambrel::keys {

// A root-seed envelope seals one identity's 32-byte root seed under one wrap key, so that it can
// sit beside a credential, in the online vault and in a recovery kit. It names the namespace and
// credential it belongs to; on opening, the root seed must reproduce that namespace.
//
//   "TSE1" | version 1 | KDF id | namespace id (32) | u16 BE n | credential id (n)
//   | KDF parameters (26 bytes for a password envelope, else none)
//   | XChaCha20 nonce (24) | ciphertext (41) | Poly1305 tag (16)
//
// Everything before the nonce is the header (h bytes); the envelope is exactly h + 81 bytes.
// Plaintext: root seed (32) | namespace try index (1) | check bytes (8). The associated data
// repeats the header's meaning (version, KDF id, namespace id, credential id bytes, KDF
// parameter bytes) and ends in the scope label, so no header byte can be changed without the
// tag failing.
namespace envelope_format {
inline constexpr std::string_view kMagic = "TSE1";
inline constexpr uint8_t kVersion = 1;
inline constexpr size_t kMagicSize = 4;
inline constexpr size_t kNamespaceOffset = 6;
inline constexpr size_t kCredentialLengthOffset = 38;
inline constexpr size_t kFixedHeaderSize = 40;
inline constexpr size_t kArgon2ParamsSize = 26;
inline constexpr size_t kArgon2SaltSize = 16;
inline constexpr size_t kNonceSize = 24;
inline constexpr size_t kPlaintextSize = 41;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kBodySize = kNonceSize + kPlaintextSize + kTagSize;  // 81
inline constexpr size_t kMaxCredentialIdSize = 65535;
inline constexpr std::string_view kScope = "tambrel.scope.rootseed.v1";
}  // namespace envelope_format

// How the wrap key of an envelope is made (one byte in the envelope).
enum class SeedKdfId : uint8_t { PasskeyPrf = 1, PasswordArgon2id = 2, RecoveryCode = 3 };

// "SeedKdfId.passkeyPrf", "SeedKdfId.passwordArgon2id", "SeedKdfId.recoveryCode".
[[nodiscard]] std::string_view toText(SeedKdfId id);

using NamespaceId = std::array<uint8_t, 32>;

// The parsed header of an envelope.
struct RootSeedEnvelopeHeader {
    SeedKdfId kdfId = SeedKdfId::PasskeyPrf;
    NamespaceId namespaceId{};
    base::Bytes credentialId;
    std::optional<Argon2Params> argon2Params;  // password envelopes only
    base::Bytes kdfParamBytes;                 // the raw parameter bytes (empty for others)
    size_t headerLength = 0;
};

// What an opened envelope holds.
struct OpenedRootSeed {
    SecretBuffer rootSeed;
    uint8_t tryIndex = 0;
    CheckBytes checkBytes{};
    NamespaceId namespaceId{};
};

// memory KiB (u32 BE) | iterations (u32 BE) | parallelism (1) | salt length (1) | salt.
[[nodiscard]] base::Bytes encodeArgon2Params(const Argon2Params& params);

// 0x01 | KDF id | namespace id | credential id bytes | KDF parameter bytes | scope label.
[[nodiscard]] base::Bytes rootSeedEnvelopeAad(SeedKdfId kdfId, base::ByteView namespaceId,
                                              base::ByteView credentialId,
                                              base::ByteView kdfParamBytes);

// Seals `rootSeed` for `namespaceId` under `wrapKey`, with a nonce drawn from `random`. Throws
// ReMintGuardFailure "rootSeed must be 32 bytes", "nsPub must be 32 bytes", "credentialId too
// long (>65535)", "password envelope requires argonParams", "argon salt must be 16 bytes", and
// "re-mint guard: root seed does not reproduce the system namespace" when the root seed derives
// another namespace; in every such case nothing is encrypted.
[[nodiscard]] base::Bytes sealRootSeedEnvelope(const std::optional<Argon2Params>& argon2Params,
                                               base::ByteView credentialId, SeedKdfId kdfId,
                                               const SecretBuffer& wrapKey,
                                               base::ByteView namespaceId,
                                               const SecretBuffer& rootSeed,
                                               const RandomSource& random = secureRandom());

// Reads the header; EnvelopeOpenFailure "truncated", "bad magic", "bad version", "unknown kdfId
// 0x<hex>" or "bad argon salt length". Synchronous.
[[nodiscard]] RootSeedEnvelopeHeader parseRootSeedEnvelopeHeader(base::ByteView bytes);

// Makes the wrap key for an envelope from its header: a key computed before (passkey, recovery
// code) or the password derivation over the header's Argon2 parameters.
using WrapKeyProvider = std::function<QCoro::Task<SecretBuffer>(RootSeedEnvelopeHeader)>;

// Opens an envelope. Every failure is an EnvelopeOpenFailure: the header's, "body length
// mismatch", "kek derivation failed" (any failure of the key provider), "authentication failed"
// (a wrong key or any changed byte) and "plaintext length". Stores nothing.
[[nodiscard]] QCoro::Task<OpenedRootSeed> openRootSeedEnvelope(base::Bytes bytes,
                                                               WrapKeyProvider keyProvider);

// Whether two byte strings are equal: unequal lengths are unequal; otherwise every byte pair is
// visited with no early exit. Keys, ids and check bytes are compared with this.
[[nodiscard]] bool constantTimeEquals(base::ByteView a, base::ByteView b);

}  // namespace tambrel::keys
