#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core/secret_buffer.h"
#include "crypto/ed25519.h"
#include "graph/willow_keystore_interface.h"
#include "keys/key_storage.h"
#include "keys/secure_random.h"
#include "willow/willow_address.h"

namespace tambrel::keys {

using willow::WillowAddress;

inline constexpr size_t kKeyBlobSize = 64;
inline constexpr std::string_view kKeyBlobPrefix = "willow.kp.";

// The keystore of namespace keys. For each system on the device it keeps a 64-byte key blob in
// secure storage under "willow.kp." + namespace hex: the Ed25519 seed of the namespace id
// (bytes 0-31), then the seed whose public key is, as a rule, the subspace id (bytes 32-63).
// The blob is stored as standard base64 and kept in an in-memory cache once read or made; the
// cache is never emptied while the keystore lives.
//
// It signs for the sync client, the online account, the envelope vault and sharing, and mints
// the addresses of new systems (owned namespaces: the last byte of the namespace id is odd).
// An optional gate (the session-unlock registry) stands in front of signing: while it refuses
// a namespace nothing is signed for it and no owned key is derived.
//
// Failures are WillowKeystoreException; failures of secure storage pass through unchanged.
//
// It implements the keystore interface the graph module declares (graph::WillowKeystoreInterface)
// and lives in a container's graph::willowKeystoreProvider: start-up installs one into the root
// container; tests make their own. Holds a reference to the storage, which must outlive it. UI
// thread only; every asynchronous operation completes on the UI thread.
class WillowKeystore final : public graph::WillowKeystoreInterface {
public:
    // Asks whether signing for an address is allowed now; may prompt the user.
    using Gate = std::function<QCoro::Task<bool>(const WillowAddress&)>;
    // A signing function as other subsystems take it (the envelope vault's default signer).
    using Signer =
        std::function<QCoro::Task<crypto::Ed25519Signature>(WillowAddress, base::Bytes)>;

    explicit WillowKeystore(SecureStorage& storage, RandomSource random = secureRandom());
    WillowKeystore(const WillowKeystore&) = delete;
    WillowKeystore& operator=(const WillowKeystore&) = delete;

    // ---- The container's keystore -------------------------------------------------------------
    // Creates the keystore over `storage` and installs it into the container, replacing any
    // earlier one with its cache.
    static std::shared_ptr<WillowKeystore> install(state::Container& container,
                                                   SecureStorage& storage);
    // The container's keystore as this class. Throws WillowKeystoreException with
    // graph::kKeystoreNotInstalledMessage when none is installed or the installed one is another
    // implementation (a test's fake).
    [[nodiscard]] static std::shared_ptr<WillowKeystore> installedIn(state::Container& container);
    [[nodiscard]] static std::shared_ptr<WillowKeystore> installedIn(state::Ref& ref);
    // The same check over a keystore already looked up.
    [[nodiscard]] static std::shared_ptr<WillowKeystore> concrete(
        std::shared_ptr<graph::WillowKeystoreInterface> keystore);
    // sign() of the container's keystore as a function value, looked up at each call. Requires:
    // the container outlives the function.
    [[nodiscard]] static Signer signer(state::Container& container);

    // ---- Keys --------------------------------------------------------------------------------
    // storageKeyFor (inherited): "willow.kp." + the namespace id as 64 lower-case hex digits.

    // A copy of the 64-byte blob. Throws "no key material for namespace <hex>" when none is
    // stored and "corrupt key blob for <hex> (length <n>)" when the stored value is not 64
    // bytes; a value that is not base64 throws FormatError.
    [[nodiscard]] QCoro::Task<base::SecretBytes> keyBlob(WillowAddress address) override;

    // The key pair of blob bytes 0-31. Does not consult the gate.
    [[nodiscard]] QCoro::Task<crypto::Ed25519KeyPair> namespaceKeyPair(WillowAddress address);
    // The key pair whose public key is the address's subspace id (see matchSeedToPublicKey);
    // throws "no key for subspace <hex> in namespace <hex>". Does not consult the gate.
    [[nodiscard]] QCoro::Task<crypto::Ed25519KeyPair> subspaceKeyPair(WillowAddress address);
    // Tries blob bytes 32-63, then 0-31, and gives the first key pair whose public key equals
    // the address's subspace id (compared without an early exit), or none.
    [[nodiscard]] static std::optional<crypto::Ed25519KeyPair> matchSeedKeyPair(
        base::ByteView blob, const WillowAddress& address);
    // The same in the graph interface's terms.
    [[nodiscard]] std::optional<graph::SeedKeyPair> matchSeedToPublicKey(
        const base::SecretBytes& blob, const WillowAddress& address) const override;

    // True when the blob is cached or secure storage holds a value under the storage key (the
    // value itself is not checked).
    [[nodiscard]] QCoro::Task<bool> hasKeyMaterial(WillowAddress address) override;

    // The address made of `namespaceId` and the public key of the stored blob's subspace seed;
    // none when nothing, or not a 64-byte blob, is stored. Reads secure storage, not the cache.
    [[nodiscard]] QCoro::Task<std::optional<WillowAddress>> addressForNamespace(
        std::array<uint8_t, 32> namespaceId);

    // ---- Signing -----------------------------------------------------------------------------
    // Completes when no gate is attached or the gate allows the namespace; otherwise throws
    // "session locked for namespace <hex>".
    QCoro::Task<void> ensureUnlocked(WillowAddress address) override;
    // The Ed25519 signature of `message` with the namespace key pair, after ensureUnlocked.
    [[nodiscard]] QCoro::Task<crypto::Ed25519Signature> sign(WillowAddress address,
                                                             base::Bytes message);
    // The same with the subspace key pair.
    [[nodiscard]] QCoro::Task<crypto::Ed25519Signature> signAsSubspace(WillowAddress address,
                                                                       base::Bytes message);

    // ---- Minting -----------------------------------------------------------------------------
    // A new owned address: random namespace seeds until the public key's last byte is odd (at
    // most 129 tries, else "could not mint a namespace of the requested kind"), a fresh random
    // subspace key pair; the blob is written (device scope) and then cached.
    [[nodiscard]] QCoro::Task<WillowAddress> mintOwnedAddress() override;
    // The same for a communal namespace: seeds until the public key's last byte is even.
    [[nodiscard]] QCoro::Task<WillowAddress> mintCommunalAddress() override;
    // The address of a given 32-byte namespace seed (it must give an odd last byte) with a
    // fresh subspace key pair; stored and cached as above.
    [[nodiscard]] QCoro::Task<WillowAddress> mintWithNamespaceSeed(SecretBuffer namespaceSeed);
    // Moves the system at `address` onto the namespace of a 32-byte namespace seed, keeping its
    // subspace seed (so its subspace id): answers the new address. The new blob is written
    // (device scope) and cached before the old one is deleted and dropped from the cache, so a
    // failure in between leaves both. Throws "rerootNamespace: seed must be 32 bytes", "...: no
    // keystore entry for current address", "...: keystore blob has unexpected length" and, when
    // another blob already sits at the new key, "...: a keystore entry already exists at the
    // target address; resolve the conflict before re-rooting"; all before anything is written.
    [[nodiscard]] QCoro::Task<WillowAddress> rerootNamespace(WillowAddress address,
                                                             SecretBuffer namespaceSeed);

    // ---- Gate ----------------------------------------------------------------------------------
    void setGate(Gate gate) { m_gate = std::move(gate); }
    void clearGate() { m_gate = nullptr; }
    [[nodiscard]] bool hasGate() const { return static_cast<bool>(m_gate); }

    [[nodiscard]] KeyStorage& keyStorage() { return m_keyStorage; }
    [[nodiscard]] const RandomSource& random() const { return m_random; }

private:
    QCoro::Task<WillowAddress> mintOfParity(bool owned);
    QCoro::Task<WillowAddress> storeMinted(const crypto::Ed25519KeyPair& namespacePair);

    KeyStorage m_keyStorage;
    RandomSource m_random;
    std::map<std::string, SecretBuffer> m_cache;
    Gate m_gate;
};

}  // namespace tambrel::keys
