#include "crypto/hmac.h"

#include <sodium.h>

namespace tambrel::crypto {

// libsodium's init/update/final forms take keys of any length; its one-shot form would insist
// on exactly 32 bytes.

namespace {

// The init functions declare their key pointer nonnull, and an empty span may well carry a null
// one: passing it is undefined behaviour even with a length of 0, and lets the compiler assume
// the pointer was valid. An empty key is an ordinary HMAC key (padded with zeros like any
// short one), so it is handed over as a valid address with length 0.
const unsigned char* key_pointer(base::ByteView key) {
    static constexpr unsigned char kNoKey = 0;
    return key.empty() ? &kNoKey : key.data();
}

}  // namespace

Sha256Digest hmac_sha256(base::ByteView key, base::ByteView message) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, key_pointer(key), key.size());
    crypto_auth_hmacsha256_update(&state, message.data(), message.size());
    Sha256Digest out;
    crypto_auth_hmacsha256_final(&state, out.data());
    sodium_memzero(&state, sizeof state);
    return out;
}

}  // namespace tambrel::crypto
