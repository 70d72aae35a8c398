#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/json.h"
#include "fronts/sync_pass.h"
#include "graph/graph_node.h"

// Graph atoms: the unit graph sync carries, one per stamped value of a node or edge. An atom is
// the graph model's GraphChange (fronts/sync_pass.h: path, stamp, value, path key and ordering
// key); this file says which atoms a node or an edge yields, writes their canonical text and
// reads a fetched payload back into an atom.
//
//   n/<id>              deletion marker (never a value)
//   n/<id>/__type       the node's kind (a NodeType name)
//   n/<id>/<field>      one user field (none when the field was removed)
//   e/<id>              the edge: {"from", "to", "type"} (none when deleted)
//
// Payloads are the canonical text of {"t": stamp, "v": value}: no spaces, map keys in UTF-16
// code-unit order (the order other devices sort by; it differs from the code-point order of
// paths only where a character above U+FFFF meets one in U+E000..U+FFFF), integers below 2^53
// plain, larger integral numbers with all their digits, other numbers as the shortest text that
// reads back as the same double. Peers compare these texts byte for byte, so a fetched payload
// that is not exactly canonical is not an atom.
//
// All functions are pure.

namespace tambrel::sync {

using GraphAtom = fronts::GraphChange;

inline constexpr std::string_view kTypeField = "__type";

// Appends the canonical text of `value`. Throws ArgumentError for a NaN or infinite number and
// for a value that is not JSON data (binary, discarded).
void writeCanonicalValue(std::string& out, const Json& value);
[[nodiscard]] std::string canonicalValueText(const Json& value);
// The canonical text of {"t": stamp, "v": value}, "v" left out for none.
[[nodiscard]] std::string atomCanonicalText(std::string_view stamp,
                                            const std::optional<Json>& value);

// The atom's canonical text, as its ordering key holds it.
[[nodiscard]] std::string_view canonicalTextOf(const GraphAtom& atom);
[[nodiscard]] base::Bytes atomPayloadBytes(const GraphAtom& atom);

// An atom with this stamp; none when the stamp is not a text or does not parse as an HLC.
// Throws as writeCanonicalValue for a value with no canonical text.
[[nodiscard]] std::optional<GraphAtom> atomFromStamp(std::vector<std::string> path,
                                                     const Json& stamp, std::optional<Json> value);

// The node's atoms: deletion marker, type atom, field atoms in property order (see the .cpp).
[[nodiscard]] std::vector<GraphAtom> nodeAtoms(const graph::GraphNode& node);
// The edge's atom; none when its record stamp does not parse.
[[nodiscard]] std::optional<GraphAtom> edgeAtom(const graph::GraphEdge& edge);

[[nodiscard]] inline bool isDeletionMarker(const GraphAtom& atom) {
    return fronts::isNodeDeletion(atom);
}

// The atom of a fetched payload at its decrypted path (".graph" removed): strict UTF-8 JSON, an
// object of "t" (an HLC text) and optionally "v" (not null), a valid atom shape, and exactly its
// canonical text. None for anything else.
[[nodiscard]] std::optional<GraphAtom> parseTypedValue(const std::vector<std::string>& path,
                                                       base::ByteView payload);

}  // namespace tambrel::sync
