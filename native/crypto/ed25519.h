#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret_bytes.h"

namespace tambrel::crypto {

inline constexpr size_t kEd25519SeedSize = 32;
inline constexpr size_t kEd25519PublicKeySize = 32;
inline constexpr size_t kEd25519SignatureSize = 64;

using Ed25519PublicKey = std::array<uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<uint8_t, kEd25519SignatureSize>;

// An Ed25519 key pair (RFC 8032) made from a 32-byte seed. The seed stays in guarded memory;
// the key pair is move-only. Building it once and signing many times saves the scalar
// multiplication that every seed-based signature would redo.
class Ed25519KeyPair {
public:
    // Requires: seed is 32 bytes, else InvalidArgument.
    [[nodiscard]] static base::Result<Ed25519KeyPair> from_seed(base::ByteView seed);
    // A fresh key pair from the secure random source.
    [[nodiscard]] static base::Result<Ed25519KeyPair> generate();

    [[nodiscard]] const Ed25519PublicKey& public_key() const { return m_publicKey; }
    // The 32-byte seed the key pair was made from.
    [[nodiscard]] base::ByteView seed() const { return m_secretKey.view().first(kEd25519SeedSize); }

    // The 64-byte signature of `message`. Cannot fail for a well-formed key pair.
    [[nodiscard]] Ed25519Signature sign(base::ByteView message) const;

private:
    Ed25519KeyPair(base::SecretBytes secretKey, const Ed25519PublicKey& publicKey)
        : m_secretKey(std::move(secretKey)), m_publicKey(publicKey) {}

    base::SecretBytes m_secretKey;  // seed followed by the public key (64 bytes)
    Ed25519PublicKey m_publicKey;
};

// The public key of a 32-byte seed.
[[nodiscard]] base::Result<Ed25519PublicKey> ed25519_public_key(base::ByteView seed);

}  // namespace tambrel::crypto
