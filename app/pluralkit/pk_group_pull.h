#pragma once

// Brings the active system's PluralKit groups in as local groups with their memberships and,
// while "import_tags_pluralkit" is on, as root tags that mirror them ("tag_group_pk_" + the
// group's PluralKit id, importSource "pluralkit", linkedGroupId the local group).
//
// A group is matched to a local group by its PluralKit id exactly as received; its members are
// matched to local members by short id or UUID in any letter case, and entries that match no
// local member are dropped. A group whose member list PluralKit left out keeps its local
// memberships; a listed (even empty) list replaces them. Local groups PluralKit did not return
// are left as they are. The pull records no undo step and saves the store once.

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

#include "core/state/state_container.h"
#include "graph/in_memory_graph_store.h"
#include "pluralkit/pk_records.h"

namespace tambrel::pluralkit {

// Writes the received groups into the store; `mirrorTags` is the import-tags setting, read once
// for the whole pull. The store is not saved. Returns the number of groups written (a group with
// an empty id is skipped).
int writePkGroups(graph::InMemoryGraphStore& store, const std::vector<PkGroup>& groups,
                  bool mirrorTags);

// Lists the active system's groups on PluralKit and writes them (writePkGroups), then saves the
// store. None, with nothing sent or changed, when there is no active system or it has no
// PluralKit token. Returns the number of groups PluralKit listed, skipped ones included. A
// failed or unreadable answer (the client's errors) reaches the caller before anything local
// has changed.
[[nodiscard]] QCoro::Task<std::optional<int>> applyPkGroups(state::Container& container);

}  // namespace tambrel::pluralkit
