#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/secret_bytes.h"
#include "core/errors.h"
#include "willow/willow_address.h"

namespace tambrel::graph {

// What the graph, the registry and persistence need of the keystore of namespace key blobs.
// The keys module implements it over secure storage and installs it once at start-up.
//
// A key blob is 64 bytes: the namespace seed (bytes 0-31), then the subspace seed (32-63). It
// lies in secure storage under storageKeyFor(address) and, once read or made, in the keystore's
// in-memory cache under the same key.

// The keystore's error; its text form is "WillowKeystoreException: " + message.
class WillowKeystoreException : public Error {
    TAMBREL_ERROR_CLASS(WillowKeystoreException)
public:
    explicit WillowKeystoreException(const std::string& message)
        : Error("WillowKeystoreException: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

inline constexpr const char* kKeystoreNotInstalledMessage =
    "WillowKeystore.install(...) must be called before use";

// An Ed25519 key pair made from one half of a key blob.
struct SeedKeyPair {
    base::SecretBytes seed;  // 32 bytes
    std::array<uint8_t, 32> publicKey{};
};

class WillowKeystore {
public:
    virtual ~WillowKeystore() = default;

    // "willow.kp." + the lower-case hex of the namespace id (the subspace plays no part).
    [[nodiscard]] static std::string storageKeyFor(const willow::WillowAddress& address) {
        return "willow.kp." + address.namespaceHex();
    }

    // Draws seeds until the namespace public key's last byte is odd (at most 129 draws, else
    // "could not mint a namespace of the requested kind"), draws the subspace key pair, stores
    // the blob with the device-only access class and caches it; returns the address.
    virtual QCoro::Task<willow::WillowAddress> mintOwnedAddress() = 0;
    // Completes when no session-unlock gate is attached or the gate allows signing for the
    // namespace; else fails with "session locked for namespace " + namespace hex.
    virtual QCoro::Task<void> ensureUnlocked(willow::WillowAddress address) = 0;
    // True when the cache holds the address's blob, else whether secure storage holds one.
    virtual QCoro::Task<bool> hasKeyMaterial(willow::WillowAddress address) = 0;
    // The 64-byte blob from the cache, else from secure storage (then cached). Fails with "no
    // key material for namespace " + hex, or "corrupt key blob for " + address key + " (length
    // " + n + ")" when the stored blob is not 64 bytes.
    virtual QCoro::Task<base::SecretBytes> keyBlob(willow::WillowAddress address) = 0;
    // The key pair of the blob's second half or, failing that, its first half whose public key
    // equals the address's subspace id (compared without an early exit); none when neither does.
    [[nodiscard]] virtual std::optional<SeedKeyPair> matchSeedToPublicKey(
        const base::SecretBytes& keyBlob, const willow::WillowAddress& address) const = 0;
};

// The process-wide keystore. install replaces any earlier one; installed() throws
// WillowKeystoreException with kKeystoreNotInstalledMessage when none was installed.
void installWillowKeystore(std::shared_ptr<WillowKeystore> keystore);
[[nodiscard]] bool isWillowKeystoreInstalled();
[[nodiscard]] WillowKeystore& installedWillowKeystore();

}  // namespace tambrel::graph
