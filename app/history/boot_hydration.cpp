#include "history/boot_hydration.h"

#include <QtCore/QString>
#include <exception>
#include <vector>

#include "core/async/next_turn.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "drop/drop_parallel.h"
#include "graph/device_id.h"
#include "graph/graph_merge.h"
#include "graph/graph_normalizers.h"
#include "graph/hlc.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"
#include "graph/random_id.h"
#include "graph/system_kind.h"
#include "history/boot_migration.h"
#include "persistence/graph_load_failure.h"
#include "persistence/graph_persistence_provider.h"
#include "systems/clock_provider.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::history {

using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;

namespace {

constexpr std::string_view kImportScope = "app_provider_import";

std::string normalizedId(const Json& props, std::string_view key) {
    auto text = graph::textAt(props, key);
    if (!text) return {};
    return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()))
        .trimmed()
        .toLower()
        .toStdString();
}

// The device id for atoms: given, else the device clock's name (the device id once start-up
// installed the clock).
class FixedDeviceIdStore final : public graph::DeviceIdStore {
public:
    explicit FixedDeviceIdStore(std::string id) : m_id(std::move(id)) {}
    QCoro::Task<std::optional<std::string>> readDeviceId() override {
        std::optional<std::string> id = m_id;
        co_return id;
    }
    QCoro::Task<void> writeDeviceId(std::string) override { co_return; }

private:
    std::string m_id;
};

std::string deviceIdOf(const HydrationHooks& hooks) {
    if (hooks.deviceId) return hooks.deviceId();
    return graph::deviceClock().nodeId();
}

const Clock& clockOf(const HydrationHooks& hooks) {
    return hooks.clock != nullptr ? *hooks.clock : systemClock();
}

std::string kindName(const std::string& identity) {
    auto kind = graph::identityKindOf(identity);
    if (!kind) return "unknown";
    std::string_view text = graph::toText(*kind);
    const auto dot = text.find('.');
    return std::string(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

// The notice names the system the way the user knows it: by its name.
void reportIdentityCollision(GraphPersistence& persistence, const WillowAddress& address,
                             const InMemoryGraphStore& store) {
    auto& failures = persistence.loadFailures();
    for (const auto& f : failures.failures()) {
        if (f.kind == persistence::GraphLoadFailureKind::IdentityCollision) return;
    }
    std::string name;
    if (const auto node = store.systemNode()) {
        if (const auto text = graph::textAt(node->properties.json(), "username")) name = *text;
    }
    failures.record({persistence::GraphLoadFailureKind::IdentityCollision, address.namespace_hex(),
                     "system identity collided with another registered system", 1,
                     std::move(name)});
}

// A system that could not be hydrated stays visible in the load failures, beside what the
// persistence service recorded for unreadable files.
void recordHydrationFailure(GraphPersistence& persistence, const WillowAddress& address,
                            const std::exception_ptr& error) {
    persistence.loadFailures().record({persistence::classifyGraphLoadError(error),
                                       address.namespace_hex(), errorMessage(error), 1});
}

// Decodes the maps of every member on every core: a loaded file holds them as text, and the
// passes below (and the member list after them) read each one. A map that does not decode is
// left for the pass that reads it to meet, as it would without this.
void decodeMemberMaps(const InMemoryGraphStore& store) {
    std::vector<const GraphNode*> members;
    store.forEachNodeOfType(NodeType::Member, [&members](const GraphNode& node) {
        if (!node.properties.isDecoded()) members.push_back(&node);
    });
    drop::forEachSlice(members.size(), 512, [&members](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            try {
                (void)members[i]->properties.json();
            } catch (...) {
            }
        }
    });
}

QCoro::Task<bool> runSavedPasses(InMemoryGraphStore& store, const WillowAddress& address,
                                 const HydrationHooks& hooks) {
    decodeMemberMaps(store);
    bool changed = false;
    changed = graph::backfillIdentityIds(store) || changed;
    changed = graph::normalizeSystemModes(store) || changed;
    {
        FixedDeviceIdStore ids(deviceIdOf(hooks));
        graph::DeviceIdentity identity(ids);
        graph::AtomRecorder recorder(identity, clockOf(hooks));
        auto journal = migrateJournalEntriesToSpaces(store, recorder);
        changed = (co_await std::move(journal)) || changed;
    }
    changed = migrateCardArrangementToHeadspace(store) || changed;
    changed = migrateCustomFrontsToMembers(store) || changed;
    changed = foldDuplicateTagEdges(store) || changed;
    if (hooks.dedupeMembersByPkUuid) {
        auto dedupe = hooks.dedupeMembersByPkUuid(store);
        const int merged = co_await std::move(dedupe);
        changed = merged > 0 || changed;
    }
    changed = backfillTambrelSystemId(store, address) || changed;
    co_return changed;
}

QCoro::Task<void> save(std::shared_ptr<GraphPersistence> persistence, StoreRef store,
                       WillowAddress address) {
    auto task = persistence->saveGraph(std::move(store), address);
    co_await std::move(task);
}

// Holds the persistence until the write is done: nothing awaits it, and the application may be
// closing meanwhile.
QCoro::Task<void> recordOpened(std::shared_ptr<GraphPersistence> persistence,
                               WillowAddress address, int64_t openedAtMillis) {
    auto task = persistence->recordOpened(std::move(address), openedAtMillis);
    co_await std::move(task);
}

}  // namespace

void remintTambrelSystemIds(InMemoryGraphStore& store) {
    for (const auto& node : store.nodesOfType(NodeType::System)) {
        Json props = node.properties.copy();
        graph::setKey(props, "tambrelSystemId", graph::newUuidV4());
        store.upsertNode(node.withData(std::move(props)));
    }
}

void unlinkSharedSystemIds(InMemoryGraphStore& target, const InMemoryGraphStore& reference) {
    const auto referenceNode = reference.systemNode();
    for (const auto& node : target.nodesOfType(NodeType::System)) {
        Json props = node.properties.copy();
        for (std::string_view key : {"pkSystemId", "spSystemId"}) {
            const std::string value = normalizedId(props, key);
            if (value.empty() || !referenceNode) continue;
            const Json& ref = referenceNode->properties.json();
            if (graph::findKey(ref, key) != nullptr && normalizedId(ref, key) == value) {
                graph::setKey(props, key, "");
            }
        }
        graph::setKey(props, "tambrelSystemId", graph::newUuidV4());
        target.upsertNode(node.withData(std::move(props)));
    }
}

bool absorbStore(InMemoryGraphStore& target, const InMemoryGraphStore& source) {
    const uint64_t before = target.version();
    source.forEachNode([&](const graph::GraphNode& node) {
        const graph::GraphNode* held = target.findNode(node.id);
        if (held == nullptr || held->type != node.type ||
            !graph::deepEquals(held->properties.json(), node.properties.json())) {
            target.putNodeOp(node);
        }
    });
    source.forEachEdge([&](const graph::GraphEdge& edge) {
        const graph::GraphEdge* held = target.findEdge(edge.id);
        if (held == nullptr || held->from != edge.from || held->to != edge.to ||
            held->type != edge.type ||
            !graph::deepEquals(held->properties.json(), edge.properties.json())) {
            target.putEdgeOp(edge);
        }
    });
    return target.version() != before;
}

QCoro::Task<bool> mergeCopyIntoRegistered(StoreRef incoming, StoreRef registered,
                                          HydrationHooks hooks) {
    InMemoryGraphStore merged = graph::mergeGraphStores(*registered, *incoming);
    // The merge may have taken the copy's identity id; the registered system keeps its own.
    if (auto own = registered->systemNode()) {
        if (auto node = merged.nodeById(own->id)) {
            const std::string registeredId =
                graph::readText(own->properties.json(), "tambrelSystemId");
            if (graph::readText(node->properties.json(), "tambrelSystemId") != registeredId) {
                Json props = node->properties.copy();
                graph::setKey(props, "tambrelSystemId", registeredId);
                merged.upsertNode(node->withData(std::move(props)));
            }
        }
    }
    if (hooks.dedupeMembersByPkUuid) {
        auto dedupe = hooks.dedupeMembersByPkUuid(merged);
        (void)co_await std::move(dedupe);
    }
    co_return absorbStore(*registered, merged);
}

QCoro::Task<StoreRef> hydrateSystem(std::shared_ptr<GraphPersistence> persistence,
                                    std::shared_ptr<SystemRegistry> registry, WillowAddress address,
                                    HydrationHooks hooks) {
    if (registry->hasStore(address)) co_return StoreRef();
    auto loading = persistence->load(address);
    StoreRef store = co_await std::move(loading);
    if (!store) co_return StoreRef();

    auto passes = runSavedPasses(*store, address, hooks);
    const bool changed = co_await std::move(passes);
    if (changed) {
        try {
            auto saving = save(persistence, store, address);
            co_await std::move(saving);
        } catch (...) {
            // The system loaded: it is registered all the same, so it stays on screen, and the
            // migrated records reach the file with its next successful save.
            log("Boot", "could not save the migrated graph of " + address.namespace_hex() + ": " +
                            errorMessage(std::current_exception()));
        }
    }
    (void)backfillLegacySwitchAtoms(*store, deviceIdOf(hooks), clockOf(hooks).nowMs());
    {
        auto atoms = backfillProvenanceAtoms(store, deviceIdOf(hooks), clockOf(hooks));
        (void)co_await std::move(atoms);
    }
    // A derivation cut short, a file without its fingerprint or the atoms just backfilled leave
    // the front events behind their atoms until the check has run.
    if (hooks.queueFrontEventStalenessCheck) {
        hooks.queueFrontEventStalenessCheck(store, deviceIdOf(hooks), clockOf(hooks).nowMs());
    }

    if (registry->hasStore(address)) co_return store;
    if (registry->load(address, store,
                       systems::buildSystemRegistryEntry(address, *store, std::nullopt))) {
        co_return store;
    }

    // The registry holds another address whose store claims the same identity.
    const std::string identity = registry->identityOf(store);
    const std::string kind = kindName(identity);
    const auto other = registry->findIdentityCollision(store, address);
    StoreRef otherStore = other ? registry->storeFor(*other) : nullptr;
    const std::string at = "system at " + address.key();

    if (other && otherStore && graph::sharesFieldStamp(*otherStore, *store)) {
        auto merging = mergeCopyIntoRegistered(store, otherStore, hooks);
        const bool merged = co_await std::move(merging);
        if (merged) {
            auto saving = save(persistence, otherStore, *other);
            co_await std::move(saving);
            registry->replaceStore(
                *other, otherStore,
                systems::buildSystemRegistryEntry(*other, *otherStore, registry->entryFor(*other)));
            reportIdentityCollision(*persistence, address, *store);
        }
        logError(kImportScope, at + " is a copy of " + other->key() + " (" + kind +
                                   "); merged into it, file untouched");
        co_return StoreRef();
    }

    reportIdentityCollision(*persistence, address, *store);
    if (kind == "tambrel") {
        remintTambrelSystemIds(*store);
        auto saving = save(persistence, store, address);
        co_await std::move(saving);
        if (registry->load(address, store,
                           systems::buildSystemRegistryEntry(address, *store, std::nullopt))) {
            co_return store;
        }
        logError(kImportScope, at + " still collided after reminting its tambrelSystemId");
        co_return StoreRef();
    }
    if (!other || !otherStore) {
        logError(kImportScope,
                 at + " refused: identity collision (" + kind + "), data left untouched");
        co_return StoreRef();
    }
    if (other->namespace_hex() > address.namespace_hex()) {
        unlinkSharedSystemIds(*otherStore, *store);
        auto saving = save(persistence, otherStore, *other);
        co_await std::move(saving);
        registry->putEntryAndNotify(
            systems::buildSystemRegistryEntry(*other, *otherStore, registry->entryFor(*other)));
    } else {
        unlinkSharedSystemIds(*store, *otherStore);
        auto saving = save(persistence, store, address);
        co_await std::move(saving);
    }
    if (registry->load(address, store,
                       systems::buildSystemRegistryEntry(address, *store, std::nullopt))) {
        co_return store;
    }
    logError(kImportScope, at + " still collided after unlinking its shared " + kind + " id");
    co_return StoreRef();
}

namespace {

// The stored systems as their index summaries give them, for the registry to list while they
// load (SystemRegistry::announceLoading) and while they are not loaded (addUnloaded). A system
// without a summary is listed as "System".
std::vector<systems::SystemRegistryEntry> storedEntries(
    GraphPersistence& persistence, const std::vector<WillowAddress>& addresses) {
    std::vector<persistence::GraphIndexEntry> index;
    try {
        index = persistence.readIndex();
    } catch (...) {
        log("Boot",
            "graph index not readable for the switcher: " + errorMessage(std::current_exception()));
    }
    std::vector<systems::SystemRegistryEntry> out;
    for (const WillowAddress& address : addresses) {
        std::optional<Json> summary;
        for (const persistence::GraphIndexEntry& stored : index) {
            if (!stored.address || *stored.address != address || !stored.summary) continue;
            summary = stored.summary;
            break;
        }
        out.push_back(systems::entryFromStoredSummary(address, summary));
    }
    return out;
}

// A system's store loaded when something needs it (SystemRegistry::loadStore). A summary written
// before it listed the fronters and counted the conflicts is written again from the store, so
// that the next start knows them without loading it.
QCoro::Task<StoreRef> loadOnDemand(std::shared_ptr<GraphPersistence> persistence,
                                   std::weak_ptr<SystemRegistry> weakRegistry, HydrationHooks hooks,
                                   WillowAddress address) {
    std::shared_ptr<SystemRegistry> registry = weakRegistry.lock();
    if (!registry) co_return StoreRef();
    const std::optional<systems::SystemRegistryEntry> before = registry->entryFor(address);
    StoreRef store;
    try {
        auto task = hydrateSystem(persistence, registry, address, hooks);
        store = co_await std::move(task);
    } catch (...) {
        const auto error = std::current_exception();
        log("Boot", "loading failed for " + address.namespace_hex() + ": " + errorMessage(error));
        recordHydrationFailure(*persistence, address, error);
        co_return StoreRef();
    }
    if (store && before && (!before->storedFronters || !before->storedConflictCount)) {
        try {
            auto updating =
                persistence->updateIndexSummary(address, persistence::summaryOf(*store));
            co_await std::move(updating);
        } catch (...) {
            log("Boot", "could not update the summary of " + address.namespace_hex() + ": " +
                            errorMessage(std::current_exception()));
        }
    }
    co_return store;
}

// Lists the systems left unloaded, once the start has registered its primary, and loads the
// ones that stay loaded in the background (their cloud sync needs their stores).
QCoro::Task<void> settleSiblings(std::shared_ptr<GraphPersistence> persistence,
                                 std::shared_ptr<SystemRegistry> registry,
                                 std::vector<systems::SystemRegistryEntry> unloaded,
                                 std::vector<WillowAddress> eager, HydrationHooks hooks) {
    co_await NextTurn{};
    registry->addUnloaded(unloaded);
    registry->notifyListeners();
    if (eager.empty()) co_return;
    auto loading = hydrateDeferredSystems(std::move(persistence), std::move(registry),
                                          std::move(eager), std::move(hooks));
    co_await std::move(loading);
}

}  // namespace

QCoro::Task<void> hydrateDeferredSystems(std::shared_ptr<GraphPersistence> persistence,
                                         std::shared_ptr<SystemRegistry> registry,
                                         std::vector<WillowAddress> addresses,
                                         HydrationHooks hooks) {
    for (const auto& address : addresses) {
        try {
            auto task = hydrateSystem(persistence, registry, address, hooks);
            (void)co_await std::move(task);
        } catch (...) {
            const auto error = std::current_exception();
            log("Boot", "deferred hydration failed for " + address.namespace_hex() + ": " +
                            errorMessage(error));
            recordHydrationFailure(*persistence, address, error);
        }
        // Loaded (it has a row of its own now), or not loaded: listed as loading no longer.
        registry->settleLoading(address, true);
    }
    log("BOOTDIAG", "finished per-system loop");
}

QCoro::Task<StoreRef> hydrateDeviceSystems(state::Ref ref, HydrationHooks hooks) {
    ref.watch(systems::registryVersionProvider);
    if (StoreRef active = ref.read(systems::activeStoreFromRegistryProvider)) co_return active;
    if (StoreRef legacy = ref.read(systems::legacyActiveStoreProvider)) co_return legacy;

    std::shared_ptr<GraphPersistence> persistence = ref.read(persistence::graphPersistenceProvider);
    std::shared_ptr<SystemRegistry> registry = ref.read(systems::systemRegistryProvider);
    if (hooks.clock == nullptr) hooks.clock = ref.read(systems::clockProvider);
    // Everything below changes providers (the registry's counters, the active store), which the
    // container refuses while a build runs; so the rest runs from the event loop, whether or not
    // the awaits below happen to suspend.
    co_await NextTurn{};
    if (!ref.isAlive()) co_return StoreRef();

    auto legacyMove = migrateLegacyGraphJson(*persistence, registry->activeAddress());
    (void)co_await std::move(legacyMove);

    auto conversion = runV2ToV3Pass(*persistence);
    const V2ToV3MigrationReport report = co_await std::move(conversion);
    if (report.local > 0 || !report.errors.empty()) {
        log("V2ToV3", "local pass: " + report.toString());
    }

    if (hooks.beforeListing) {
        auto preparing = hooks.beforeListing();
        co_await std::move(preparing);
        if (!ref.isAlive()) co_return StoreRef();
    }

    auto anything = hasAnyGraph(*persistence);
    if (!(co_await std::move(anything))) co_return StoreRef();

    auto prefs = registry->loadSessionPrefs();
    co_await std::move(prefs);

    auto listing = listAddresses(*persistence);
    std::vector<WillowAddress> addresses = systems::orderStoredActiveFirst(
        co_await std::move(listing), registry->storedActiveAddress());
    // Every stored system is listed from now on, the ones not loaded yet marked as loading.
    registry->announceLoading(storedEntries(*persistence, addresses));

    // Each system opened from now on keeps the time in its stored summary, for the next start to
    // order the systems it leaves unloaded.
    registry->setOpenedRecorder([persistence](const WillowAddress& at, int64_t openedAtMillis) {
        startDetached(recordOpened(persistence, at, openedAtMillis), "boot",
                      "keeping when a system was opened");
    });

    StoreRef primary;
    std::vector<WillowAddress> deferred;
    for (const auto& address : addresses) {
        if (primary) {
            deferred.push_back(address);
            continue;
        }
        try {
            auto task = hydrateSystem(persistence, registry, address, hooks);
            primary = co_await std::move(task);
        } catch (...) {
            // One system that fails to load must not keep the others from loading.
            const auto error = std::current_exception();
            log("Boot",
                "hydration failed for " + address.namespace_hex() + ": " + errorMessage(error));
            recordHydrationFailure(*persistence, address, error);
        }
        // Not yet a notification: the first registration (or none) follows.
        if (!primary) registry->settleLoading(address, false);
    }
    // The systems not opened stay unloaded, listed by their stored summaries, until something
    // needs their stores; a system that syncs with the cloud loads in the background, as its
    // sync needs its store.
    registry->setStoreLoader(
        [persistence, weak = std::weak_ptr<SystemRegistry>(registry), hooks](WillowAddress at) {
            return loadOnDemand(persistence, weak, hooks, at);
        });
    std::vector<systems::SystemRegistryEntry> unloaded;
    std::vector<WillowAddress> eager;
    {
        const std::vector<systems::SystemRegistryEntry> stored =
            storedEntries(*persistence, deferred);
        const systems::CloudSyncMap& cloud = registry->cloudSyncByNamespace();
        for (const systems::SystemRegistryEntry& entry : stored) {
            const auto setting = cloud.find(entry.address.namespace_hex());
            if (setting != cloud.end() && setting->second.enabled) {
                eager.push_back(entry.address);
            } else {
                unloaded.push_back(entry);
            }
        }
    }
    log("BOOTDIAG", "primary system hydrated, " + std::to_string(eager.size()) +
                        " sibling(s) deferred, " + std::to_string(unloaded.size()) +
                        " left unloaded");
    if (!deferred.empty()) {
        startDetached(
            settleSiblings(persistence, registry, std::move(unloaded), std::move(eager), hooks),
            "boot", "background task");
    }
    if (!primary) co_return StoreRef();

    if (!ref.isAlive()) co_return StoreRef();
    auto activate = ref.notifier(systems::legacyActiveStoreProvider).setStore(primary);
    (void)co_await std::move(activate);
    if (!ref.isAlive()) co_return StoreRef();
    systems::bumpGraphPersistenceVersion(ref);
    co_return primary;
}

}  // namespace tambrel::history
