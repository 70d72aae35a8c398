/*
 * Seals a message to an Ed25519 key by converting that key to its X25519 form and passing it to
 * libsodium's sealed box.
 */
#include "crypto/sealed_box.h"

#include <sodium.h>

#include <array>

#include "crypto/init.h"

namespace tambrel::crypto {

base::Result<base::Bytes> seal_to_ed25519_key(base::ByteView recipientPublicKey,
                                              base::ByteView message) {
    if (auto ready = initialize(); !ready.ok()) return ready.error();
    // Checked before the conversion, which takes a bare pointer and reads 32 bytes whatever the
    // view's size.
    if (recipientPublicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        return base::Error::invalid_argument("recipient key must be 32 bytes");
    }
    std::array<uint8_t, crypto_box_PUBLICKEYBYTES> curve{};
    if (crypto_sign_ed25519_pk_to_curve25519(curve.data(), recipientPublicKey.data()) != 0) {
        return base::Error::invalid_argument("recipient key is not a usable Ed25519 public key");
    }
    // Sized exactly, as crypto_box_seal writes 48 bytes more than the message: 20 bytes become 68.
    base::Bytes sealed(message.size() + crypto_box_SEALBYTES);
    if (crypto_box_seal(sealed.data(), message.data(), message.size(), curve.data()) != 0) {
        return base::Error::internal("sealing failed");
    }
    return sealed;
}

}  // namespace tambrel::crypto
