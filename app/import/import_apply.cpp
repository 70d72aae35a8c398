#include "import/import_apply.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>
#include <utility>

#include "core/async/on_worker.h"
#include "core/async/release_on_worker.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "export/legacy_json_import.h"
#include "export/preferences_restore.h"
#include "fronts/carry_over.h"
#include "fronts/front_derivation.h"
#include "graph/device_id.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "graph/random_id.h"
#include "graph/willow_keystore_interface.h"
#include "history/boot_hydration.h"
#include "history/load_time_passes.h"
#include "history/undo_recording.h"
#include "images/image_asset_store.h"
#include "images/image_store_providers.h"
#include "import/ampersand_system_import.h"
#include "import/avatar_changes.h"
#include "import/import_audit.h"
#include "import/import_document.h"
#include "import/pluralkit_file_importer.h"
#include "import/portable_importer.h"
#include "import/sp_shaped_importer.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_registry.h"
#include "systems/system_registry_entry.h"
#include "systems/system_session.h"

namespace tambrel::importing {
namespace {

using graph::InMemoryGraphStore;

bool isOccupied(const StoreRef& store) {
    return store && (store->systemNode().has_value() ||
                     !store->nodesOfType(graph::NodeType::Member).empty());
}

QCoro::Task<void> oneTurn() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

// Fills `store` with the importer that fits the document; answers the records it left out.
QCoro::Task<ImportSkips> importInto(state::Container& container, const StoreRef& store,
                                    Json document, const ApplyImportOptions& options) {
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    graph::DeviceIdentity& deviceIds = *container.read(systems::deviceIdentityProvider);
    const Clock& clock = *container.read(systems::clockProvider);
    const bool skipDefaultTags = !container.read(autoDefaultMemberTagsProvider);
    const bool importTags = container.read(importTagsSimplyPluralProvider);

    ImportSkips skipped;
    if (isTambrelExport(document)) {
        exporting::LegacyJsonImporter importer(*store, deviceIds, clock);
        // The rows that end before they start stay out, listed, as the other importers do.
        Json taken = document;
        const ImportSkips leftOut = leaveOutRowsEndingBeforeStart(taken);
        // This importer reports without waiting: the state moves, the screen follows at the
        // next turn.
        auto importing = importer.importDocument(std::move(taken), skipDefaultTags,
                                                 [&notifier](size_t done, size_t total) {
                                                     const int d = static_cast<int>(done);
                                                     const int t = static_cast<int>(total);
                                                     if (passesImportProgress(d, t))
                                                         notifier.reportImportProgress(d, t);
                                                 });
        co_await std::move(importing);
        skipped = auditOwnExport(document, *store, leftOut);
        const bool restore = options.restoreAppState.value_or(!options.intoActive);
        if (restore) {
            auto restoring = exporting::restoreAppState(container, document);
            co_await std::move(restoring);
        }
    } else if (isPluralKitExport(document)) {
        PluralKitFileImporter importer(store, deviceIds, clock);
        auto importing = importer.importDocument(std::move(document), skipDefaultTags,
                                                 notifier.progressCallback());
        ImportOutcome outcome = co_await std::move(importing);
        skipped = std::move(outcome.skipped);
    } else if (isPortableDocument(document)) {
        auto registry = container.read(images::imageStoreRegistryProvider);
        skipped = listUnreadPortableRecords(document);
        auto importing = importPortableDocument(store, std::move(document),
                                                registry ? registry->defaultStore() : nullptr,
                                                deviceIds, clock, options.assetOverrides);
        PortableImportResult result = co_await std::move(importing);
        skipped.insert(skipped.begin(), result.skipped.begin(), result.skipped.end());
    } else {
        SpShapedImporter importer(store, deviceIds, clock);
        SpImportOptions sp;
        sp.importGroups = importTags;
        sp.skipDefaultTags = skipDefaultTags;
        sp.onProgress = notifier.progressCallback();
        auto importing = importer.importSpShapedDocument(std::move(document), std::move(sp));
        ImportOutcome outcome = co_await std::move(importing);
        skipped = std::move(outcome.skipped);
    }
    co_return skipped;
}

// Brings the imported records into today's shape. The members' identity ids and the system's mode
// are written on a worker (thousands of members take longer than a frame): the store is this
// import's alone until it takes a system's place, so nobody else reads or writes it meanwhile.
QCoro::Task<void> normalise(state::Container& container, StoreRef store) {
    auto fill = [store] {
        graph::backfillIdentityIds(*store);
        graph::normalizeSystemModes(*store);
        return true;
    };
    auto filling = onWorker<bool>(std::move(fill));
    (void)co_await std::move(filling);
    graph::AtomRecorder recorder(*container.read(systems::deviceIdentityProvider),
                                 *container.read(systems::clockProvider));
    auto journal = history::migrateJournalEntriesToSpaces(*store, recorder);
    (void)co_await std::move(journal);
    (void)history::migrateCardArrangementToHeadspace(*store);
}

// The system node the merge will write, the import's over the target's, or over the seeded node
// of a system still to be made (whose own identity is new and never collides), and the identity
// it gives. Pure: any thread.
std::string identityAfterImport(const graph::GraphNode& incoming,
                                std::optional<graph::GraphNode> own, bool newSystem) {
    if (!own) {
        own = graph::GraphNode("system_new", graph::NodeType::System,
                               Json{{"tambrelSystemId", graph::newUuidV4()}});
    }
    InMemoryGraphStore probe;
    probe.upsertNode(combineSystemNodes(incoming, *own, newSystem));
    return systems::computeStoreIdentity(probe);
}

std::optional<graph::GraphNode> targetSystemNode(
    const systems::SystemRegistry& registry, const std::optional<systems::WillowAddress>& target) {
    if (!target) return std::nullopt;
    const StoreRef there = registry.storeFor(*target);
    return there ? there->systemNode() : std::nullopt;
}

std::optional<systems::WillowAddress> registeredWithIdentity(
    const systems::SystemRegistry& registry, const std::string& identity,
    const std::optional<systems::WillowAddress>& target) {
    if (identity.empty()) return std::nullopt;
    for (const auto& [address, store] : registry.stores()) {
        if (target && address == *target) continue;
        if (store && registry.identityOf(store) == identity) return address;
    }
    return std::nullopt;
}

// The system of the device, other than the one the import goes into, whose identity the system
// would share once the import is applied: `target` is the system merged into (none: a system
// still to be created, whose own identity is new). The system node is combined and its identity
// computed on a worker: an imported system node can be large enough to take longer than a frame.
QCoro::Task<std::optional<systems::WillowAddress>> duplicateOnDeviceOffThread(
    std::shared_ptr<systems::SystemRegistry> registry, StoreRef imported,
    std::optional<systems::WillowAddress> target, bool newSystem) {
    std::optional<graph::GraphNode> incoming = imported->systemNode();
    if (!incoming) co_return std::nullopt;
    // Every system of the device is compared: the ones not loaded are loaded first.
    auto loading = registry->loadEveryStore();
    co_await std::move(loading);
    auto compute = [incoming = std::move(*incoming), own = targetSystemNode(*registry, target),
                    newSystem] { return identityAfterImport(incoming, own, newSystem); };
    auto computing = onWorker<std::string>(std::move(compute));
    const std::string identity = co_await std::move(computing);
    co_return registeredWithIdentity(*registry, identity, target);
}

}  // namespace

std::string producerName(const Json& document) {
    if (isTambrelExport(document)) return "Tambrel";
    if (isPluralKitExport(document)) return "PluralKit";
    if (isPortableDocument(document)) {
        const auto producer = document.find("producer");
        if (producer != document.end() && producer->is_object()) {
            const auto app = producer->find("app");
            if (app != producer->end() && app->is_string() &&
                !app->get_ref<const std::string&>().empty()) {
                return app->get<std::string>();
            }
        }
        return "Ferrywick";
    }
    return "SimplyPlural";
}

std::optional<std::string> httpAvatarUrl(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto value = record.find("avatarUrl");
    if (value == record.end() || !value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::nullopt;
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    std::string trimmed = text.substr(first, last - first + 1);
    if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) return std::nullopt;
    return trimmed;
}

QCoro::Task<std::optional<AppliedImport>> applyImportedStore(state::Container& container,
                                                             Json document,
                                                             ApplyImportOptions options) {
    ImportNotifier& notifier = container.notifier(importNotifierProvider);
    DroppedReferences dropped;
    Json unwrapped = unwrapImportDocument(std::move(document), &dropped);
    if (options.intoActive && options.review) {
        auto reviewing = options.review(std::move(unwrapped));
        std::optional<Json> chosen = co_await std::move(reviewing);
        if (!chosen) {
            notifier.reset();
            co_return std::nullopt;
        }
        unwrapped = std::move(*chosen);
    }
    const std::string producer = producerName(unwrapped);
    const bool simplyPluralExport = isSimplyPluralExport(unwrapped);
    // The links the conversion could not resolve are listed with the rest, except those of a
    // section the review left out (its records do not come over at all).
    ImportSkips unresolved;
    for (DroppedReference& d : dropped) {
        const auto list = unwrapped.find(d.portableList);
        if (list != unwrapped.end() && list->is_array() && !list->empty()) {
            unresolved.push_back(std::move(d.skip));
        }
    }

    AppliedImport applied;
    applied.store = std::make_shared<InMemoryGraphStore>();
    auto importing = importInto(container, applied.store, std::move(unwrapped), options);
    applied.skipped = co_await std::move(importing);
    applied.skipped.insert(applied.skipped.end(), unresolved.begin(), unresolved.end());
    auto normalising = normalise(container, applied.store);
    co_await std::move(normalising);
    if (options.beforeApplying) {
        auto preparing = options.beforeApplying(applied.store);
        co_await std::move(preparing);
    }

    // Two systems of one identity would make the next start drop one of them: the user chooses
    // between the one already here and a copy of its own.
    bool newSystem = options.newSystem;
    if (options.intoActive) {
        const auto registry = container.read(systems::systemRegistryProvider);
        const std::optional<systems::WillowAddress> target =
            newSystem && options.createSystem ? std::nullopt : registry->activeAddress();
        auto checking = duplicateOnDeviceOffThread(registry, applied.store, target, newSystem);
        const std::optional<systems::WillowAddress> existing = co_await std::move(checking);
        if (existing) {
            if (!options.askDuplicate) throw SystemAlreadyOnDevice();
            // The name the system goes by now: its profile's, else its registry entry's.
            std::string name;
            if (const StoreRef there = registry->storeFor(*existing)) {
                if (const auto node = there->systemNode()) {
                    name = node->properties.json().value("username", std::string());
                }
            }
            if (name.empty()) {
                if (const auto entry = registry->entryFor(*existing)) name = entry->name;
            }
            auto asking = options.askDuplicate(name);
            const std::optional<DuplicatePlacement> placement = co_await std::move(asking);
            if (!placement) {
                notifier.reset();
                co_return std::nullopt;
            }
            if (*placement == DuplicatePlacement::MergeIntoExisting) {
                // Into the system already here, as if the user had opened it and merged.
                registry->setActive(*existing);
                newSystem = false;
                options.createSystem = nullptr;
            } else if (const StoreRef there = registry->storeFor(*existing)) {
                history::unlinkSharedSystemIds(*applied.store, *there);
            }
        }
    }
    if (newSystem && options.createSystem) {
        auto creating = options.createSystem();
        co_await std::move(creating);
    }
    container.notifier(systems::webImportedAvatarsProvider).clearMapState();

    notifier.set(ImportApplying{});
    co_await oneTurn();
    if (options.intoActive) {
        auto finishing = finishImportIntoStore(container, applied.store, newSystem, producer);
        applied.merge = co_await std::move(finishing);
    } else {
        auto registering = registerImportedSystem(container, applied.store);
        co_await std::move(registering);
    }
    if (simplyPluralExport && options.spAvatarBackfill) {
        auto backfill = options.spAvatarBackfill(applied.store);
        co_await std::move(backfill);
    }
    container.notifier(systems::syncNotifierProvider).flushNow();
    notifier.set(ImportDone{});
    std::optional<AppliedImport> out = std::move(applied);
    co_return out;
}

QCoro::Task<void> registerImportedSystem(state::Container& container, StoreRef store) {
    const auto registry = container.read(systems::systemRegistryProvider);
    const std::optional<systems::WillowAddress> active = registry->activeAddress();
    const StoreRef activeStore = active ? registry->storeFor(*active) : nullptr;
    std::optional<systems::WillowAddress> address;
    if (!isOccupied(activeStore)) {
        if (active && registry->findIdentityCollision(store, *active)) {
            throw SystemAlreadyOnDevice();
        }
        auto setting = container.notifier(systems::legacyActiveStoreProvider).setStore(store);
        co_await std::move(setting);
        address = registry->addressForStore(store.get());
        if (!address) throw SystemAlreadyOnDevice();
    } else {
        auto keystore = graph::installedWillowKeystore(container);
        auto minting = keystore->mintOwnedAddress();
        const systems::WillowAddress fresh = co_await std::move(minting);
        if (!registry->load(fresh, store, systems::buildSystemRegistryEntry(fresh, *store, {}))) {
            throw SystemAlreadyOnDevice();
        }
        registry->setActive(fresh);
        address = fresh;
    }
    auto saving = container.notifier(systems::syncNotifierProvider)
                      .scopeFor(address)
                      .saveStore(store, address, true);
    co_await std::move(saving);
}

QCoro::Task<std::optional<StoreMergeReport>> finishImportIntoStore(state::Container& container,
                                                                   StoreRef imported,
                                                                   bool newSystem,
                                                                   std::string producer) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    const systems::SyncScope scope = sync.scopeFor();
    StoreRef active = container.read(systems::activeStoreProvider);
    std::optional<StoreMergeReport> report;
    // The merge reads the system as it is now, on a worker; what the user writes meanwhile is
    // laid over the result before it takes the system's place.
    std::optional<graph::StoreRecords> before;
    if (isOccupied(active)) {
        before = active->records();
        auto merging = mergeStores(importMemberMerge(producer), active,
                                   container.read(preserveLocalEditsProvider), imported);
        report = co_await std::move(merging);
        const auto activeSystem = active->systemNode();
        const auto importedSystem = imported->systemNode();
        if (activeSystem && importedSystem) {
            imported->upsertNode(combineSystemNodes(*importedSystem, *activeSystem, newSystem));
        }
    } else if (active) {
        fronts::TombstoneCarryOver tombstones;
        tombstones.captureNow(active);
        tombstones.applyNow(*imported, std::nullopt, {});
    }
    // The imported members have their ids already (normalise); this gives them to the members
    // the merge carried over. It does not suspend: an edit made now would miss the swap.
    graph::backfillIdentityIds(*imported);
    container.notifier(systems::webImportedAvatarsProvider).clearMapState();

    // The before-image is the system as it is now, the user's changes made during the merge
    // included: undoing the step takes the import back and nothing else. From the capture to
    // the swap nothing suspends, so no write comes between them.
    history::RecordStep record = history::undoCapture(scope, kFileImportUndoLabel);
    bool rederive = false;
    if (report && before && active->version() != report->oldStoreVersion) {
        rederive = keepChangesMadeDuringImport(*imported, *active, report->oldStoreVersion, *before,
                                               report->idMap);
    }
    auto setting = container.notifier(systems::legacyActiveStoreProvider).setStore(imported);
    co_await std::move(setting);
    if (rederive) {
        // A switch made during the merge: the front events follow the atoms again.
        fronts::DerivationContext context;
        context.nowMs = container.read(systems::clockProvider)->nowMs();
        auto device = container.read(systems::deviceIdentityProvider)->deviceIdOrUnknown();
        context.deviceId = co_await std::move(device);
        auto deriving = fronts::rederiveFrontState(imported, std::move(context));
        co_await std::move(deriving);
    }
    auto recording = record();
    co_await std::move(recording);
    auto saving = saveReplacedStore(scope, imported, active);
    co_await std::move(saving);
    scope.flushNow();
    // The system's records before the import are freed beside the event loop when nothing else
    // holds them: a large system takes longer than a frame to free. Nothing runs on a store
    // nobody holds, so its side values are idle.
    if (active && active.use_count() == 1) releaseOnWorker(std::move(active));
    co_return report;
}

}  // namespace tambrel::importing
