#include "import/portable_system_import.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "fronts/front_derivation.h"
#include "graph/device_id.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "history/edit_gate.h"
#include "history/undo_recording.h"
#include "images/image_asset_store.h"
#include "images/image_store_providers.h"
#include "images/remote_image_cache.h"
#include "import/ampersand_system_import.h"
#include "import/avatar_changes.h"
#include "import/file_import_failure.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::importing {
namespace {

using graph::GraphEdge;
using graph::GraphNode;
using graph::InMemoryGraphStore;

// The node as the import wrote it, with the fields of the live node laid over it: used where the
// user changed a record the import also wrote.
GraphNode overlaid(const GraphNode& imported, const GraphNode& live) {
    Json props = imported.properties.copy();
    const Json& mine = live.properties.json();
    for (auto it = mine.begin(); it != mine.end(); ++it) props[it.key()] = it.value();
    return GraphNode(live.id, live.type, std::move(props));
}

// Puts into `live` what the import wrote into `working` after `copiedAt` (working's version right
// after the copy). Records the user changed in `live` after `liveAt` keep the user's change: a
// deletion stays, an edit keeps its fields. Answers whether the user changed a switch atom, so
// that the front events are derived again. Runs without a suspension point, so no write can come
// between the merge and the step that records it.
bool applyImportedChanges(InMemoryGraphStore& live, uint64_t liveAt,
                          const InMemoryGraphStore& working, uint64_t copiedAt) {
    const auto changedLive = [&](std::optional<uint64_t> version) {
        return version && *version > liveAt;
    };
    std::vector<GraphNode> nodes;
    working.forEachNode([&](const GraphNode& n) {
        if (working.nodeVersion(n.id).value_or(0) > copiedAt) nodes.push_back(n);
    });
    std::vector<GraphEdge> edges;
    working.forEachEdge([&](const GraphEdge& e) {
        if (working.edgeVersion(e.id).value_or(0) > copiedAt) edges.push_back(e);
    });
    bool atomsChanged = false;
    live.forEachNode([&](const GraphNode& n) {
        if (!atomsChanged && graph::atomKindOf(n.type) && changedLive(live.nodeVersion(n.id))) {
            atomsChanged = true;
        }
    });

    for (const GraphNode& n : nodes) {
        const GraphNode* current = live.findNode(n.id);
        const bool userChanged = current != nullptr && changedLive(live.nodeVersion(n.id));
        if (n.isTombstoned()) {
            if (current != nullptr && !current->isTombstoned() && !userChanged)
                live.deleteNode(n.id);
            continue;
        }
        if (userChanged) {
            if (!current->isTombstoned()) live.upsertNode(overlaid(n, *current));
            continue;
        }
        live.upsertNode(n);
    }
    for (const GraphEdge& e : edges) {
        const GraphEdge* current = live.findEdge(e.id);
        const bool userChanged = current != nullptr && changedLive(live.edgeVersion(e.id));
        if (userChanged) continue;
        if (e.isTombstoned()) {
            if (current != nullptr && !current->isTombstoned()) live.deleteEdge(e.id);
            continue;
        }
        live.upsertEdge(e);
    }
    return atomsChanged;
}

}  // namespace

void replaceStoreContents(InMemoryGraphStore& target, const InMemoryGraphStore& source) {
    target.clear();
    source.forEachNode([&](const GraphNode& n) { target.putNodeOp(n); });
    source.forEachEdge([&](const GraphEdge& e) { target.putEdgeOp(e); });
}

QCoro::Task<void> recordAndSaveImport(systems::SyncScope scope, systems::StoreRef live,
                                      std::optional<systems::WillowAddress> address,
                                      history::RecordStep record, bool rederive, const Clock& clock,
                                      graph::DeviceIdentity& deviceIds) {
    if (rederive) {
        fronts::DerivationContext context;
        context.nowMs = clock.nowMs();
        auto device = deviceIds.deviceIdOrUnknown();
        context.deviceId = co_await std::move(device);
        auto deriving = fronts::rederiveFrontState(live, std::move(context));
        co_await std::move(deriving);
    }
    auto recording = record();
    co_await std::move(recording);
    auto saving = scope.saveStore(live, address, true);
    co_await std::move(saving);
    scope.flushNow();
}

QCoro::Task<PortableImportResult> importPortableIntoSystem(
    systems::SyncScope scope, std::string jsonText, std::shared_ptr<images::ImageAssetStore> images,
    graph::DeviceIdentity& deviceIds, const Clock& clock) {
    const std::optional<systems::WillowAddress> address = scope.address();
    if (address) {
        const auto registry = scope.ref().read(systems::systemRegistryProvider);
        const auto entry = registry ? registry->entryFor(*address) : std::nullopt;
        if (!history::isSystemEditable(*address, entry)) {
            throw SystemNotImportableError(kReadOnlySystem);
        }
    }
    const systems::StoreRef live = scope.activeStore();
    if (!live) {
        if (address) throw SystemNotImportableError(kNoSystemOpen);
        // No system is open: the document becomes the active system.
        auto fresh = std::make_shared<InMemoryGraphStore>();
        PortableImporter importer(std::move(images), fresh, deviceIds, clock);
        auto applying = applyPortableDocument(importer, jsonText);
        PortableImportResult result = co_await std::move(applying);
        graph::backfillIdentityIds(*fresh);
        auto activating = scope.ref().notifier(systems::legacyActiveStoreProvider).setStore(fresh);
        co_await std::move(activating);
        auto saving = scope.saveStore(fresh, std::nullopt, true);
        co_await std::move(saving);
        scope.flushNow();
        co_return result;
    }

    auto working = std::make_shared<InMemoryGraphStore>();
    replaceStoreContents(*working, *live);
    const uint64_t liveAt = live->version();
    const uint64_t copiedAt = working->version();

    PortableImporter importer(std::move(images), working, deviceIds, clock);
    auto applying = applyPortableDocument(importer, jsonText);
    PortableImportResult result = co_await std::move(applying);
    graph::backfillIdentityIds(*working);

    // The before-image is taken here, with the user's changes made meanwhile, so the step undoes
    // the import alone.
    history::RecordStep record = history::undoCapture(scope, kPortableImportUndoLabel);
    std::map<std::string, std::string> avatarsBefore = collectAvatarUrls(*live);
    const bool rederive = applyImportedChanges(*live, liveAt, *working, copiedAt);
    // A member whose picture link the document changed would go on showing the old picture.
    // Letting it go only frees room: a failure there never holds back the import.
    try {
        auto forgetting =
            forgetChangedAvatarImages(std::move(avatarsBefore), live,
                                      scope.ref().read(images::avatarCacheManagerProvider), true);
        co_await std::move(forgetting);
    } catch (...) {
        log("SyncNotifier",
            "stale avatar copies not released: " + errorMessage(std::current_exception()));
    }
    auto finishing =
        recordAndSaveImport(scope, live, address, std::move(record), rederive, clock, deviceIds);
    co_await std::move(finishing);
    result.members = fronts::buildMemberRoster(*live);
    co_return result;
}

QCoro::Task<ImportSkips> importPluralSpaceExport(state::Container& container,
                                                 std::string jsonText) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    sync.publishJobState(systems::SyncJobKind::SyncStarted, systems::SyncJobSource::Other);
    ImportSkips skipped;
    std::exception_ptr failure;
    try {
        // Bound to the system open now, also if another one is opened while the import runs.
        const std::optional<systems::WillowAddress> address = sync.scopeFor().address();
        const systems::SyncScope scope = sync.scopeFor(address);
        // Pictures go to the store of the system they belong to.
        std::shared_ptr<images::ImageAssetStore> images =
            address ? container.read(images::imageStoreRegistryProvider)
                          ->forKey(address->namespace_hex())
                    : container.read(images::activeImageStoreProvider);
        const auto deviceIds = container.read(systems::deviceIdentityProvider);
        const Clock& clock = *container.read(systems::clockProvider);
        auto importing = importPortableIntoSystem(scope, std::move(jsonText), std::move(images),
                                                  *deviceIds, clock);
        PortableImportResult result = co_await std::move(importing);
        skipped = std::move(result.skipped);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("SyncNotifier", "PluralSpace export import failed: " + errorMessage(failure));
        sync.publishJobState(fileImportFailedState(fileImportFailureOf(failure)));
        co_return ImportSkips{};
    }
    sync.publishJobState(systems::SyncJobKind::SyncCompleted, systems::SyncJobSource::Other);
    co_return skipped;
}

}  // namespace tambrel::importing
