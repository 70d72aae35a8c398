/*
 * Checks when a system has to move to a new root seed and what such a move carries along, leaves
 * behind or refuses. The tests run the real keystore, registry, graph persistence and credential
 * vault over a temporary home, an in-memory secure storage and a fake online vault. addSystem()
 * builds a system with key material but no root seed, a test moves it, and the old and new
 * addresses are then compared in every place that holds data. Failure tests snapshot the secure
 * storage first, or make one step throw, to show how far the move got.
 */
#include "recovery/reroot.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/secure_storage/secure_storage.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "keys/byte_text.h"
#include "keys/device_wrap.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/envelope_object.h"
#include "keys/key_derivation.h"
#include "keys/key_storage.h"
#include "keys/keys_providers.h"
#include "keys/root_seed_identity.h"
#include "keys/test_support.h"
#include "keys/willow_keystore.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"
#include "recovery/recovery_errors.h"
#include "systems/graph_files.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"

namespace tambrel::recovery {
namespace {

using keys::Credential;
using tambrel::testing::errorOf;
using tambrel::testing::FakeEnvelopeVault;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;

// Secure storage that notes, at every removal of a key blob, which blobs are stored then.
class WatchedStorage : public SecureStorage {
public:
    // Keeps a reference only, so the wrapped storage must outlive this object. Apart from the
    // notes taken in remove(), calls are forwarded unchanged.
    explicit WatchedStorage(MemorySecureStorage& inner) : m_inner(inner) {}

    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        return m_inner.read(std::move(key));
    }
    QCoro::Task<void> write(std::string key, std::string value, SecureAccess access) override {
        return m_inner.write(std::move(key), std::move(value), access);
    }
    QCoro::Task<void> remove(std::string key) override {
        std::vector<std::string> blobs;
        // The snapshot is taken before the inner removal, so it still includes the key that is
        // about to go. Entries without the blob prefix are left out.
        for (const auto& [k, item] : m_inner.items()) {
            if (k.starts_with("willow.kp.")) blobs.push_back(k);
        }
        // `key` is copied here because the next line moves it into the inner storage.
        removals.emplace_back(key, std::move(blobs));
        return m_inner.remove(std::move(key));
    }
    QCoro::Task<bool> contains(std::string key) override {
        return m_inner.contains(std::move(key));
    }
    QCoro::Task<std::vector<std::string>> keysWithPrefix(std::string prefix) override {
        return m_inner.keysWithPrefix(std::move(prefix));
    }
    QCoro::Task<std::optional<SecureAccess>> accessOf(std::string key) override {
        return m_inner.accessOf(std::move(key));
    }

    // Each removed key with the blob keys stored just before it went.
    std::vector<std::pair<std::string, std::vector<std::string>>> removals;

private:
    MemorySecureStorage& m_inner;
};

class RerootTest : public tambrel::testing::TempHome {
protected:
    // The temporary home comes first because the preference file is placed under root(), and
    // open() comes last because it hands out prefs.get().
    void SetUp() override {
        TempHome::SetUp();
        vault.install(server);
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
        open({});
    }

    void TearDown() override {
        // The container goes before the temporary home, so nothing it owns outlives the directory
        // its files are in.
        container.reset();
        TempHome::TearDown();
    }

    // Replaces the container while keystore, secure storage, preferences and home directory stay.
    // The registry is read from the container, so a test that calls this again has to register its
    // system anew. `extra` is added after the standard overrides.
    void open(std::vector<state::Override> extra) {
        keys::EnvelopeCloudVaultFactory factory = [this] {
            // Built anew on each call of the factory, since needsReroot() closes the vault it was
            // given after one fetch. The signer holds its own shared pointer to the keystore.
            return std::make_unique<keys::EnvelopeCloudVault>(
                std::make_unique<PlatformHttpClient>(), vault.baseUrl(server),
                [ks = keystore](willow::WillowAddress a, base::Bytes message) {
                    return ks->sign(a, std::move(message));
                });
        };
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(keystore),
            keys::envelopeCloudVaultFactoryProvider.overrideWithValue(factory)};
        for (auto& o : extra) overrides.push_back(std::move(o));
        container = std::make_unique<state::Container>(std::move(overrides));
    }

    // A registered, saved system with key material and no root seed, whose set holds the given
    // credentials.
    willow::WillowAddress addSystem(const std::string& name, std::vector<Credential> credentials) {
        const willow::WillowAddress address = runTask(keystore->mintOwnedAddress());
        systems::SystemRegistryEntry entry;
        entry.address = address;
        entry.name = name;
        entry.memberCount = 3;
        entry.cloudSyncEnabled = true;
        auto store = std::make_shared<graph::InMemoryGraphStore>();
        EXPECT_TRUE(registry()->load(address, store, entry));
        // load() takes the settings stored for the address, so the entry is put again to make the
        // name, the member count of 3 and the sync flag hold. The move itself does the same for
        // the same reason.
        registry()->putEntry(entry);
        runTask(container->read(systems::graphFileOpsProvider)->save(store, address));
        // With no credentials no set is written at all, so the vault read inside needsReroot() and
        // the move finds nothing, not an empty set.
        if (!credentials.empty()) {
            keys::CredentialSet set = keys::CredentialSet::single(credentials[0], address, 10);
            for (size_t i = 1; i < credentials.size(); ++i) {
                set = set.withCredential(credentials[i], false, 10);
            }
            runTask(credentialVault().putCredentialSet(set));
        }
        return address;
    }

    std::shared_ptr<systems::SystemRegistry> registry() {
        return container->read(systems::systemRegistryProvider);
    }
    keys::CredentialVault& credentialVault() {
        return container->read(keys::credentialVaultContextProvider)->vault;
    }
    std::shared_ptr<persistence::GraphPersistence> persistence() {
        return container->read(persistence::graphPersistenceProvider);
    }
    bool hasBlob(const willow::WillowAddress& a) const {
        return secure.items().contains(keys::WillowKeystore::storageKeyFor(a));
    }
    std::string nsLocator(const willow::WillowAddress& a) const {
        return keys::namespaceEnvelopeLocator(a.namespace_hex());
    }

    static Credential phrase(bool revoked) {
        Credential c = keys::testing::credential(Credential::newId(), "recovery.phrase", "Phrase");
        c.publicFields = {{"credentialIdB64Url", "AAAA"}};
        c.secret = {{"rootSeedEnvelope", "AAAA"}};
        // A revocation time is enough to stop the phrase from counting as a recovery credential;
        // needsReroot() then goes on to ask the online vault.
        if (revoked) c.revokedAt = 5;
        return c;
    }
    static Credential device() {
        return keys::testing::credential(Credential::newId(), "local.device", "Laptop");
    }

    // Members are built in this order and destroyed in reverse: `watched` refers to `secure`, and
    // the keystore is built on `watched`, so neither may be declared before what it uses.
    FakeOnlineServer server;
    FakeEnvelopeVault vault;
    std::unique_ptr<PreferenceStore> prefs;
    keys::testing::TestSecureStorage secure;
    WatchedStorage watched{secure};
    std::shared_ptr<keys::WillowKeystore> keystore =
        std::make_shared<keys::WillowKeystore>(watched);
    std::unique_ptr<state::Container> container;
};

TEST_F(RerootTest, OnlyASystemWithNothingToRecoverFromNeedsAMove) {
    // A root seed at hand: no move, and the vault is not asked.
    const willow::WillowAddress seeded = runTask(keys::RootSeedIdentity::init(*container).mint());
    EXPECT_FALSE(runTask(needsReroot(*container, seeded)));
    EXPECT_TRUE(server.httpRequests().empty());

    // A live phrase settles the question from the local set, which the still empty request list
    // confirms.
    const willow::WillowAddress live = addSystem("Live", {device(), phrase(false)});
    EXPECT_FALSE(runTask(needsReroot(*container, live)));
    EXPECT_TRUE(server.httpRequests().empty());

    const willow::WillowAddress revoked = addSystem("Revoked", {device(), phrase(true)});
    EXPECT_TRUE(runTask(needsReroot(*container, revoked)));
    EXPECT_EQ(server.httpRequests().back().target, "/vault/envelope/" + nsLocator(revoked));

    const willow::WillowAddress filed = addSystem("Filed", {device()});
    // One object filed under the namespace is enough to rule out a move: needsReroot() asks only
    // whether the returned list is empty.
    vault.seedObject(
        nsLocator(filed),
        QByteArray::fromStdString(base::to_string(keys::encodeEnvelopeObject(
            {keys::EnvelopeRouteId::Passkey, base::Bytes(16, 1), base::Bytes(8, 2)}))));
    EXPECT_FALSE(runTask(needsReroot(*container, filed)));

    const willow::WillowAddress bare = addSystem("Bare", {});
    EXPECT_TRUE(runTask(needsReroot(*container, bare)));
    // The same system that just answered true now gets an error instead of an answer. A failed
    // read must not look like an empty vault, or the system would be moved away from keys that may
    // be filed there.
    vault.scriptAnswer(500, "down");
    EXPECT_EQ(errorOf(needsReroot(*container, bare)),
              RecoveryVaultUnreachable(VaultCheck::SystemKeys).what());
}

TEST_F(RerootTest, AMoveTakesKeyGraphRegistryAndCredentialsAlong) {
    const willow::WillowAddress old = addSystem("Sky", {device(), phrase(true)});
    registry()->setActive(old);
    // Copied before the move, because the stored item is gone afterwards; the set below is read
    // early for the same reason.
    const std::string oldBlob = secure.items().at(keys::WillowKeystore::storageKeyFor(old)).value;
    const auto oldSet = runTask(credentialVault().read(old));
    ASSERT_TRUE(QFile::exists(persistence()->dropFileFor(old)));
    ASSERT_TRUE(credentialVault().exists(old));

    const willow::WillowAddress moved = runTask(rerootOntoFreshSeed(*container, old));
    // Only the namespace half of the address comes from the new seed. The subspace key is kept, so
    // that half must be unchanged.
    EXPECT_NE(moved.namespaceId, old.namespaceId);
    EXPECT_EQ(moved.subspaceId, old.subspaceId);
    EXPECT_TRUE(moved.isOwned());

    // Key blob: the new one holds the old subspace seed, stored for this device only, and was
    // written before the old one went.
    EXPECT_FALSE(hasBlob(old));
    const std::string oldKey = keys::WillowKeystore::storageKeyFor(old);
    const std::string newKey = keys::WillowKeystore::storageKeyFor(moved);
    // Finds the moment the old blob was removed and looks for the new key among the blobs stored
    // just then. Had the old blob gone first, the snapshot would list only the old key, and a
    // failure between the two steps would have lost the key material.
    const auto removal = std::find_if(watched.removals.begin(), watched.removals.end(),
                                      [&](const auto& r) { return r.first == oldKey; });
    ASSERT_NE(removal, watched.removals.end());
    EXPECT_NE(std::find(removal->second.begin(), removal->second.end(), newKey),
              removal->second.end());
    ASSERT_TRUE(hasBlob(moved));
    const auto& item = secure.items().at(keys::WillowKeystore::storageKeyFor(moved));
    EXPECT_EQ(item.access, keys::KeyStorage::kDeviceOptions);
    const auto oldBytes = keys::base64Decode(oldBlob);
    const auto newBytes = keys::base64Decode(item.value);
    ASSERT_TRUE(oldBytes && newBytes);
    // The first 32 bytes of a blob are the namespace seed, which the move replaces; the bytes from
    // offset 32 on are the subspace seed and must match.
    EXPECT_TRUE(std::equal(oldBytes->begin() + 32, oldBytes->end(), newBytes->begin() + 32));

    // Registry: the same entry at the new address, still active.
    EXPECT_FALSE(registry()->entryFor(old).has_value());
    // These values survive only because the move puts the old entry back after load(); `load`
    // alone would give the new address its own stored settings.
    const auto entry = registry()->entryFor(moved);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Sky");
    EXPECT_EQ(entry->memberCount, 3);
    EXPECT_TRUE(entry->cloudSyncEnabled);
    EXPECT_EQ(registry()->activeAddress(), moved);

    // Graph files and the vault file live at the new address only.
    EXPECT_FALSE(QFile::exists(persistence()->dropFileFor(old)));
    EXPECT_TRUE(QFile::exists(persistence()->dropFileFor(moved)));
    EXPECT_FALSE(credentialVault().exists(old));
    const auto set = runTask(credentialVault().read(moved));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->systemAddress, moved);
    // The move rewrites the set's address and update time but not its creation time.
    EXPECT_EQ(set->createdAt, oldSet->createdAt);
    // Three is the two credentials from before plus "This device", appended last. The revoked
    // phrase is carried along too, not filtered out.
    ASSERT_EQ(set->credentials.size(), 3u);
    EXPECT_EQ(set->credentials[0], oldSet->credentials[0]);
    EXPECT_EQ(set->credentials[1], oldSet->credentials[1]);
    const Credential& thisDevice = set->credentials[2];
    EXPECT_EQ(thisDevice.label, "This device");
    EXPECT_EQ(thisDevice.routeId, "local.device");
    EXPECT_EQ(thisDevice.publicText("address"), moved.key());
    EXPECT_EQ(set->primaryId, thisDevice.id);

    // The new seed is unlocked and wrapped for this device: no second move.
    EXPECT_TRUE(container->read(keys::rootSeedCacheProvider)->contains(moved.namespace_hex()));
    EXPECT_TRUE(QFile::exists(credentialVault().deviceWrapFileFor(moved)));
    // The phrase in this set is revoked, so it cannot be the reason for the answer: false here
    // comes from the root seed being at hand.
    EXPECT_FALSE(runTask(needsReroot(*container, moved)));
    // The notifier must agree with the file read above, as the last credential was added through
    // it after the set had been written to the vault.
    const auto notified =
        runTask(container->notifier(keys::credentialSetProvider(moved)).current());
    EXPECT_EQ(notified, set);
}

TEST_F(RerootTest, AnInactiveSystemStaysInactive) {
    const willow::WillowAddress active = addSystem("Active", {device()});
    const willow::WillowAddress other = addSystem("Other", {});
    // The active flag is passed on only if the moved system held it, so moving `other` must not
    // take it from `active`.
    registry()->setActive(active);
    const willow::WillowAddress moved = runTask(rerootOntoFreshSeed(*container, other));
    EXPECT_EQ(registry()->activeAddress(), active);
    EXPECT_TRUE(registry()->entryFor(moved).has_value());
    // A system that had no set gets one with "This device" only.
    const auto set = runTask(credentialVault().read(moved));
    ASSERT_TRUE(set);
    ASSERT_EQ(set->credentials.size(), 1u);
    EXPECT_EQ(set->credentials[0].label, "This device");
}

TEST_F(RerootTest, TheSeedTheSystemLivesOnOnlyAddsThisDevice) {
    const willow::WillowAddress address = addSystem("Here", {device()});
    const base::SecretBytes blob = runTask(keystore->keyBlob(address));
    // The stored blob starts with the namespace seed. Its public key equals the address's
    // namespace, so the move takes the early branch that adds the credential and returns the same
    // address.
    SecretBuffer seed(blob.view().first(32));
    const auto items = secure.items();
    const willow::WillowAddress same = runTask(moveSystemToIdentitySeed(
        *container, [](const willow::WillowAddress& a) { return makeThisDeviceCredential(a, 77); },
        std::move(seed), address));
    EXPECT_EQ(same, address);
    // Equal contents show that no blob was written, replaced or removed on this path.
    EXPECT_EQ(secure.items(), items);
    const auto set = runTask(credentialVault().read(address));
    ASSERT_TRUE(set && set->credentials.size() == 2u);
    // The added credential becomes primary even though the laptop was there first.
    EXPECT_EQ(set->primaryId, set->credentials[1].id);
    EXPECT_EQ(set->credentials[1].enrolledAt, 77);
}

TEST_F(RerootTest, BadKeyMaterialFailsBeforeAnythingIsWritten) {
    const willow::WillowAddress address = addSystem("Short", {device()});
    const std::string key = keys::WillowKeystore::storageKeyFor(address);
    // Overwrites the blob with one of 63 bytes, directly in the storage beneath the keystore. The
    // snapshot is taken after this, so it holds the damaged blob and shows that the failed move
    // left even that alone.
    runTask(secure.write(key, keys::base64Encode(base::Bytes(63, 7)),
                         keys::KeyStorage::kDeviceOptions));
    const auto items = secure.items();
    EXPECT_EQ(errorOf(rerootOntoFreshSeed(*container, address)),
              "WillowKeystoreException: rerootNamespace: keystore blob has unexpected length");
    EXPECT_EQ(secure.items(), items);
    // The keystore step comes before the registry, graph and vault steps, so its failure must
    // leave the entry and the credential file at the old address.
    EXPECT_TRUE(registry()->entryFor(address).has_value());
    EXPECT_TRUE(credentialVault().exists(address));

    // Seed length is checked on its own: 31 bytes fail here although the stored blob is malformed
    // too, while the 32 bytes used next pass and let the missing entry be reported.
    EXPECT_EQ(errorOf(keystore->rerootNamespace(address, SecretBuffer(31))),
              "WillowKeystoreException: rerootNamespace: seed must be 32 bytes");
    const willow::WillowAddress none = keys::testing::addressOf(0x41);
    EXPECT_EQ(errorOf(keystore->rerootNamespace(none, SecretBuffer(32))),
              "WillowKeystoreException: rerootNamespace: no keystore entry for current address");
    // Through the full move the same unknown address fails earlier, at the registry, before the
    // keystore is asked.
    EXPECT_EQ(errorOf(rerootOntoFreshSeed(*container, none)),
              "Bad state: moveSystemToIdentitySeed: system has no loaded store");
}

TEST_F(RerootTest, AnOccupiedTargetIsAConflict) {
    const willow::WillowAddress address = addSystem("A", {});
    // A blob already stored under the target namespace.
    SecretBuffer root = keys::randomRootSeed();
    keys::NamespaceSeed target = keys::deriveNamespaceSeed(root);
    willow::WillowAddress occupied;
    // The storage key is made from the namespace, so setting this half is enough to collide with
    // the target; the subspace half is left at its default.
    occupied.namespaceId = target.namespaceId;
    // The value is no valid blob: the mere presence of an entry is a conflict, and it must not be
    // overwritten.
    runTask(secure.write(keys::WillowKeystore::storageKeyFor(occupied), "x",
                         keys::KeyStorage::kDeviceOptions));
    const auto items = secure.items();
    EXPECT_EQ(errorOf(keystore->rerootNamespace(address, std::move(target.seed))),
              "WillowKeystoreException: rerootNamespace: a keystore entry already exists at the "
              "target address; resolve the conflict before re-rooting");
    EXPECT_EQ(secure.items(), items);
}

TEST_F(RerootTest, AFailedSaveLeavesTheOldFilesInPlace) {
    const willow::WillowAddress address = addSystem("Kept", {device()});
    // A copy of the real operations with just `save` replaced, so the other file operations behave
    // as usual.
    auto failing =
        std::make_shared<systems::GraphFileOps>(*container->read(systems::graphFileOpsProvider));
    failing->save = [](systems::StoreRef, willow::WillowAddress) -> QCoro::Task<void> {
        throw StateError(QStringLiteral("disk full"));
        // Never reached, but it makes the lambda a coroutine: the error is then raised when the
        // task is awaited, as with a real failing save, and not at the call.
        co_return;
    };
    // The path is taken while the first container still exists; open() replaces that container on
    // the next line.
    const QString oldDrop = persistence()->dropFileFor(address);
    open({systems::graphFileOpsProvider.overrideWithValue(
        std::shared_ptr<const systems::GraphFileOps>(failing))});
    // The registry of the new container holds the system too.
    systems::SystemRegistryEntry entry;
    entry.address = address;
    entry.name = "Kept";
    ASSERT_TRUE(registry()->load(address, std::make_shared<graph::InMemoryGraphStore>(), entry));

    EXPECT_EQ(errorOf(rerootOntoFreshSeed(*container, address)), "Bad state: disk full");
    // The save error is passed on to the caller, so the steps that delete the old graph files and
    // the old credential set are not reached.
    EXPECT_TRUE(QFile::exists(oldDrop));
    EXPECT_TRUE(credentialVault().exists(address));

    // The key blob had moved before the save failed: the fresh root seed stays known for the
    // namespace the system's keys now live under.
    std::vector<std::string> blobs;
    for (const auto& [k, item] : secure.items()) {
        if (k.starts_with("willow.kp.")) blobs.push_back(k);
    }
    // A single blob is left because the keystore removes the old one as part of its own step,
    // before the graph is saved.
    ASSERT_EQ(blobs.size(), 1u);
    // What follows the prefix is the namespace in hex, the same text the seed cache uses as its
    // key.
    const std::string movedNamespace = blobs[0].substr(std::string("willow.kp.").size());
    EXPECT_NE(movedNamespace, address.namespace_hex());
    // The seed is found thanks to the put made before the move began; the second put, after a
    // completed move, was skipped when the save threw.
    EXPECT_TRUE(container->read(keys::rootSeedCacheProvider)->get(movedNamespace).has_value());
}

}  // namespace
}  // namespace tambrel::recovery
