/*
 * Plays the receiving side of signing and sealing with libsodium. ed25519_verify folds every
 * failure into false, while open_with_ed25519_seed separates a bad seed from a box that does not
 * open. Opening repeats the sender's conversion: the seed gives an Ed25519 pair, and both halves
 * are turned into X25519 keys.
 */
#include "crypto/testing/peer_crypto.h"

#include <sodium.h>

#include <array>

#include "base/secret_bytes.h"
#include "crypto/ed25519.h"
#include "crypto/init.h"

namespace tambrel::crypto {

bool ed25519_verify(base::ByteView publicKey, base::ByteView message, base::ByteView signature) {
    // libsodium takes the key and signature as bare pointers of fixed length, so wrong sizes must
    // be turned away before the call.
    if (publicKey.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) {
        return false;
    }
    if (!initialize().ok()) return false;
    return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                               publicKey.data()) == 0;
}

base::Result<base::Bytes> open_with_ed25519_seed(base::ByteView seed, base::ByteView sealed) {
    if (auto ready = initialize(); !ready.ok()) return ready.error();
    if (seed.size() != crypto_sign_SEEDBYTES) {
        return base::Error::invalid_argument("seed must be 32 bytes");
    }
    // Keeps the unsigned subtraction below from wrapping: a 47-byte box would otherwise ask for a
    // message of nearly 2^64 bytes.
    if (sealed.size() < crypto_box_SEALBYTES) {
        return base::Error::corruption("sealed box does not open");
    }
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> edPublic{};
    // Both secret keys are held in SecretBytes, while the public halves sit in plain arrays.
    base::SecretBytes edSecret(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(edPublic.data(), edSecret.data(), seed.data());
    std::array<uint8_t, crypto_box_PUBLICKEYBYTES> curvePublic{};
    base::SecretBytes curveSecret(crypto_box_SECRETKEYBYTES);
    // The public half is needed too, because a sealed box derives its nonce from the ephemeral key
    // and the recipient's public key.
    if (crypto_sign_ed25519_pk_to_curve25519(curvePublic.data(), edPublic.data()) != 0 ||
        crypto_sign_ed25519_sk_to_curve25519(curveSecret.data(), edSecret.data()) != 0) {
        return base::Error::invalid_argument("seed gives no usable X25519 key");
    }
    // A box of exactly 48 bytes holds an empty message, so this may have size 0.
    base::Bytes message(sealed.size() - crypto_box_SEALBYTES);
    if (crypto_box_seal_open(message.data(), sealed.data(), sealed.size(), curvePublic.data(),
                             curveSecret.data()) != 0) {
        return base::Error::corruption("sealed box does not open");
    }
    return message;
}

}  // namespace tambrel::crypto
