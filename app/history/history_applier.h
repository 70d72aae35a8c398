#pragma once

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

#include "core/json.h"
#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"
#include "history/history_stack.h"
#include "history/store_mutator.h"

namespace tambrel::history {

// Applies an entry to its system through the mutator: false for a read-only system (tested for
// the entry handed in; for a batch, its first child's system), a store that is not loaded, or an
// entry of an unknown kind. A node write puts the node back as it was (or deletes it); a batch
// applies its children in reverse when undoing, in order when redoing, and is true only when
// every child was (a failed child does not stop the others); a snapshot restores the store
// (restoreStoreInSteps: off the UI thread, an edit made meanwhile coming after it).
// Every node write or snapshot applied is followed by the mutator's save of that system.
// `saveAfterApply` saves one system after its part was applied (the mutator's change step when
// none is given; a batch may span several systems).
using SaveAfterApply = std::function<QCoro::Task<void>(WillowAddress system)>;
[[nodiscard]] QCoro::Task<bool> applyHistoryEntry(std::shared_ptr<const StoreMutator> mutator,
                                                  HistoryEntryPtr entry, bool isUndo,
                                                  SaveAfterApply saveAfterApply = nullptr);

// Brings the store's live content to the given records with the fewest writes: live nodes and
// edges that are not among the (non-tombstoned) records are deleted, records whose user fields
// differ are written again. The restored values are new edits: stamped with the device clock, so
// they travel to other devices like any edit.
void restoreStoreTo(graph::InMemoryGraphStore& store, const graph::StoreRecords& records);
// The same with the writes worked out on a worker, from a snapshot of the store's records taken
// as the task starts, and made on the calling thread in parts of a few milliseconds each. A
// record someone else writes meanwhile (an edit made while the restore runs) is left as that
// write leaves it, as is a node an edge was written at: the edit comes after the restore. UI
// thread only; the task keeps the store alive.
[[nodiscard]] QCoro::Task<void> restoreStoreInSteps(StoreRef store, graph::StoreRecords records);
// The same over plain record lists.
void restoreStoreTo(graph::InMemoryGraphStore& store, const std::vector<graph::GraphNode>& nodes,
                    const std::vector<graph::GraphEdge>& edges);

// The user fields of `properties` (no tombstone, version vector, stamps or conflict lists).
// With `previous`, every user field it has and `properties` lacks is added blank: "" for a text,
// false, an empty list or map, null for anything else — so a field added after the snapshot is
// overwritten rather than left behind.
[[nodiscard]] Json userFieldsForRestore(const Json& properties, const Json* previous = nullptr);

// The applier the bootstrap installs: a mutator for the entry's system whose change step saves
// that system and bumps the graph version, then applyHistoryEntry.
[[nodiscard]] HistoryApplier makeHistoryApplier(std::shared_ptr<SystemRegistry> registry,
                                                std::weak_ptr<HistoryStack> history,
                                                std::shared_ptr<keys::IdentityRegistry> identities,
                                                SyncScope scope);

}  // namespace tambrel::history
