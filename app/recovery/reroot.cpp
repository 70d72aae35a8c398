#include "recovery/reroot.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/log.h"
#include "crypto/ed25519.h"
#include "keys/device_wrap.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "keys/root_seed_identity.h"
#include "keys/session_unlock.h"
#include "keys/willow_keystore.h"
#include "persistence/graph_persistence.h"
#include "persistence/graph_persistence_provider.h"
#include "recovery/recovery_credentials.h"
#include "recovery/recovery_errors.h"
#include "systems/graph_files.h"
#include "systems/graph_version.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::recovery {

namespace {

// The credential set of `from` as the set of `to`, stamped `nowMs`.
keys::CredentialSet movedSet(keys::CredentialSet set, const willow::WillowAddress& to,
                             int64_t nowMs) {
    set.systemAddress = to;
    set.updatedAt = nowMs;
    return set;
}

}  // namespace

keys::Credential makeThisDeviceCredential(const willow::WillowAddress& address, int64_t nowMs) {
    keys::Credential credential;
    credential.id = keys::Credential::newId();
    credential.routeId = std::string(keys::kRouteLocalDevice);
    credential.label = "This device";
    credential.publicFields = Json::object();
    credential.publicFields["address"] = address.key();
    credential.enrolledAt = nowMs;
    return credential;
}

QCoro::Task<bool> needsReroot(state::Container& container, willow::WillowAddress address) {
    if (co_await rootSeedFor(container, address)) co_return false;
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    std::optional<keys::CredentialSet> set = co_await context->vault.read(address);
    if (set) {
        for (const keys::Credential& credential : set->credentials) {
            if (credential.isRecoveryCredential()) co_return false;
        }
    }
    keys::EnvelopeFetchResult fetched;
    {
        std::unique_ptr<keys::EnvelopeCloudVault> vault =
            container.read(keys::envelopeCloudVaultFactoryProvider)();
        fetched =
            co_await vault->fetchEnvelopes(keys::namespaceEnvelopeLocator(address.namespace_hex()));
        vault->close();
    }
    if (!fetched.ok) throw RecoveryVaultUnreachable(VaultCheck::SystemKeys);
    co_return fetched.objects.empty();
}

QCoro::Task<willow::WillowAddress> rerootOntoFreshSeed(state::Container& container,
                                                       willow::WillowAddress address) {
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    std::shared_ptr<keys::RootSeedCache> cache = container.read(keys::rootSeedCacheProvider);
    SecretBuffer rootSeed = keys::randomRootSeed();
    keys::NamespaceSeed derived = keys::deriveNamespaceSeed(rootSeed);
    DeviceCredentialMaker maker = [context](const willow::WillowAddress& a) {
        return makeThisDeviceCredential(a, context->clock.nowMs());
    };
    // The seed is cached under its namespace before anything moves: a move that fails after the
    // key blob went over leaves the system at the new namespace, and its root seed must not be
    // dropped with the failure.
    auto pair = crypto::Ed25519KeyPair::from_seed(derived.seed.view());
    if (pair.ok()) cache->put(base::to_hex(pair.value().public_key()), rootSeed);
    const willow::WillowAddress moved =
        co_await moveSystemToIdentitySeed(container, maker, std::move(derived.seed), address);
    cache->put(moved.namespace_hex(), rootSeed);
    // Never fails: a wrap that could not be written is logged, and the seed stays unlocked for
    // this run.
    co_await keys::persistDeviceWrapFor(moved, *cache, context->vault);
    co_return moved;
}

QCoro::Task<willow::WillowAddress> moveSystemToIdentitySeed(state::Container& container,
                                                            DeviceCredentialMaker maker,
                                                            SecretBuffer namespaceSeed,
                                                            willow::WillowAddress address) {
    std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    // A system stored here whose store is not loaded is loaded to be moved.
    auto loading = registry->loadStore(address);
    systems::StoreRef store = co_await std::move(loading);
    if (!store) {
        throw StateError(QStringLiteral("moveSystemToIdentitySeed: system has no loaded store"));
    }
    auto pair = crypto::Ed25519KeyPair::from_seed(namespaceSeed.view());
    if (pair.ok() && pair.value().public_key() == address.namespaceId) {
        co_await container.notifier(keys::credentialSetProvider(address))
            .addCredential(maker(address), true);
        co_return address;
    }

    std::shared_ptr<keys::WillowKeystore> keystore = keys::WillowKeystore::installedIn(container);
    std::shared_ptr<keys::CredentialVaultContext> context =
        container.read(keys::credentialVaultContextProvider);
    std::shared_ptr<const systems::GraphFileOps> files =
        container.read(systems::graphFileOpsProvider);
    std::shared_ptr<persistence::GraphPersistence> persistence =
        container.read(persistence::graphPersistenceProvider);
    const bool wasActive = registry->activeAddress() == address;

    const willow::WillowAddress moved =
        co_await keystore->rerootNamespace(address, std::move(namespaceSeed));

    // The registry: the old entry at the new address (a default one in the authoring mode when
    // there was none).
    systems::SystemRegistryEntry entry =
        registry->entryFor(address).value_or(systems::SystemRegistryEntry{});
    entry.address = moved;
    registry->remove(address);
    if (!registry->load(moved, store, entry)) {
        throw StateError(
            QStringLiteral("moveSystemToIdentitySeed: the moved system could not be "
                           "registered"));
    }
    // load() takes the new address's stored settings; the moved system keeps its own.
    registry->putEntry(entry);
    if (wasActive) registry->setActive(moved);

    // The graph: saved at the new address before the old files go.
    co_await files->save(store, moved);
    try {
        co_await persistence->deleteSystemFiles(address);
    } catch (const std::exception& e) {
        log("Reroot", std::string("old graph files not deleted: ") + e.what());
    }

    // The credentials: the set is written at the new address before the old file goes, so a
    // failed write leaves the old file in place.
    std::optional<keys::CredentialSet> set = co_await context->vault.read(address);
    if (set) {
        co_await context->vault.putCredentialSet(
            movedSet(std::move(*set), moved, context->clock.nowMs()));
        co_await context->vault.remove(address);
    }
    container.invalidate(keys::credentialSetProvider(address));
    co_await container.notifier(keys::credentialSetProvider(moved))
        .addCredential(maker(moved), true);

    if (std::shared_ptr<keys::SessionUnlockRegistry> gates =
            container.read(keys::sessionUnlockRegistryProvider)) {
        gates->unregisterGate(address);
    }
    systems::bumpGraphPersistenceVersion(container);
    co_return moved;
}

}  // namespace tambrel::recovery
