#include "crypto_core/path_crypto.h"

#include <optional>
#include <utility>

#include "base/coding.h"
#include "base/secret_bytes.h"
#include "crypto/aead.h"
#include "crypto/constant_time.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"

namespace tambrel::crypto_core {

namespace {

constexpr size_t kNonceSize = 24;

base::Error failure(std::string_view text) {
    return base::Error::invalid_argument(std::string(text));
}

base::Result<base::SecretBytes> component_encryption_key(base::ByteView key) {
    return crypto::hkdf_sha256(key, {}, base::as_bytes(path_encryption_label), kPathKeySize);
}

crypto::Sha256Digest component_nonce(base::ByteView key, base::ByteView plaintext) {
    return crypto::hmac_sha256(key, plaintext);
}

base::Result<base::SecretBytes> next_chain_key(base::ByteView key, base::ByteView plaintext) {
    base::Bytes info;
    info.reserve(path_kdf_label.size() + plaintext.size());
    info.insert(info.end(), path_kdf_label.begin(), path_kdf_label.end());
    info.insert(info.end(), plaintext.begin(), plaintext.end());
    return crypto::hkdf_sha256(key, {}, info, kPathKeySize);
}

// Both assume a 32-byte key (checked by the public entry points).
CryptoResult seal_component(base::ByteView component, base::ByteView key) {
    auto encryptionKey = component_encryption_key(key);
    if (!encryptionKey.ok()) return failure(kComponentEncryptionFailed);
    const auto mac = component_nonce(key, component);
    const base::ByteView nonce(mac.data(), kNonceSize);
    auto sealed = crypto::aead_seal(crypto::AeadAlgorithm::XChaCha20Poly1305, encryptionKey->view(),
                                    nonce, component);
    if (!sealed.ok()) return failure(kComponentEncryptionFailed);
    base::Bytes out;
    out.reserve(kNonceSize + sealed->size());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

CryptoResult open_component(base::ByteView sealed, base::ByteView key) {
    if (sealed.size() < kSealedComponentOverhead) return failure(kShortPathComponent);
    auto encryptionKey = component_encryption_key(key);
    if (!encryptionKey.ok()) return failure(kComponentAuthenticationFailed);
    const base::ByteView nonce = sealed.first(kNonceSize);
    auto plaintext = crypto::aead_open(crypto::AeadAlgorithm::XChaCha20Poly1305,
                                       encryptionKey->view(), nonce, sealed.subspan(kNonceSize));
    if (!plaintext.ok()) return failure(kComponentAuthenticationFailed);
    // The nonce must be the one sealing would have made, so every path has exactly one sealed
    // form and a server cannot hold two spellings of the same path.
    const auto expected = component_nonce(key, *plaintext);
    if (!crypto::constant_time_equal(base::ByteView(expected.data(), kNonceSize), nonce)) {
        return failure(kNonCanonicalPathNonce);
    }
    return std::move(*plaintext);
}

}  // namespace

CryptoResult seal_path_component(base::ByteView component, base::ByteView key) {
    if (key.size() != kPathKeySize) return failure(kPathKeySizeError);
    return seal_component(component, key);
}

CryptoResult open_path_component(base::ByteView sealed, base::ByteView key) {
    if (key.size() != kPathKeySize) return failure(kPathKeySizeError);
    return open_component(sealed, key);
}

CryptoResult run_path_chain(PathChainMode mode, base::ByteView framed, base::ByteView rootKey) {
    if (rootKey.size() != kPathKeySize) return failure(kPathKeySizeError);

    // The key of the current step: the caller's root key first, then the derived keys, which
    // live in guarded memory and are wiped when replaced.
    base::SecretBytes current(rootKey);
    base::Bytes out;
    base::ByteReader reader(framed);
    while (!reader.empty()) {
        auto length = reader.u32_be();
        if (!length) return failure(kShortPathHeader);
        auto record = reader.take(*length);
        if (!record) return failure(kShortPathComponent);

        base::ByteView plaintext = *record;
        base::Bytes opened;
        switch (mode) {
            case PathChainMode::Seal: {
                auto sealed = seal_component(*record, current.view());
                if (!sealed.ok()) return std::move(sealed).error();
                base::put_fixed32_be(out, static_cast<uint32_t>(sealed->size()));
                out.insert(out.end(), sealed->begin(), sealed->end());
                break;
            }
            case PathChainMode::Open: {
                auto result = open_component(*record, current.view());
                if (!result.ok()) return std::move(result).error();
                opened = std::move(*result);
                base::put_fixed32_be(out, static_cast<uint32_t>(opened.size()));
                out.insert(out.end(), opened.begin(), opened.end());
                plaintext = opened;
                break;
            }
            case PathChainMode::Derive:
                break;
        }
        auto next = next_chain_key(current.view(), plaintext);
        if (!next.ok()) return std::move(next).error();
        current = std::move(*next);
    }
    if (mode == PathChainMode::Derive) {
        return base::Bytes(current.view().begin(), current.view().end());
    }
    return out;
}

}  // namespace tambrel::crypto_core
