#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core/secret_buffer.h"
#include "keys/secure_random.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

class WillowKeystore;

// ---- Labels (HKDF-SHA-256 info texts) -----------------------------------------------------
inline constexpr std::string_view kNamespaceSeedLabel = "tambrel.kdf.namespace.ed25519.v1";
inline constexpr std::string_view kDeviceWrapKeyLabel = "tambrel.kdf.wrapkey.device.v1";
inline constexpr std::string_view kPasswordWrapKeyLabel = "tambrel.kdf.wrapkey.password.v1";
inline constexpr std::string_view kPasskeyWrapKeyLabel = "tambrel.kdf.wrapkey.passkey.v1";
inline constexpr std::string_view kRecoveryCodeWrapKeyLabel = "tambrel.kdf.wrapkey.recoverycode.v1";
inline constexpr std::string_view kRecoveryCodeLocatorLabel =
    "tambrel.envelope.locator.recoverycode.v1";
inline constexpr std::string_view kPasskeyLocatorLabel = "tambrel.envelope.locator.passkey.v1";
inline constexpr std::string_view kPasswordLocatorLabel = "tambrel.envelope.locator.password.v1";
inline constexpr std::string_view kOwnedContentKeyLabel = "tambrel/content/owned/v2";
inline constexpr std::string_view kOwnedPathKeyLabel = "tambrel/e2e/path/key0/owned/v2";

inline constexpr size_t kRootSeedSize = 32;
inline constexpr size_t kWrapKeySize = 32;
inline constexpr size_t kRecoveryCodeSize = 16;
inline constexpr size_t kLocatorSize = 16;
inline constexpr size_t kCheckBytesSize = 8;
inline constexpr int kMaxNamespaceTryIndex = 128;

using CheckBytes = std::array<uint8_t, kCheckBytesSize>;

// Every derivation is HKDF-SHA-256 with a versioned label as info; the input keying material
// and salt are given per function. An empty salt is zero bytes.

// The namespace seed of a root seed: the first of the candidates HKDF(root seed, label_i),
// i = 0..128, whose Ed25519 public key has an odd last byte (an owned namespace). label_0 is the
// namespace label, label_i that label + "." + i. Deterministic, so a recovered root seed gives
// back its system's namespace.
struct NamespaceSeed {
    SecretBuffer seed;
    uint8_t tryIndex = 0;
    std::array<uint8_t, 32> namespaceId{};
};
// Throws ArgumentError "rootSeed must be 32 bytes, got N" and, after 129 even keys,
// StateError "no OWNED namespace seed within 128 tries".
[[nodiscard]] NamespaceSeed deriveNamespaceSeed(const SecretBuffer& rootSeed);

// The first 8 bytes of SHA-256 of the namespace seed: proof that a recovered seed is the right
// one.
[[nodiscard]] CheckBytes seedCheckBytes(const SecretBuffer& namespaceSeed);

// 32 fresh bytes: one identity's root seed.
[[nodiscard]] SecretBuffer randomRootSeed(const RandomSource& random = secureRandom());

// The key of this device's wrap file for a namespace: HKDF(vault master key, salt = namespace
// id, device label).
[[nodiscard]] SecretBuffer deriveDeviceWrapKey(const SecretBuffer& masterKey,
                                               base::ByteView namespaceId);

// ---- Password -------------------------------------------------------------------------------

// The cost and salt of a password wrap key. New credentials get 64 MiB, 3 passes, one lane and
// a fresh 16-byte salt; a key is derived only within the accepted bounds (memory 19456..262144
// KiB, iterations 2..12, parallelism 1..4).
struct Argon2Params {
    uint32_t memoryKib = 65536;
    uint32_t iterations = 3;
    uint8_t parallelism = 1;
    base::Bytes salt;

    [[nodiscard]] static Argon2Params forNewCredential(const RandomSource& random = secureRandom());
    [[nodiscard]] bool inBounds() const;
    bool operator==(const Argon2Params&) const = default;
};

// The email as the password derivations and locators see it: white space trimmed, lower case.
[[nodiscard]] std::string normalizeEmail(std::string_view email);

// Argon2id (v0x13, 32 bytes) over normalizeEmail(email) + 0x00 + password (exactly as typed),
// then HKDF with the password label. Bounds are checked first ("argon params out of bounds");
// the salt must be 16 bytes ("argon salt must be 16 bytes"); both EnvelopeOpenFailure. Runs on a
// worker thread and completes on the caller's. The password text is wiped.
[[nodiscard]] QCoro::Task<SecretBuffer> derivePasswordWrapKey(std::string email,
                                                              std::string password,
                                                              Argon2Params params);
// The same work on the calling thread, for callers already on a worker.
[[nodiscard]] SecretBuffer derivePasswordWrapKeyBlocking(std::string_view email,
                                                         const SecretBuffer& password,
                                                         const Argon2Params& params);

// ---- Passkey and recovery code ----------------------------------------------------------------

// HKDF over the whole PRF output; EnvelopeOpenFailure "PRF output too short; fail closed" when
// it is shorter than 32 bytes.
[[nodiscard]] SecretBuffer derivePasskeyWrapKey(const SecretBuffer& prfOutput);
// EnvelopeOpenFailure "recovery code must be 16 bytes" for any other length.
[[nodiscard]] SecretBuffer deriveRecoveryCodeWrapKey(const SecretBuffer& recoveryCode);

// ---- Locators (16 bytes as base64url without padding, 22 characters) -----------------------
[[nodiscard]] std::string recoveryCodeLocator(const SecretBuffer& recoveryCode);
// Over the UTF-8 of the text as given (normally the 64 hex digits of the namespace id).
[[nodiscard]] std::string namespaceEnvelopeLocator(std::string_view namespaceHexText);
[[nodiscard]] std::string passwordLocator(std::string_view email);

// ---- Owned keys of end-to-end encryption --------------------------------------------------------

// HKDF over a namespace seed with the given label, 32 bytes.
[[nodiscard]] SecretBuffer deriveOwnedKey(const SecretBuffer& namespaceSeed,
                                          std::string_view label);
}  // namespace tambrel::keys
