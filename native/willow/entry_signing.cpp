/*
 * Signs a batch of messages under one seed. The seed is expanded once into a key pair, which then
 * signs each message in turn; an error in the expansion ends the call before any signature is
 * made. The pair does not outlive the signEntries() call.
 */
#include "willow/entry_signing.h"

#include <sodium.h>

#include "base/secret_bytes.h"
#include "willow/codec_error.h"

namespace tambrel::willow {

namespace {

// An Ed25519 key pair expanded from a seed; the secret half is wiped with the holder.
struct KeyPair {
    Id32 publicKey{};
    // 64 bytes: libsodium keeps the seed followed by the public key.
    base::SecretBytes secretKey{crypto_sign_SECRETKEYBYTES};
};

base::Result<KeyPair> key_pair_for_seed(base::ByteView seed) {
    // libsodium reads the seed through a bare pointer, so its length has to be settled here.
    if (seed.size() != crypto_sign_SEEDBYTES) return argument_error("Seed must have 32 bytes");
    if (sodium_init() < 0) return base::Error::internal("libsodium failed to initialise");
    KeyPair pair;
    if (crypto_sign_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data()) != 0) {
        return base::Error::internal("Ed25519 key pair derivation failed");
    }
    return pair;
}

Signature64 sign(const KeyPair& pair, base::ByteView message) {
    Signature64 signature{};
    // The length output is not needed: a detached signature is 64 bytes.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                         pair.secretKey.data());
    return signature;
}

}  // namespace

base::Result<std::vector<Signature64>> signEntries(base::ByteView seed,
                                                   const std::vector<base::Bytes>& messages) {
    if (messages.empty()) return std::vector<Signature64>{};
    auto pair = key_pair_for_seed(seed);
    if (!pair) return std::move(pair).error();
    std::vector<Signature64> signatures;
    signatures.reserve(messages.size());
    for (const base::Bytes& message : messages) signatures.push_back(sign(*pair, message));
    return signatures;
}

}  // namespace tambrel::willow
