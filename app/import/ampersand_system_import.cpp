#include "import/ampersand_system_import.h"

#include <QtCore/QDateTime>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "fronts/front_derivation.h"
#include "graph/device_id.h"
#include "graph/graph_normalizers.h"
#include "graph/provenance_atoms.h"
#include "history/edit_gate.h"
#include "history/undo_recording.h"
#include "import/file_import_failure.h"
#include "import/import_sources.h"
#include "import/import_time.h"
#include "import/portable_system_import.h"
#include "import/service_member_merge.h"
#include "pluralkit/sync_error_message.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"

namespace tambrel::importing {
namespace {

using graph::GraphEdge;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;
using systems::SyncJobKind;
using systems::SyncJobSource;
using systems::SyncJobState;

std::string movedId(const IdRemap& idMap, const std::string& id) {
    const auto it = idMap.find(id);
    return it == idMap.end() ? id : it->second;
}

// The ids `live` wrote after `liveAt`: from its change log, else by a walk over every record.
InMemoryGraphStore::ChangedIds changedSince(const InMemoryGraphStore& live, uint64_t liveAt) {
    if (auto changed = live.changedIdsSince(liveAt)) return std::move(*changed);
    InMemoryGraphStore::ChangedIds out;
    live.forEachNode([&](const GraphNode& n) {
        if (live.nodeVersion(n.id).value_or(0) > liveAt) out.nodeIds.push_back(n.id);
    });
    live.forEachEdge([&](const GraphEdge& e) {
        if (live.edgeVersion(e.id).value_or(0) > liveAt) out.edgeIds.push_back(e.id);
    });
    return out;
}

// Lays over `props` the user fields of `now` that differ from `was`, and takes out those that
// `now` no longer has (`was` none: every user field of `now` goes over).
void layChangedFields(Json& props, const GraphNode* was, const GraphNode& now) {
    const Json& after = now.properties.json();
    const Json* before = was != nullptr ? &was->properties.json() : nullptr;
    for (auto it = after.begin(); it != after.end(); ++it) {
        if (!graph::isUserField(it.key())) continue;
        if (before != nullptr) {
            const auto old = before->find(it.key());
            if (old != before->end() && *old == it.value()) continue;
        }
        props[it.key()] = it.value();
    }
    if (before == nullptr) return;
    for (auto it = before->begin(); it != before->end(); ++it) {
        if (graph::isUserField(it.key()) && !after.contains(it.key())) props.erase(it.key());
    }
}

// The id an edge gets when its ends moved: each moved end's old id in the edge id replaced by
// the new one.
std::string movedEdgeId(std::string id, const std::string& from, const std::string& newFrom,
                        const std::string& to, const std::string& newTo) {
    const auto replace = [&](const std::string& old, const std::string& now) {
        if (old == now) return;
        if (const auto at = id.find(old); at != std::string::npos) id.replace(at, old.size(), now);
    };
    replace(from, newFrom);
    replace(to, newTo);
    return id;
}

}  // namespace

bool keepChangesMadeDuringImport(InMemoryGraphStore& result, const InMemoryGraphStore& live,
                                 uint64_t liveAt, const graph::StoreRecords& before,
                                 const IdRemap& idMap) {
    const InMemoryGraphStore::ChangedIds changed = changedSince(live, liveAt);
    if (changed.nodeIds.empty() && changed.edgeIds.empty()) return false;

    // The changed nodes as they were before: one walk over the snapshot.
    const std::set<std::string, std::less<>> changedNodes(changed.nodeIds.begin(),
                                                          changed.nodeIds.end());
    std::map<std::string, GraphNode, std::less<>> was;
    before.forEachNode([&](const GraphNode& n) {
        if (!n.isTombstoned() && changedNodes.contains(n.id)) was.emplace(n.id, n);
    });

    bool atomsChanged = false;
    for (const std::string& id : changed.nodeIds) {
        const GraphNode* now = live.findNode(id);
        if (now == nullptr) continue;
        if (graph::atomKindOf(now->type)) atomsChanged = true;
        const std::string target = movedId(idMap, id);
        const GraphNode* there = result.findNode(target);
        const bool thereLive = there != nullptr && !there->isTombstoned();
        const auto old = was.find(id);
        if (now->isTombstoned()) {
            if (old != was.end() && thereLive) result.deleteNode(target);
            continue;
        }
        if (!thereLive) {
            result.upsertNode(GraphNode(target, now->type, now->properties.copy()));
            continue;
        }
        // Only the fields the user changed go over the imported node; the rest stays merged.
        Json props = there->properties.copy();
        layChangedFields(props, old == was.end() ? nullptr : &old->second, *now);
        result.upsertNode(GraphNode(target, now->type, std::move(props)));
    }

    for (const std::string& id : changed.edgeIds) {
        const GraphEdge* now = live.findEdge(id);
        if (now == nullptr) continue;
        const std::string from = movedId(idMap, now->from);
        const std::string to = movedId(idMap, now->to);
        const std::string target = movedEdgeId(id, now->from, from, now->to, to);
        if (now->isTombstoned()) {
            const GraphEdge* there = result.findEdge(target);
            if (there != nullptr && !there->isTombstoned()) result.deleteEdge(target);
            continue;
        }
        result.upsertEdge(GraphEdge(target, from, to, now->type, now->properties.copy()));
    }
    return atomsChanged;
}

QCoro::Task<AmpersandSystemImport> importAmpersandIntoSystem(state::Container& container,
                                                             systems::SyncScope scope,
                                                             std::string bytes,
                                                             AmpersandProgress progress) {
    const std::optional<systems::WillowAddress> address = scope.address();
    // From here on the scope means this system, also if another one is opened meanwhile.
    if (address) scope = scope.boundTo(address);
    if (address) {
        const auto registry = container.read(systems::systemRegistryProvider);
        const auto entry = registry ? registry->entryFor(*address) : std::nullopt;
        if (!history::isSystemEditable(*address, entry)) {
            throw SystemNotImportableError(kReadOnlySystem);
        }
    }
    const systems::StoreRef live = scope.activeStore();
    if (address && !live) throw SystemNotImportableError(kNoSystemOpen);

    const Clock& clock = *container.read(systems::clockProvider);
    const auto deviceIds = container.read(systems::deviceIdentityProvider);
    const bool importTags = container.read(importTagsAmpersandProvider);
    const bool skipDefaultTags = !container.read(autoDefaultMemberTagsProvider);

    auto importing = importAmpersandFile(std::move(bytes), importTags, skipDefaultTags, *deviceIds,
                                         clock, std::move(progress));
    AmpersandFileImport file = co_await std::move(importing);
    const std::shared_ptr<InMemoryGraphStore> fresh = std::move(file.store);
    AmpersandSystemImport out;
    out.members = std::move(file.members);
    out.skipped = std::move(file.skipped);

    if (!live) {
        // No system is open: the backup becomes the active system.
        graph::backfillIdentityIds(*fresh);
        auto activating = container.notifier(systems::legacyActiveStoreProvider).setStore(fresh);
        co_await std::move(activating);
        auto saving = scope.saveStore(fresh, std::nullopt, true);
        co_await std::move(saving);
        scope.flushNow();
        co_return out;
    }

    // The merge reads the system as it is now; what the user writes from here on is carried in
    // afterwards.
    const uint64_t liveAt = live->version();
    const graph::StoreRecords before = live->records();
    const std::optional<GraphNode> liveSystem = live->systemNode();
    auto merging = mergeImportedStore(container, live, fresh);
    out.merge = co_await std::move(merging);
    // The system stays itself: its profile and identity win over the backup's.
    if (const auto imported = fresh->systemNode(); imported && liveSystem) {
        fresh->upsertNode(combineSystemNodes(*imported, *liveSystem, false));
    }
    graph::backfillIdentityIds(*fresh);

    // No suspension from the capture to the swap, so no write comes between them; the
    // before-image holds the user's changes made meanwhile, so the step undoes the import alone.
    history::RecordStep record = history::undoCapture(scope, kAmpersandImportUndoLabel);
    const bool rederive =
        keepChangesMadeDuringImport(*fresh, *live, liveAt, before, out.merge->idMap);
    replaceStoreContents(*live, *fresh);
    auto finishing =
        recordAndSaveImport(scope, live, address, std::move(record), rederive, clock, *deviceIds);
    co_await std::move(finishing);
    out.members = fronts::buildMemberRoster(*live);
    co_return out;
}

QCoro::Task<ImportSkips> importAmpersandBackup(state::Container& container, std::string bytes) {
    systems::SyncNotifier& sync = container.notifier(systems::syncNotifierProvider);
    sync.publishJobState(SyncJobKind::SyncStarted, SyncJobSource::Other);
    // `sync` lives as long as the container, which the caller keeps for the task.
    AmpersandProgress progress = [&sync](size_t done, size_t total) {
        SyncJobState next;
        next.kind = SyncJobKind::SyncImportProgress;
        next.source = SyncJobSource::Other;
        next.message = kImportingMembersText;
        next.done = static_cast<int64_t>(done);
        next.total = static_cast<int64_t>(total);
        sync.publishJobState(std::move(next));
    };
    std::exception_ptr failure;
    ImportSkips skipped;
    try {
        auto importing =
            importAmpersandIntoSystem(container, sync.scopeFor(), std::move(bytes), progress);
        skipped = (co_await std::move(importing)).skipped;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log("SyncNotifier", "Ampersand import failed: " + errorMessage(failure));
        sync.publishJobState(fileImportFailedState(fileImportFailureOf(failure)));
        co_return ImportSkips{};
    }
    // The backup is in the system by now: a time that cannot be kept is logged, and the import
    // still reads as done.
    try {
        const Clock& clock = *container.read(systems::clockProvider);
        auto storing = container.read(preferenceStoreProvider)
                           ->setString(std::string(kAmpLastImportKey), localNowText(clock));
        (void)co_await std::move(storing);
        container.invalidate(ampLastImportTimeProvider);
    } catch (...) {
        log("SyncNotifier",
            "Ampersand import time not kept: " + errorMessage(std::current_exception()));
    }
    sync.publishJobState(SyncJobKind::SyncCompleted, SyncJobSource::Other);
    co_return skipped;
}

QCoro::Task<void> forgetAmpersandImport(state::Container& container) {
    auto removing = container.read(preferenceStoreProvider)->remove(std::string(kAmpLastImportKey));
    (void)co_await std::move(removing);
    container.invalidate(ampLastImportTimeProvider);
}

}  // namespace tambrel::importing
