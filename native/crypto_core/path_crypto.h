#pragma once

#include <cstddef>
#include <string_view>

#include "base/bytes.h"
#include "crypto_core/crypto_operation.h"

namespace tambrel::crypto_core {

// Path encryption: every component of a path is sealed under its own key, and each key is
// derived from the previous key and the previous plaintext component, so a whole path is a chain
// from one root path key. Equal prefixes seal to equal bytes (entries can be found again),
// different prefixes to unrelated ones.
//
//   component key K_i:   K_0 = the root path key; K_{i+1} = HKDF-SHA-256(ikm K_i, no salt,
//                        info path_kdf_label || plaintext component i, 32 bytes)
//   sealing under K:     encryption key = HKDF-SHA-256(ikm K, no salt, info
//                        path_encryption_label, 32 bytes); nonce = HMAC-SHA-256(K, plaintext)
//                        [0, 24); sealed = nonce || XChaCha20-Poly1305(plaintext, no AD) || tag
//   framed list:         records of a u32 BE length and that many bytes, back to back
//
// Keys are 32 bytes: every caller passes a derived path key, and a key of any other size is
// refused rather than sealed under (a short or empty key would make the chain guessable).
// Stateless; any number of calls may run at once.

inline constexpr std::string_view path_encryption_label = "tambrel/e2e/path/enc/v1";
inline constexpr std::string_view path_kdf_label = "tambrel/e2e/path/kdf/v1";

inline constexpr size_t kPathKeySize = 32;
inline constexpr size_t kSealedComponentOverhead = 40;  // nonce 24 + tag 16

inline constexpr std::string_view kPathKeySizeError = "path key must be 32 bytes";
inline constexpr std::string_view kComponentEncryptionFailed = "component encryption failed";
inline constexpr std::string_view kShortPathComponent = "short path component";
inline constexpr std::string_view kComponentAuthenticationFailed =
    "component authentication failed";
inline constexpr std::string_view kNonCanonicalPathNonce = "non-canonical path nonce";
inline constexpr std::string_view kShortPathHeader = "short path header";

[[nodiscard]] CryptoResult seal_path_component(base::ByteView component, base::ByteView key);
[[nodiscard]] CryptoResult open_path_component(base::ByteView sealed, base::ByteView key);

enum class PathChainMode {
    Seal,    // framed plaintext components -> framed sealed components
    Open,    // framed sealed components -> framed plaintext components
    Derive,  // framed plaintext components -> the chain key after the last one
};

// Walks the framed records of `framed` from `rootKey`. The first failing component ends the
// walk with its error; nothing of a partial result is returned.
[[nodiscard]] CryptoResult run_path_chain(PathChainMode mode, base::ByteView framed,
                                          base::ByteView rootKey);

}  // namespace tambrel::crypto_core
