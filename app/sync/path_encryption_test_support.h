#pragma once

// Test support of the sync room (header only, used by *_test.cpp files): single steps of the
// path chain and the decryption of one graph path, for tests that check the chain against
// vectors computed elsewhere or read back what a pass wrote.

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/secret_buffer.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "crypto_core/path_crypto.h"
#include "sync/path_encryption.h"
#include "willow/willow_path.h"

namespace tambrel::sync::testing {

inline void requireChainKey(const SecretBuffer& key) {
    if (key.size() != kPathKeySize) {
        throw ArgumentError(std::string(crypto_core::kPathKeySizeError));
    }
}

// HKDF-SHA-256(k, no salt, "tambrel/e2e/path/enc/v1"), 32 bytes.
inline SecretBuffer pathComponentKey(const SecretBuffer& chainKey) {
    requireChainKey(chainKey);
    auto key = crypto::hkdf_sha256(chainKey.view(), {}, base::as_bytes(kPathEncryptionLabel),
                                   kPathKeySize);
    if (!key.ok()) throw ArgumentError(key.error().text);
    return SecretBuffer(std::move(*key));
}

// The first 24 bytes of HMAC-SHA-256(k, c).
inline std::array<uint8_t, kPathNonceSize> pathComponentNonce(const SecretBuffer& chainKey,
                                                              base::ByteView component) {
    requireChainKey(chainKey);
    const auto mac = crypto::hmac_sha256(chainKey.view(), component);
    std::array<uint8_t, kPathNonceSize> nonce{};
    std::copy(mac.begin(), mac.begin() + kPathNonceSize, nonce.begin());
    return nonce;
}

// Nonce, ciphertext, tag: 40 bytes more than the component.
inline base::Bytes sealPathComponent(const SecretBuffer& chainKey, base::ByteView component) {
    requireChainKey(chainKey);
    auto sealed = crypto_core::seal_path_component(component, chainKey.view());
    if (!sealed.ok()) throw PathCryptoException(sealed.error().text);
    return std::move(*sealed);
}

inline base::Bytes openPathComponent(const SecretBuffer& chainKey, base::ByteView sealed) {
    requireChainKey(chainKey);
    auto opened = crypto_core::open_path_component(sealed, chainKey.view());
    if (!opened.ok()) throw PathCryptoException(opened.error().text);
    return std::move(*opened);
}

// One graph path decrypted as the batch of the entry sync decrypts it: its components, none for
// a path that is not one of this system's, or the error the batch records for it.
inline std::optional<std::vector<std::string>> decryptGraphPathInApp(const willow::WillowPath& path,
                                                                     const SecretBuffer& rootKey) {
    std::vector<DecryptedGraphPath> one = decryptGraphPathsInApp({path}, rootKey);
    if (one.front().error) std::rethrow_exception(one.front().error);
    return std::move(one.front().components);
}

}  // namespace tambrel::sync::testing
