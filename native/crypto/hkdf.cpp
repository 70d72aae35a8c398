#include "crypto/hkdf.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <string>

namespace tambrel::crypto {

namespace {

struct KdfDeleter {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// OpenSSL's parameter arrays take non-const pointers even for input they only read.
void* mutableData(base::ByteView bytes) {
    // An empty span may carry a null pointer; OpenSSL wants a valid address even for length 0.
    static unsigned char empty = 0;
    return bytes.empty() ? &empty : const_cast<uint8_t*>(bytes.data());
}

base::Result<base::SecretBytes> runHkdf(int mode, base::ByteView key, base::ByteView salt,
                                        base::ByteView info, size_t length) {
    // Fetched once and shared: fetching is a provider lookup, and EVP_KDF objects may be used by
    // several threads at once. It lives until the process ends.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    if (kdf == nullptr) return base::Error::internal("HKDF is not available in this OpenSSL");
    std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf));
    if (!ctx) return base::Error::internal("HKDF context could not be created");

    char digest[] = "SHA256";
    OSSL_PARAM params[6];
    size_t n = 0;
    params[n++] = OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(key), key.size());
    if (mode != EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
        params[n++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size());
    }
    if (mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
        params[n++] =
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size());
    }
    params[n] = OSSL_PARAM_construct_end();

    base::SecretBytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        return base::Error::internal("HKDF derivation failed");
    }
    return out;
}

}  // namespace

base::Result<base::SecretBytes> hkdf_sha256(base::ByteView ikm, base::ByteView salt,
                                            base::ByteView info, size_t length) {
    if (length == 0 || length > kHkdfSha256MaxOutput) {
        return base::Error::invalidArgument("HKDF output length must be 1 to 8160 bytes, got " +
                                            std::to_string(length));
    }
    return runHkdf(EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND, ikm, salt, info, length);
}

base::Result<base::SecretBytes> hkdf_sha256_extract(base::ByteView salt, base::ByteView ikm) {
    return runHkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, {}, 32);
}

base::Result<base::SecretBytes> hkdf_sha256_expand(base::ByteView prk, base::ByteView info,
                                                   size_t length) {
    if (prk.size() < 32) {
        return base::Error::invalidArgument("HKDF pseudorandom key must be at least 32 bytes");
    }
    if (length == 0 || length > kHkdfSha256MaxOutput) {
        return base::Error::invalidArgument("HKDF output length must be 1 to 8160 bytes, got " +
                                            std::to_string(length));
    }
    return runHkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk, {}, info, length);
}

}  // namespace tambrel::crypto
