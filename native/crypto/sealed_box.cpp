#include "crypto/sealed_box.h"

#include <sodium.h>

#include <array>

#include "base/secret_bytes.h"
#include "crypto/init.h"

namespace tambrel::crypto {

base::Result<base::Bytes> seal_to_ed25519_key(base::ByteView recipientPublicKey,
                                              base::ByteView message) {
    if (auto ready = initialize(); !ready.ok()) return ready.error();
    if (recipientPublicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        return base::Error::invalid_argument("recipient key must be 32 bytes");
    }
    std::array<uint8_t, crypto_box_PUBLICKEYBYTES> curve{};
    if (crypto_sign_ed25519_pk_to_curve25519(curve.data(), recipientPublicKey.data()) != 0) {
        return base::Error::invalid_argument("recipient key is not a usable Ed25519 public key");
    }
    base::Bytes sealed(message.size() + crypto_box_SEALBYTES);
    if (crypto_box_seal(sealed.data(), message.data(), message.size(), curve.data()) != 0) {
        return base::Error::internal("sealing failed");
    }
    return sealed;
}

base::Result<base::Bytes> open_with_ed25519_seed(base::ByteView seed, base::ByteView sealed) {
    if (auto ready = initialize(); !ready.ok()) return ready.error();
    if (seed.size() != crypto_sign_SEEDBYTES) {
        return base::Error::invalid_argument("seed must be 32 bytes");
    }
    if (sealed.size() < crypto_box_SEALBYTES) {
        return base::Error::corruption("sealed box does not open");
    }
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> edPublic{};
    base::SecretBytes edSecret(crypto_sign_SECRETKEYBYTES);
    crypto_sign_seed_keypair(edPublic.data(), edSecret.data(), seed.data());
    std::array<uint8_t, crypto_box_PUBLICKEYBYTES> curvePublic{};
    base::SecretBytes curveSecret(crypto_box_SECRETKEYBYTES);
    if (crypto_sign_ed25519_pk_to_curve25519(curvePublic.data(), edPublic.data()) != 0 ||
        crypto_sign_ed25519_sk_to_curve25519(curveSecret.data(), edSecret.data()) != 0) {
        return base::Error::invalid_argument("seed gives no usable X25519 key");
    }
    base::Bytes message(sealed.size() - crypto_box_SEALBYTES);
    if (crypto_box_seal_open(message.data(), sealed.data(), sealed.size(), curvePublic.data(),
                             curveSecret.data()) != 0) {
        return base::Error::corruption("sealed box does not open");
    }
    return message;
}

}  // namespace tambrel::crypto
