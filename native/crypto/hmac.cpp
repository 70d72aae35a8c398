#include "crypto/hmac.h"

#include <sodium.h>

namespace tambrel::crypto {

// libsodium's init/update/final forms take keys of any length; its one-shot form would insist
// on exactly 32 bytes.

Sha256Digest hmac_sha256(base::ByteView key, base::ByteView message) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key.data(), key.size());
    crypto_auth_hmacsha256_update(&state, message.data(), message.size());
    Sha256Digest out;
    crypto_auth_hmacsha256_final(&state, out.data());
    sodium_memzero(&state, sizeof state);
    return out;
}

Sha512Digest hmac_sha512(base::ByteView key, base::ByteView message) {
    crypto_auth_hmacsha512_state state;
    crypto_auth_hmacsha512_init(&state, key.data(), key.size());
    crypto_auth_hmacsha512_update(&state, message.data(), message.size());
    Sha512Digest out;
    crypto_auth_hmacsha512_final(&state, out.data());
    sodium_memzero(&state, sizeof state);
    return out;
}

}  // namespace tambrel::crypto
