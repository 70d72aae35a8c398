#pragma once

// Passes that bring a store read from an older graph file up to date in memory. Each takes one
// loaded store and answers whether it wrote anything; they write through the store's stamping
// upserts and deletions. A property of another type than a pass reads makes it throw
// (GraphTypeError); what it wrote before stays in the store, unsaved.

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
}

namespace tambrel::history {

using willow::WillowAddress;

// Journal entries become "journalLike" spaces with one text message each; the entries are
// tombstoned. Field atoms of the new records are recorded through `recorder`.
[[nodiscard]] QCoro::Task<bool> migrateJournalEntriesToSpaces(graph::InMemoryGraphStore& store,
                                                              graph::AtomRecorder& recorder);

// Drops "cardArrangement" from system nodes, appending its zones to the node's "headspace"
// (both read by the headspace document's normaliser). A node whose arrangement is a layout of
// a version the normaliser does not read, or whose arrangement has zones while its headspace
// is such a layout, is left as it is: no layout is dropped for want of a reader. True when a
// node was written.
[[nodiscard]] bool migrateCardArrangementToHeadspace(graph::InMemoryGraphStore& store);

// Older custom-front nodes become member nodes of kind "customFront" (same id), with a contains
// edge to each member they listed.
[[nodiscard]] bool migrateCustomFrontsToMembers(graph::InMemoryGraphStore& store);

// Folds the member's tagging edges that state one relation twice (the same member, tag and kind
// under two ids, as older tagging and the importers wrote them) into one: the edge with the id
// tagging writes today ("edge_tag_" / "edge_primary_tag_" + member + "_" + tag) stays when it is
// among them, else the smallest id, so two devices folding the same edges keep the same one. No
// relation is lost. True when an edge was removed.
[[nodiscard]] bool foldDuplicateTagEdges(graph::InMemoryGraphStore& store);

// Gives the user's own systems without any identity id the name-based "tambrelSystemId" of
// their address.
[[nodiscard]] bool backfillTambrelSystemId(graph::InMemoryGraphStore& store,
                                           const WillowAddress& address);

// A store with front events but no switch atoms gets one legacy switch atom per front event.
[[nodiscard]] bool backfillLegacySwitchAtoms(graph::InMemoryGraphStore& store,
                                             const std::string& deviceId, int64_t nowMs);

// Field atoms for tracked fields and edge atoms for tagging, membership and tree edges that have
// none. Skipped at once when the graph file's verdict says nothing needs it and the store was
// not written since; otherwise it yields to the event loop every 4 ms of work.
[[nodiscard]] QCoro::Task<bool> backfillProvenanceAtoms(
    std::shared_ptr<graph::InMemoryGraphStore> store, std::string deviceId, const Clock& clock);

}  // namespace tambrel::history
