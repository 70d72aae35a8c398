#include "crypto/sha2.h"

#include <sodium.h>

namespace tambrel::crypto {

namespace {
// The hashing state lives in an opaque buffer so that no other module sees libsodium's header.
static_assert(sizeof(crypto_hash_sha256_state) <= 128);
static_assert(alignof(crypto_hash_sha256_state) <= 8);

crypto_hash_sha256_state* s256(unsigned char* p) {
    return reinterpret_cast<crypto_hash_sha256_state*>(p);
}
}  // namespace

Sha256Digest sha256(base::ByteView data) {
    Sha256Digest out;
    crypto_hash_sha256(out.data(), data.data(), data.size());
    return out;
}

Sha256::Sha256() { crypto_hash_sha256_init(s256(m_state)); }

void Sha256::update(base::ByteView data) {
    crypto_hash_sha256_update(s256(m_state), data.data(), data.size());
}

Sha256Digest Sha256::finish() {
    Sha256Digest out;
    crypto_hash_sha256_final(s256(m_state), out.data());
    return out;
}

}  // namespace tambrel::crypto
