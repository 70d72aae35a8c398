#include "systems/fresh_local_system.h"

#include <memory>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/state/state_container.h"
#include "core/text.h"
#include "graph/device_id.h"
#include "graph/provenance_atoms.h"
#include "graph/random_id.h"
#include "graph/system_kind.h"
#include "keys/credential.h"
#include "keys/device_wrap.h"
#include "keys/key_derivation.h"
#include "keys/keys_providers.h"
#include "keys/willow_keystore.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/graph_files.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::systems {

namespace {

}  // namespace

QCoro::Task<void> seedSystemNode(graph::InMemoryGraphStore& store, std::string name,
                                 graph::DeviceIdentity& deviceIds, const Clock& clock) {
    const int64_t now = clock.nowMs();
    Json props = Json::object();
    props["username"] = name;
    props["desc"] = "";
    props["color"] = "";
    props["avatarUrl"] = "";
    props["localAvatarPath"] = "";
    props["tambrelSystemId"] = graph::newUuidV4();
    props["kind"] = std::string(graph::nameOf(graph::SystemKind::UserOwned));
    props["mode"] = std::string(graph::nameOf(graph::SystemMode::Authoring));
    graph::GraphNode node("system_" + std::to_string(now), graph::NodeType::System,
                          std::move(props));
    store.upsertNode(node);
    // The atoms carry the node as the store stamped it.
    const graph::GraphNode written = store.nodeById(node.id).value_or(node);
    graph::AtomRecorder recorder(deviceIds, clock);
    auto atoms =
        recorder.recordFieldAtoms(written, graph::AtomProvenance::ManualEdit, now, store);
    (void)co_await std::move(atoms);
}

void registerNewOwnSystem(SystemRegistry& registry, const willow::WillowAddress& address,
                          std::shared_ptr<graph::InMemoryGraphStore> store,
                          const std::string& name) {
    SystemRegistryEntry entry;
    entry.address = address;
    entry.name = name;
    entry.memberCount = 0;
    entry.kind = graph::SystemKind::UserOwned;
    entry.mode = graph::SystemMode::Authoring;
    entry.cloudSyncEnabled = false;
    if (!registry.load(address, std::move(store), entry)) {
        throw StateError(QStringLiteral("the new system could not be registered"));
    }
    // load() already makes the first system of an empty registry active, but only in memory;
    // going through setActive from "none" also stores it as the active address, so the next run
    // opens this system too.
    if (registry.activeAddress() == address) registry.markActive(std::nullopt);
    registry.setActive(address);
}

QCoro::Task<willow::WillowAddress> createFreshLocalSystem(state::Container& container,
                                                          std::string name) {
    name = trimmedAscii(name);
    if (name.empty()) name = std::string(kDefaultFreshSystemName);

    // Everything the steps need is taken before the first suspension.
    std::shared_ptr<keys::WillowKeystore> keystore = keys::WillowKeystore::installedIn(container);
    std::shared_ptr<keys::CredentialVaultContext> vault =
        container.read(keys::credentialVaultContextProvider);
    std::shared_ptr<SystemRegistry> registry = container.read(systemRegistryProvider);
    std::shared_ptr<graph::DeviceIdentity> deviceIds = container.read(deviceIdentityProvider);
    std::shared_ptr<const GraphFileOps> files = container.read(graphFileOpsProvider);
    const Clock& clock = *container.read(clockProvider);

    // 1. The identity: a root seed, the owned namespace it derives, its blob and device wrap.
    // The seed stays in memory only for the wrap; the wrap reopens it on this device later.
    const SecretBuffer rootSeed = keys::randomRootSeed(keystore->random());
    keys::NamespaceSeed derived = keys::deriveNamespaceSeed(rootSeed);
    auto minting = keystore->mintWithNamespaceSeed(std::move(derived.seed));
    const willow::WillowAddress address = co_await std::move(minting);
    {
        keys::RootSeedCache cache;
        cache.put(address.namespace_hex(), rootSeed);
        auto wrapping = keys::persistDeviceWrapFor(address, cache, vault->vault);
        co_await std::move(wrapping);
    }

    // 2. The store with its system node.
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    {
        auto seeding = seedSystemNode(*store, name, *deviceIds, clock);
        co_await std::move(seeding);
    }

    // 3. Registered and active. The tambrelSystemId is new, so only a registry that already
    // holds this very address refuses it; a store that is not registered must not be saved as
    // if it were.
    registerNewOwnSystem(*registry, address, store, name);

    // 4. The credential that ties the system to this device.
    keys::Credential credential;
    credential.id = keys::Credential::newId();
    credential.routeId = std::string(keys::kRouteLocalDevice);
    credential.label = std::string(kThisDeviceLabel);
    credential.publicFields = Json::object();
    credential.publicFields["address"] = address.key();
    credential.enrolledAt = clock.nowMs();
    credential.rotationCount = 0;
    {
        auto adding = container.notifier(keys::credentialSetProvider(address))
                          .addCredential(std::move(credential), true);
        co_await std::move(adding);
    }

    // 5. Saved, and the views of stored systems told.
    {
        auto saving = files->save(store, address);
        co_await std::move(saving);
    }
    bumpGraphPersistenceVersion(container);
    co_return address;
}

}  // namespace tambrel::systems
