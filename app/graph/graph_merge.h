#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "graph/graph_node.h"
#include "graph/hlc.h"

namespace tambrel::graph {

class InMemoryGraphStore;

// The merge of two versions of one record, decided field by field from the stamps alone. It is
// a pure function: it reads no clock and issues no stamp, so merging the same pair always gives
// the same record, on every device and in either order of the two stores' contents.
//
// A field changed on both sides since they split (both carry version vectors) keeps every
// concurrent value: the newest is the field's value and stamp, the others go, newest first, into
// the field's "__conflict." list as {"value", "dot"} maps. Without version vectors on one side a
// field is decided last-writer-wins. A deletion wins over edits it had seen and loses to writes
// it had not (for nodes: a re-creation after it, which carries a new type stamp).

// Requires: at least one version is given. The result has A's id when A is given.
[[nodiscard]] GraphNode mergeNodes(const GraphNode* a, const GraphNode* b);
[[nodiscard]] GraphEdge mergeEdges(const GraphEdge* a, const GraphEdge* b);

// A single version brought into today's shape: a tombstone keeps only its bookkeeping (and the
// fields written after the deletion); a live record loses null values, orphan conflict lists
// and, for nodes, fields written at or before its recorded deletion.
[[nodiscard]] GraphNode normalizeNode(const GraphNode& node);
[[nodiscard]] GraphEdge normalizeEdge(const GraphEdge& edge);

// The field-by-field merge of two property maps under record key K ("__hlc.node"/"__hlc.edge").
// The result holds only K, "__vv", user fields, their stamps and conflict lists.
[[nodiscard]] Json mergeFieldMaps(const Json& a, const Json& b, std::string_view recordKey);

// A new store holding, for every node id and then every edge id of either store (tombstones
// included), the merge of the two versions. Ids come in the order of a, then those only in b.
// The result stamps nothing; it uses the clock of store a.
[[nodiscard]] InMemoryGraphStore mergeGraphStores(const InMemoryGraphStore& a,
                                                  const InMemoryGraphStore& b);

// True when both stores have a system node with the same id and some "__hlc." key of the first
// (other than "__hlc.node") holds text equal to the second's value under that key: one shared
// field stamp shows that the two graphs share history.
[[nodiscard]] bool sharesFieldStamp(const InMemoryGraphStore& s1, const InMemoryGraphStore& s2);

namespace detail {
// The merge computed by the rules alone, without the shortcut that hands back a record merged
// with an equal copy of itself. For tests that hold the shortcut to the rules.
[[nodiscard]] GraphNode mergeNodesByRule(const GraphNode* a, const GraphNode* b);
[[nodiscard]] GraphEdge mergeEdgesByRule(const GraphEdge* a, const GraphEdge* b);
}  // namespace detail

enum class SystemIdentityKind { PluralKit, SimplyPlural, Tambrel };

// The kind of a store's identity text ("pk:", "sp:", "tambrel:" prefixes); none otherwise.
[[nodiscard]] std::optional<SystemIdentityKind> identityKindOf(std::string_view identity);
[[nodiscard]] std::string_view toText(SystemIdentityKind kind);

}  // namespace tambrel::graph
