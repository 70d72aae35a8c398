#pragma once

// What the linked services last reported of a member: the newest field value per source family
// (from the field atoms each import or sync recorded), grouped per service for the member's
// read-only snapshot tabs.

#include <qcoro/qcorotask.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "graph/provenance_atoms.h"

namespace tambrel::members {

// Field name -> value, in the order the fields first came up among the atoms.
using FieldValueList = std::vector<std::pair<std::string, Json>>;

// How much a source counts when two atoms of one field carry the same source revision: a manual
// edit most, then this device, the watch, the live services, the smaller services, the files;
// anything else least.
[[nodiscard]] int provenanceRank(graph::AtomProvenance provenance);

// The latest value of each field of the member among the atoms of the given sources that are not
// superseded: per (field, target) the atom with the greatest source revision, then provenance
// rank, then device id, then atom id.
[[nodiscard]] FieldValueList latestFieldValues(const std::vector<graph::FieldAtom>& atoms,
                                               const std::string& memberId,
                                               const std::set<graph::AtomProvenance>& provenances);

// One service's page: its name and its entries (the link ids first, then the reported values,
// a value replacing a link entry of the same key).
struct LinkedSnapshotGroup {
    std::string name;
    FieldValueList entries;
};

// The services that have something to show for the member, in their fixed order, from the field
// atoms of `store` that target it. PluralKit shows while the member has a PluralKit id and the
// companion bot while it has an alter id, even without reported values.
[[nodiscard]] std::vector<LinkedSnapshotGroup> linkedSnapshotGroups(
    const graph::InMemoryGraphStore& store, const graph::Member& member);

// Reads what linkedSnapshotGroups looks its atoms up in on a worker, for a large system that has
// none read yet, and keeps it beside the store: the first profile opened then finds it (with the
// atoms written meanwhile). A profile opened before it is done reads the atoms itself.
// A read already running for the store is waited for rather than started again.
QCoro::Task<void> prepareLinkedSnapshots(std::shared_ptr<graph::InMemoryGraphStore> store);

// Whether linkedSnapshotGroups would read every atom of the store on the UI thread: a large
// system whose atoms prepareLinkedSnapshots has not read yet, or whose index cannot be brought
// up to what was written since (then dropped, for prepareLinkedSnapshots to read again).
[[nodiscard]] bool linkedSnapshotsNeedReading(const graph::InMemoryGraphStore& store);

}  // namespace tambrel::members
