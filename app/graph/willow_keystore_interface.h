#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/secret_bytes.h"
#include "core/errors.h"
#include "core/state/state_container.h"
#include "willow/willow_address.h"

namespace tambrel::graph {

// What the graph, the registry and persistence need of the keystore of namespace key blobs.
// The keys module implements it over secure storage (keys::WillowKeystore); start-up installs
// that into the root container's willowKeystoreProvider, and tests install their fakes there.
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

// The interface keys::WillowKeystore implements.
class WillowKeystoreInterface {
public:
    virtual ~WillowKeystoreInterface() = default;

    // "willow.kp." + the lower-case hex of the namespace id (the subspace plays no part).
    [[nodiscard]] static std::string storageKeyFor(const willow::WillowAddress& address) {
        return "willow.kp." + address.namespace_hex();
    }

    // Draws seeds until the namespace public key's last byte is odd (at most 129 draws, else
    // "could not mint a namespace of the requested kind"), draws the subspace key pair, stores
    // the blob with the device-only access class and caches it; returns the address.
    virtual QCoro::Task<willow::WillowAddress> mintOwnedAddress() = 0;
    // The same with a communal namespace (the public key's last byte even): the device holds
    // the namespace's key blob, so a system made there can be saved. A keystore that makes no
    // key material of its own fails with WillowKeystoreException.
    virtual QCoro::Task<willow::WillowAddress> mintCommunalAddress();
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

// The keystore of one container: none until start-up (or a test) installs one. It lives as long
// as the container, so two containers never sign with each other's keys; child containers share
// their parent's. Code that keeps it across a co_await holds the shared pointer, so a keystore
// replaced meanwhile stays alive until that code is done with it.
using KeystoreSlot = state::SimpleValueNotifier<std::shared_ptr<WillowKeystoreInterface>>;
extern const state::NotifierProvider<KeystoreSlot> willowKeystoreProvider;

// A container made with this override starts with `keystore` installed.
[[nodiscard]] state::Override willowKeystoreOverride(
    std::shared_ptr<WillowKeystoreInterface> keystore);

// Replaces the container's keystore; null uninstalls it.
void installWillowKeystore(state::Container& container,
                           std::shared_ptr<WillowKeystoreInterface> keystore);
// The installed keystore; throws WillowKeystoreException with kKeystoreNotInstalledMessage when
// none is.
[[nodiscard]] std::shared_ptr<WillowKeystoreInterface> installedWillowKeystore(
    state::Container& container);
[[nodiscard]] std::shared_ptr<WillowKeystoreInterface> installedWillowKeystore(state::Ref& ref);
// The same check over a keystore already looked up.
[[nodiscard]] WillowKeystoreInterface& requireWillowKeystore(
    const std::shared_ptr<WillowKeystoreInterface>& keystore);

}  // namespace tambrel::graph
