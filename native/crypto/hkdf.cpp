#include "crypto/hkdf.h"

#include <sodium.h>

#include <algorithm>
#include <string>

#include "crypto/hmac.h"

namespace tambrel::crypto {

// Built on HMAC-SHA-256 itself rather than on OpenSSL's HKDF: OpenSSL's provider copies the
// info into a fixed buffer and refuses an info over 32,768 bytes, a limit RFC 5869 does not
// have. Here the info is streamed into each block's MAC, so any length works.

namespace {

constexpr size_t kHashLen = 32;

base::Error bad_length(size_t length) {
    return base::Error::invalid_argument("HKDF output length must be 1 to 8160 bytes, got " +
                                         std::to_string(length));
}

// RFC 5869 section 2.3: T(i) = HMAC(PRK, T(i-1) | info | i), the output their concatenation.
// Requires: prk is not empty, 1 <= out.size() <= kHkdfSha256MaxOutput.
void expandInto(base::ByteView prk, base::ByteView info, std::span<uint8_t> out) {
    const size_t length = out.size();
    // The key is absorbed once; every block starts from a copy of that state.
    crypto_auth_hmacsha256_state keyed;
    crypto_auth_hmacsha256_init(&keyed, prk.data(), prk.size());
    unsigned char block[kHashLen];
    size_t done = 0;
    for (unsigned counter = 1; done < length; ++counter) {
        crypto_auth_hmacsha256_state state = keyed;
        if (counter > 1) crypto_auth_hmacsha256_update(&state, block, kHashLen);
        crypto_auth_hmacsha256_update(&state, info.data(), info.size());
        const unsigned char c = static_cast<unsigned char>(counter);
        crypto_auth_hmacsha256_update(&state, &c, 1);
        crypto_auth_hmacsha256_final(&state, block);
        sodium_memzero(&state, sizeof state);
        const size_t take = std::min(kHashLen, length - done);
        std::copy(block, block + take, out.data() + done);
        done += take;
    }
    sodium_memzero(block, sizeof block);
    sodium_memzero(&keyed, sizeof keyed);
}

}  // namespace

base::Result<base::SecretBytes> hkdf_sha256(base::ByteView ikm, base::ByteView salt,
                                            base::ByteView info, size_t length) {
    if (length == 0 || length > kHkdfSha256MaxOutput) return bad_length(length);
    base::SecretBytes out(length);
    auto filled = hkdf_sha256_into(ikm, salt, info, std::span<uint8_t>(out.data(), out.size()));
    if (!filled.ok()) return std::move(filled).error();
    return out;
}

base::Status hkdf_sha256_into(base::ByteView ikm, base::ByteView salt, base::ByteView info,
                              std::span<uint8_t> out) {
    if (out.empty() || out.size() > kHkdfSha256MaxOutput) return bad_length(out.size());
    // RFC 5869 section 2.2: an empty salt is the zero-length HMAC key, which HMAC pads with
    // zeros, the same as the RFC's HashLen zero bytes. The pseudorandom key lives only for this
    // call: on the stack, wiped before returning.
    Sha256Digest prk = hmac_sha256(salt, ikm);
    expandInto(base::ByteView(prk.data(), prk.size()), info, out);
    sodium_memzero(prk.data(), prk.size());
    return base::ok_status();
}

}  // namespace tambrel::crypto
