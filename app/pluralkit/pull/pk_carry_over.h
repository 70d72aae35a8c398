#pragma once

// What a full PluralKit pull keeps of the store it rebuilds. The pull imports PluralKit's data
// into a fresh store; then the members and the system node the pull paired with local ones are
// rebuilt from their local records (carryOverPkLinkedFields), the user's own data comes across
// through the shared carry-over steps (defaultCarryOverSteps), and finishPkApply tidies up: ids
// backfilled, structural links that went away recorded as such, and the cached pictures of
// changed avatars forgotten.
//
// Order of one apply: capture defaultCarryOverSteps and keep structuralEdges of the old store,
// import, carryOverPkLinkedFields, restore the captured plan, finishPkApply.

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fronts/carry_over.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "import/avatar_changes.h"
#include "pluralkit/pull/pk_import_form.h"

namespace tambrel {
class Clock;
}

namespace tambrel::graph {
class DeviceIdentity;
}

namespace tambrel::images {
class RemoteImageCache;
}

namespace tambrel::state {
class Container;
}

namespace tambrel::pluralkit {

using PkIdSet = std::set<std::string, std::less<>>;

// The old store as the apply reads it before the import: its members (PkLocalMembers), its
// first system node, and the store itself (none: there was no store).
struct PkLocalIndex {
    PkLocalMembers members;
    std::optional<graph::GraphNode> systemNode;
    fronts::StoreRef store;

    [[nodiscard]] static PkLocalIndex of(fronts::StoreRef store);
};

struct PkCarryOverFlags {
    // The preference "preserve_local_edits": locally edited ids stay.
    bool preserveLocalEdits = true;
    // The import option syncMemberDetails: PluralKit's profile values are merged into matched
    // members and the system; off, they keep their local profile.
    bool memberDetails = true;
};

// A matched member rebuilt from its local record: PluralKit's profile merged in (with
// memberDetails, under mergePkFields' rules), its PluralKit id and UUID taken from the import
// (the UUID only where the local one is empty, the same, or the review linked the member), a
// locally edited id kept (with preserveLocalEdits, unless the review linked the member). Every
// other local value stays. Keeps the imported node's id and kind.
[[nodiscard]] graph::GraphNode mergeImportedPkMember(const graph::GraphNode& imported,
                                                     const graph::GraphNode& old,
                                                     bool explicitlyLinked,
                                                     const PkCarryOverFlags& flags);

// Into the freshly imported store: the old members it lacks (tied to its system node), each
// matched member rebuilt by mergeImportedPkMember, and the system node rebuilt from the old one
// (carrySystemNodeIntoImport) when both stores have one. `matched` and `linked` are those of
// pkMemberImportEntries.
void carryOverPkLinkedFields(graph::InMemoryGraphStore& newStore, const PkIdSet& matched,
                             const PkIdSet& linked, const PkLocalIndex& old,
                             const PkCarryOverFlags& flags);

// The shared steps that bring the user's own data across a pull, in order: tag tree, archived
// flags, custom field values, journal and spaces, custom field definitions (overwriting),
// front history (when PluralKit's current front is taken, the local front that runs ends at
// `nowMs` and its period stays), groups and lineage, deleted records.
[[nodiscard]] fronts::CarryOverSteps defaultCarryOverSteps(bool currentFrontFlag, int64_t nowMs);

// The edges of kind hasMember, taggedWith, primaryTag and childOf.
[[nodiscard]] std::vector<graph::GraphEdge> structuralEdges(
    const std::vector<graph::GraphEdge>& edges);
// The live edges of those kinds in the store, read through its index of kinds (the front
// history's edges are never copied).
[[nodiscard]] std::vector<graph::GraphEdge> structuralEdges(const graph::InMemoryGraphStore& store);

// What the clean-up needs beside the stores.
struct PkApplyServices {
    std::shared_ptr<graph::DeviceIdentity> deviceIds;  // required
    const Clock* clock = nullptr;                      // required
    // None: there are no cached pictures to forget.
    std::shared_ptr<images::RemoteImageCache> imageCache;

    // The container's device identity, clock and avatar cache.
    [[nodiscard]] static PkApplyServices of(state::Container& container);
};

// For each of the old structural edges whose (kind, source, target) the new store no longer
// holds live, an edge atom "not present" from `provenance` into the new store, with the source
// revision `sourceRev` (none: the current time in milliseconds). Answers the number written.
QCoro::Task<int> recordRemovedStructuralEdges(
    fronts::StoreRef newStore, std::vector<graph::GraphEdge> oldStructuralEdges,
    PkApplyServices services, graph::AtomProvenance provenance = graph::AtomProvenance::PkApi,
    std::optional<int64_t> sourceRev = std::nullopt);

// The avatar helpers every store replacement shares.
using importing::collectAvatarUrls;
using importing::forgetChangedAvatarImages;

// After the import and the carry-over, in order: identity ids backfilled (backfillIdentityIds),
// removed structural edges recorded (recordRemovedStructuralEdges), cached pictures of changed
// avatars forgotten. `oldStore` may be none.
//
// Requires: nothing else writes `newStore` until the task ends. UI thread.
QCoro::Task<void> finishPkApply(fronts::StoreRef newStore, fronts::StoreRef oldStore,
                                std::vector<graph::GraphEdge> oldStructuralEdges,
                                PkApplyServices services);

}  // namespace tambrel::pluralkit
