/*
 * Seals and opens path components, singly or as a framed list in which each component moves the
 * key on. A step derives an encryption key from the current chain key, takes the nonce from an
 * HMAC of the plaintext, and the chain then derives its next key from that same plaintext. Opening
 * must therefore recover one component before it can reach the key of the following one, so
 * records are handled strictly in order. The entry points check the key size, and the internal
 * helpers rely on that.
 */
#include "crypto_core/path_crypto.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <utility>

#include "base/coding.h"
#include "crypto/aead.h"
#include "crypto/constant_time.h"
#include "crypto/hkdf.h"
#include "crypto/hmac.h"

namespace tambrel::crypto_core {

namespace {

// The XChaCha20 nonce length; the 32-byte HMAC is cut to its first 24 bytes.
constexpr size_t kNonceSize = 24;

base::Error failure(std::string_view text) {
    return base::Error::invalid_argument(std::string(text));
}

// A 32-byte key of one step of the chain, wiped when it goes. The chain derives two keys per
// component and keeps each for a moment only: on the stack they cost nothing, where a guarded
// allocation costs several system calls, far more than the cryptography itself.
class StepKey {
public:
    StepKey() = default;
    // `from` must not be longer than 32 bytes, because the copy is bounded by the source and not
    // by the array.
    explicit StepKey(base::ByteView from) { std::copy(from.begin(), from.end(), m_bytes.begin()); }
    ~StepKey() { sodium_memzero(m_bytes.data(), m_bytes.size()); }
    // Deleting the copies also rules out implicit moves, so a key passes from one object to
    // another through `take`.
    StepKey(const StepKey&) = delete;
    StepKey& operator=(const StepKey&) = delete;

    [[nodiscard]] base::ByteView view() const { return {m_bytes.data(), m_bytes.size()}; }
    [[nodiscard]] std::span<uint8_t> out() { return m_bytes; }
    // Leaves `other` zeroed, ready to be the target of the next derivation. Calling it with the
    // object itself would wipe the key.
    void take(StepKey& other) {
        m_bytes = other.m_bytes;
        sodium_memzero(other.m_bytes.data(), other.m_bytes.size());
    }

private:
    std::array<uint8_t, kPathKeySize> m_bytes{};
};

// Uses a different label from the chain's, so the encryption key and the next chain key are
// independent although both come from the same input key.
bool component_encryption_key(base::ByteView key, StepKey& out) {
    return crypto::hkdf_sha256_into(key, {}, base::as_bytes(path_encryption_label), out.out())
        .ok();
}

// Keyed with the chain key and not random: the same component under the same key gives the same
// nonce, which lets opening recompute it.
crypto::Sha256Digest component_nonce(base::ByteView key, base::ByteView plaintext) {
    return crypto::hmac_sha256(key, plaintext);
}

// `info` is a scratch buffer lent by the caller and reused for each component. It holds the
// plaintext, so it is wiped whether or not the derivation succeeds. The label comes first and has
// a fixed length, so two different components cannot give the same info.
bool next_chain_key(base::ByteView key, base::ByteView plaintext, base::Bytes& info,
                    StepKey& out) {
    info.clear();
    info.insert(info.end(), path_kdf_label.begin(), path_kdf_label.end());
    info.insert(info.end(), plaintext.begin(), plaintext.end());
    const bool ok = crypto::hkdf_sha256_into(key, {}, info, out.out()).ok();
    sodium_memzero(info.data(), info.size());
    return ok;
}

// Both assume a 32-byte key (checked by the public entry points).
CryptoResult seal_component(base::ByteView component, base::ByteView key) {
    StepKey encryptionKey;
    if (!component_encryption_key(key, encryptionKey)) return failure(kComponentEncryptionFailed);
    const auto mac = component_nonce(key, component);
    // Only a view into `mac`, which has to stay alive until these bytes are copied into `out`.
    const base::ByteView nonce(mac.data(), kNonceSize);
    auto sealed = crypto::aead_seal(crypto::AeadAlgorithm::XChaCha20Poly1305, encryptionKey.view(),
                                    nonce, component);
    if (!sealed.ok()) return failure(kComponentEncryptionFailed);
    base::Bytes out;
    out.reserve(kNonceSize + sealed->size());
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), sealed->begin(), sealed->end());
    return out;
}

CryptoResult open_component(base::ByteView sealed, base::ByteView key) {
    // Has to come before the split below, which takes 24 bytes for the nonce. Exactly 40 bytes is
    // a sealed empty component.
    if (sealed.size() < kSealedComponentOverhead) return failure(kShortPathComponent);
    StepKey encryptionKey;
    if (!component_encryption_key(key, encryptionKey)) {
        return failure(kComponentAuthenticationFailed);
    }
    const base::ByteView nonce = sealed.first(kNonceSize);
    auto plaintext = crypto::aead_open(crypto::AeadAlgorithm::XChaCha20Poly1305,
                                       encryptionKey.view(), nonce, sealed.subspan(kNonceSize));
    if (!plaintext.ok()) return failure(kComponentAuthenticationFailed);
    // The nonce must be the one sealing would have made, so every path has exactly one sealed
    // form and a server cannot hold two spellings of the same path.
    const auto expected = component_nonce(key, *plaintext);
    // The nonce can be recomputed only from the plaintext, so this follows decryption; on a
    // mismatch the plaintext is not returned.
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

    // The key of the current step: the caller's root key first, then the derived keys, each
    // wiped when replaced.
    StepKey current(rootKey);
    StepKey next;
    base::Bytes info;
    info.reserve(path_kdf_label.size() + 64);
    base::Bytes out;
    base::ByteReader reader(framed);
    // An empty list skips the loop: Seal and Open then give empty output, and Derive gives the
    // root key itself.
    while (!reader.empty()) {
        auto length = reader.u32_be();
        if (!length) return failure(kShortPathHeader);
        auto record = reader.take(*length);
        if (!record) return failure(kShortPathComponent);

        base::ByteView plaintext = *record;
        // Declared outside the switch because `plaintext` may view it until the next key is
        // derived.
        base::Bytes opened;
        switch (mode) {
            case PathChainMode::Seal: {
                auto sealed = seal_component(*record, current.view());
                if (!sealed.ok()) return std::move(sealed).error();
                // Sealing the one-byte component "a" appends the length 41 and then 41 bytes, 45
                // in all.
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
        // The three modes all feed the plaintext in here, never the sealed bytes, so they pass
        // through the same keys for the same path.
        if (!next_chain_key(current.view(), plaintext, info, next)) {
            return failure(kComponentEncryptionFailed);
        }
        current.take(next);
    }
    if (mode == PathChainMode::Derive) {
        return base::Bytes(current.view().begin(), current.view().end());
    }
    return out;
}

}  // namespace tambrel::crypto_core
