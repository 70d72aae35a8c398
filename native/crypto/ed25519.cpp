/*
 * Derives Ed25519 key pairs and signs with libsodium. generate() and ed25519_public_key() both go
 * through from_seed(), which holds the length check and the initialize() call, so a pair exists
 * only after both have succeeded.
 */
#include "crypto/ed25519.h"

#include <sodium.h>

#include <string>

#include "crypto/init.h"
#include "crypto/random.h"

namespace tambrel::crypto {

static_assert(crypto_sign_ed25519_SEEDBYTES == kEd25519SeedSize);
static_assert(crypto_sign_ed25519_PUBLICKEYBYTES == kEd25519PublicKeySize);
static_assert(crypto_sign_ed25519_BYTES == kEd25519SignatureSize);
// libsodium's secret key is the seed followed by the public key; seed() relies on this when it
// returns the first 32 bytes.
static_assert(crypto_sign_ed25519_SECRETKEYBYTES == 64);

base::Result<Ed25519KeyPair> Ed25519KeyPair::from_seed(base::ByteView seed) {
    if (seed.size() != kEd25519SeedSize) {
        return base::Error::invalid_argument("Ed25519 seed must be 32 bytes, got " +
                                             std::to_string(seed.size()));
    }
    TAMBREL_RETURN_IF_ERROR(initialize());
    base::SecretBytes secretKey(crypto_sign_ed25519_SECRETKEYBYTES);
    Ed25519PublicKey publicKey;
    if (crypto_sign_ed25519_seed_keypair(publicKey.data(), secretKey.data(), seed.data()) != 0) {
        return base::Error::internal("Ed25519 key pair could not be derived");
    }
    return Ed25519KeyPair(std::move(secretKey), publicKey);
}

base::Result<Ed25519KeyPair> Ed25519KeyPair::generate() {
    auto seed = random_secret(kEd25519SeedSize);
    if (!seed.ok()) return std::move(seed).error();
    return from_seed(seed->view());
}

Ed25519Signature Ed25519KeyPair::sign(base::ByteView message) const {
    Ed25519Signature signature;
    // The length pointer is null because a signature is always 64 bytes, the size of the array.
    crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(),
                                 m_secretKey.data());
    return signature;
}

// Costs a full key derivation, so a caller that also signs does better to build the pair and read
// public_key().
base::Result<Ed25519PublicKey> ed25519_public_key(base::ByteView seed) {
    auto pair = Ed25519KeyPair::from_seed(seed);
    if (!pair.ok()) return std::move(pair).error();
    return pair->public_key();
}

}  // namespace tambrel::crypto
