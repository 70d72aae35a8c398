#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph_node.h"
#include "graph/provenance_atoms.h"

namespace tambrel::graph {

class InMemoryGraphStore;

// Copies one switch atom into another system's store. An atom already in the target is left
// alone (the target's node wins); otherwise it is written with its payload's "memberIds" and
// "member" replaced through `idRemap` (ids it lacks are kept) and, with dropLive, its "isLive"
// and "live" flags cleared; an atom nothing changed is written as it was.
void copySwitchAtomInto(const GraphNode& atom, InMemoryGraphStore& target, bool dropLive,
                        const std::optional<std::map<std::string, std::string>>& idRemap);

// Copies front history (front event nodes and switch atoms) into another system's store, with
// member ids replaced through `idRemap` (old id -> new id; none or empty: no replacement).
//
// A front event is skipped when dropLive is set and it is live, when one of its members names no
// live node in the target, or when the target (or an earlier node of the same input) already has
// an event of the same members starting within one minute either way. Every other node goes
// through copySwitchAtomInto. A stored property of the wrong type fails the copy at that node
// with GraphTypeError; nodes written before it stay.
void rewriteFrontMemberIds(const std::vector<GraphNode>& nodes, InMemoryGraphStore& target,
                           bool dropLive,
                           const std::optional<std::map<std::string, std::string>>& idRemap);

// A front event whose "memberIds" holds the id, or another node whose "payload" map names the
// member in "memberIds" or "member".
[[nodiscard]] bool nodeReferencesMember(const GraphNode& node, std::string_view memberId);

// The edge's from or to is the id.
[[nodiscard]] bool edgeTouchesNode(const GraphEdge& edge, std::string_view nodeId);

// The first live system node's "pkSystemId", "spSystemId" or "tambrelSystemId" (trimmed, the
// first non-empty), else its id; none without a system node. Throws GraphTypeError when a key it
// reads holds a non-text value.
[[nodiscard]] std::optional<std::string> systemIdentityOf(const InMemoryGraphStore& store);

// Records manualEdit field atoms for the tracked fields (and, for members, custom field values)
// that differ between the old and the new version of a node. `oldNode` may be null (a new
// node). Requires: the recorder and the store outlive the task.
QCoro::Task<std::vector<FieldAtom>> recordManualEditAtoms(AtomRecorder& recorder, GraphNode newNode,
                                                          std::optional<GraphNode> oldNode,
                                                          int64_t sourceRev,
                                                          InMemoryGraphStore& store);

}  // namespace tambrel::graph
