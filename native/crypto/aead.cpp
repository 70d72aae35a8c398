/*
 * Seals and opens messages with three authenticated ciphers behind one interface, using libsodium
 * for the two ChaCha20 variants and OpenSSL for AES-256-GCM. Sealing and opening both check the
 * key and nonce sizes first and then run initialize(), so a key of the wrong size never reaches a
 * library that takes it as a bare pointer. The sealed form is the same for all three: ciphertext,
 * then a 16-byte tag. Both open functions allocate the output themselves and share open_into; they
 * differ in how a failed output gets wiped.
 */
#include "crypto/aead.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <climits>
#include <memory>
#include <string>

#include "crypto/init.h"

namespace tambrel::crypto {

// These tie the header's constants to libsodium's. Output buffers are sized with kAeadTagSize and
// keys are checked against kAeadKeySize, so a mismatch would let the library read or write past a
// buffer; it stops the build instead.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kAeadKeySize);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == kAeadKeySize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kAeadTagSize);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kAeadTagSize);

namespace {

base::Error authentication_failed() {
    return base::Error::corruption(std::string(kAeadAuthenticationFailed));
}

// Has to pass before key.data() or nonce.data() goes to a cipher. For a value outside the enum,
// aead_nonce_size gives 0, so a non-empty nonce fails here and an empty one gets as far as the
// "unknown cipher" error.
base::Status check_sizes(AeadAlgorithm algorithm, base::ByteView key, base::ByteView nonce) {
    if (key.size() != kAeadKeySize) {
        return base::Error::invalid_argument(std::string(to_text(algorithm)) +
                                             " key must be 32 bytes, got " +
                                             std::to_string(key.size()));
    }
    if (nonce.size() != aead_nonce_size(algorithm)) {
        return base::Error::invalid_argument(std::string(to_text(algorithm)) + " nonce must be " +
                                             std::to_string(aead_nonce_size(algorithm)) +
                                             " bytes, got " + std::to_string(nonce.size()));
    }
    return base::ok_status();
}

// ---- AES-256-GCM through OpenSSL (portable; libsodium's needs AES-NI) -----------------------

struct CipherCtxDeleter {
    // unique_ptr runs this on each return path once the context exists, so an error in the middle
    // of a GCM run still frees the context and the key state in it.
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// EVP lengths are int. A larger size_t could turn negative or be cut short in the casts below, so
// both GCM functions test their sizes first.
bool fits_int(size_t n) { return n <= static_cast<size_t>(INT_MAX); }

// Writes plaintext.size() bytes of ciphertext and then the 16-byte tag, so `out` must have room
// for both. The order of calls is fixed: cipher, nonce length, key and nonce, associated data,
// plaintext, final, tag.
base::Status gcm_seal(base::ByteView key, base::ByteView nonce, base::ByteView plaintext,
                      base::ByteView ad, uint8_t* out) {
    if (!fits_int(plaintext.size()) || !fits_int(ad.size())) {
        return base::Error::invalid_argument("aes256gcm input too large");
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The first init picks only the cipher, because the nonce length has to be set before the
    // nonce is given. The second init keeps that cipher (null) and supplies key and nonce.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        return base::Error::internal("aes256gcm could not be set up");
    }
    // A null output pointer marks the input as associated data: it is authenticated but produces
    // no bytes. Empty input skips the call.
    if (!ad.empty() &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) {
        return base::Error::internal("aes256gcm failed on the associated data");
    }
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), out, &len, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1) {
        return base::Error::internal("aes256gcm encryption failed");
    }
    int finalLen = 0;
    // GCM pads nothing, so the final call adds no bytes and the tag starts right after the
    // ciphertext: 9 bytes of plaintext put it at out + 9, for 25 bytes in all. The tag can be read
    // only after the final call.
    if (EVP_EncryptFinal_ex(ctx.get(), out + plaintext.size(), &finalLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAeadTagSize),
                            out + plaintext.size()) != 1) {
        return base::Error::internal("aes256gcm tag could not be made");
    }
    return base::ok_status();
}

base::Status gcm_open(base::ByteView key, base::ByteView nonce, base::ByteView ciphertext,
                      base::ByteView tag, base::ByteView ad, uint8_t* out) {
    if (!fits_int(ciphertext.size()) || !fits_int(ad.size())) {
        return base::Error::invalid_argument("aes256gcm input too large");
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        return base::Error::internal("aes256gcm could not be set up");
    }
    if (!ad.empty() &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) {
        return base::Error::internal("aes256gcm failed on the associated data");
    }
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(ctx.get(), out, &len, ciphertext.data(),
                          static_cast<int>(ciphertext.size())) != 1) {
        return base::Error::internal("aes256gcm decryption failed");
    }
    // The expected tag has to be in the context before the final call compares it. The cast is
    // there because the ctrl call takes a non-const pointer; for SET_TAG it only reads the bytes.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAeadTagSize),
                            const_cast<uint8_t*>(tag.data())) != 1) {
        return base::Error::internal("aes256gcm tag could not be set");
    }
    int finalLen = 0;
    // The tag is compared here, so a failure is reported as a forgery. The OpenSSL failures above
    // come before any compare and stay Internal.
    if (EVP_DecryptFinal_ex(ctx.get(), out + ciphertext.size(), &finalLen) != 1) {
        return authentication_failed();
    }
    return base::ok_status();
}

// Decrypts into `out`, which has room for ciphertextAndTag.size() - 16 bytes. On failure the
// caller wipes `out`: OpenSSL writes unauthenticated plaintext before it checks the tag.
base::Status open_into(AeadAlgorithm algorithm, base::ByteView key, base::ByteView nonce,
                       base::ByteView input, base::ByteView ad, uint8_t* out) {
    TAMBREL_RETURN_IF_ERROR(check_sizes(algorithm, key, nonce));
    // Without this the subtraction below would wrap: 15 - 16 as a size_t is a huge number.
    if (input.size() < kAeadTagSize) return authentication_failed();
    TAMBREL_RETURN_IF_ERROR(initialize());
    const size_t plainSize = input.size() - kAeadTagSize;
    unsigned long long written = 0;
    switch (algorithm) {
        case AeadAlgorithm::XChaCha20Poly1305:
            if (crypto_aead_xchacha20poly1305_ietf_decrypt(out, &written, nullptr, input.data(),
                                                           input.size(), ad.data(), ad.size(),
                                                           nonce.data(), key.data()) != 0) {
                return authentication_failed();
            }
            return base::ok_status();
        case AeadAlgorithm::ChaCha20Poly1305:
            if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &written, nullptr, input.data(),
                                                          input.size(), ad.data(), ad.size(),
                                                          nonce.data(), key.data()) != 0) {
                return authentication_failed();
            }
            return base::ok_status();
        case AeadAlgorithm::Aes256Gcm:
            // OpenSSL wants the two parts apart, while libsodium takes them joined: 25 bytes of
            // input split into 9 of ciphertext and 16 of tag.
            return gcm_open(key, nonce, input.first(plainSize), input.subspan(plainSize), ad, out);
    }
    return base::Error::invalid_argument("unknown cipher");
}

}  // namespace

std::string_view to_text(AeadAlgorithm algorithm) {
    switch (algorithm) {
        case AeadAlgorithm::XChaCha20Poly1305: return "xchacha20poly1305";
        case AeadAlgorithm::ChaCha20Poly1305: return "chacha20poly1305";
        case AeadAlgorithm::Aes256Gcm: return "aes256gcm";
    }
    return "unknown";
}

size_t aead_nonce_size(AeadAlgorithm algorithm) {
    switch (algorithm) {
        case AeadAlgorithm::XChaCha20Poly1305: return crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
        case AeadAlgorithm::ChaCha20Poly1305: return crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
        case AeadAlgorithm::Aes256Gcm: return 12;
    }
    return 0;
}

base::Result<base::Bytes> aead_seal(AeadAlgorithm algorithm, base::ByteView key,
                                    base::ByteView nonce, base::ByteView plaintext,
                                    base::ByteView associatedData) {
    TAMBREL_RETURN_IF_ERROR(check_sizes(algorithm, key, nonce));
    TAMBREL_RETURN_IF_ERROR(initialize());
    base::Bytes out(plaintext.size() + kAeadTagSize);
    unsigned long long written = 0;
    switch (algorithm) {
        case AeadAlgorithm::XChaCha20Poly1305:
            crypto_aead_xchacha20poly1305_ietf_encrypt(
                out.data(), &written, plaintext.data(), plaintext.size(), associatedData.data(),
                associatedData.size(), nullptr, nonce.data(), key.data());
            return out;
        case AeadAlgorithm::ChaCha20Poly1305:
            crypto_aead_chacha20poly1305_ietf_encrypt(
                out.data(), &written, plaintext.data(), plaintext.size(), associatedData.data(),
                associatedData.size(), nullptr, nonce.data(), key.data());
            return out;
        case AeadAlgorithm::Aes256Gcm:
            TAMBREL_RETURN_IF_ERROR(gcm_seal(key, nonce, plaintext, associatedData, out.data()));
            return out;
    }
    return base::Error::invalid_argument("unknown cipher");
}

base::Result<base::Bytes> aead_open(AeadAlgorithm algorithm, base::ByteView key,
                                    base::ByteView nonce, base::ByteView ciphertextAndTag,
                                    base::ByteView associatedData) {
    // Input shorter than a tag gives an empty buffer instead of a wrapped size; open_into then
    // refuses it.
    const size_t plainSize =
        ciphertextAndTag.size() >= kAeadTagSize ? ciphertextAndTag.size() - kAeadTagSize : 0;
    base::Bytes out(plainSize);
    auto status = open_into(algorithm, key, nonce, ciphertextAndTag, associatedData, out.data());
    if (!status.ok()) {
        // GCM may have left unauthenticated plaintext here. A plain memset just before the buffer
        // is freed could be optimized away; sodium_memzero is not.
        sodium_memzero(out.data(), out.size());
        return std::move(status).error();
    }
    return out;
}

// Takes the same steps as aead_open, but the plaintext goes straight into SecretBytes and never
// through an ordinary buffer.
base::Result<base::SecretBytes> aead_open_secret(AeadAlgorithm algorithm, base::ByteView key,
                                                 base::ByteView nonce,
                                                 base::ByteView ciphertextAndTag,
                                                 base::ByteView associatedData) {
    const size_t plainSize =
        ciphertextAndTag.size() >= kAeadTagSize ? ciphertextAndTag.size() - kAeadTagSize : 0;
    base::SecretBytes out(plainSize);
    auto status = open_into(algorithm, key, nonce, ciphertextAndTag, associatedData, out.data());
    if (!status.ok()) return std::move(status).error();  // SecretBytes wipes itself
    return out;
}

}  // namespace tambrel::crypto
