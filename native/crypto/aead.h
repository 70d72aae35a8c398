#pragma once

#include <cstddef>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret_bytes.h"

namespace tambrel::crypto {

// The authenticated ciphers ("secret boxes"). Every one takes a 32-byte key and gives a 16-byte
// tag; they differ in the nonce:
//   XChaCha20Poly1305  24-byte nonce, safe to draw at random (envelopes, device wrap files)
//   ChaCha20Poly1305   12-byte nonce, RFC 8439 IETF form (the credential vault)
//   Aes256Gcm          12-byte nonce, NIST SP 800-38D
// A 12-byte nonce must never repeat under one key; draw a fresh one for every message.
enum class AeadAlgorithm { XChaCha20Poly1305, ChaCha20Poly1305, Aes256Gcm };

inline constexpr size_t kAeadKeySize = 32;
inline constexpr size_t kAeadTagSize = 16;

// "xchacha20poly1305", "chacha20poly1305", "aes256gcm".
[[nodiscard]] std::string_view to_text(AeadAlgorithm algorithm);
[[nodiscard]] size_t aead_nonce_size(AeadAlgorithm algorithm);

// The text of the error an open reports when the tag does not match (code Corruption). Callers
// that must tell a forgery from other failures compare against it.
inline constexpr std::string_view kAeadAuthenticationFailed = "message authentication failed";

// Encrypts `plaintext` and returns the ciphertext followed by the 16-byte tag (plaintext size +
// 16 bytes). A key or nonce of the wrong size fails with InvalidArgument.
[[nodiscard]] base::Result<base::Bytes> aead_seal(AeadAlgorithm algorithm, base::ByteView key,
                                                  base::ByteView nonce, base::ByteView plaintext,
                                                  base::ByteView associatedData = {});

// Checks the tag and decrypts ciphertext-then-tag. A wrong tag (a forgery, a wrong key, nonce or
// associated data) fails with Corruption kAeadAuthenticationFailed and gives no plaintext; input
// shorter than the tag fails the same way.
[[nodiscard]] base::Result<base::Bytes> aead_open(AeadAlgorithm algorithm, base::ByteView key,
                                                  base::ByteView nonce,
                                                  base::ByteView ciphertextAndTag,
                                                  base::ByteView associatedData = {});

// The same, with the plaintext placed in guarded memory (for seeds and keys).
[[nodiscard]] base::Result<base::SecretBytes> aead_open_secret(AeadAlgorithm algorithm,
                                                               base::ByteView key,
                                                               base::ByteView nonce,
                                                               base::ByteView ciphertextAndTag,
                                                               base::ByteView associatedData = {});

}  // namespace tambrel::crypto
