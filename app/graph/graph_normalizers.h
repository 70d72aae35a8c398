#pragma once

#include <map>
#include <set>
#include <string>

#include "core/json.h"
#include "graph/graph_node.h"
#include "graph/text_order.h"

namespace tambrel::graph {

class InMemoryGraphStore;

// Small passes that bring stored records into today's shape, and the pieces of merging member
// records that share one PluralKit UUID. Each writes through the store's upsert; none keeps
// state. A stored "kind", "tambrelId", "pkId" or "pkSystemId" of another type than text fails a
// normaliser with GraphTypeError; nodes written before stay.

// Gives every live system node without a "mode" key (a null counts as present) the default mode
// of its kind. True when some node changed.
bool normalizeSystemModes(InMemoryGraphStore& store);

// Gives every live member its own "tambrelId" (a new UUID) and puts "pkId" and the system's
// "pkSystemId" into their canonical form (an id that does not parse becomes ""), dropping the
// corrected key from "localEdits". True when some node changed.
bool backfillIdentityIds(InMemoryGraphStore& store);

// The member node an older custom-front node becomes (same id, kind member).
[[nodiscard]] GraphNode convertCustomFrontToMember(const GraphNode& customFront);

// The names in "localEdits": the non-empty parts of a comma text (not trimmed) or the non-empty
// texts of a list (a non-text item throws GraphTypeError); anything else gives none.
[[nodiscard]] std::set<std::string> parseLocalEdits(const Json& properties);

// The names sorted in text order and joined by ",".
[[nodiscard]] std::string joinLocalEdits(const std::set<std::string>& names);

// Null, a text empty after trimming, an empty list and an empty map.
[[nodiscard]] bool isBlankValue(const Json& value);

// The member to keep of two sharing one PluralKit UUID: the one with the canonical id
// "member_pk_" + its pkUuid when exactly one has it, else the smaller id.
[[nodiscard]] const GraphNode& pickCanonicalPkMember(const GraphNode& a, const GraphNode& b);

// The kept member's properties with the duplicate's non-blank values folded in.
[[nodiscard]] Json mergeDuplicateProps(const Json& kept, const Json& duplicate);

// The tiles with every map whose "memberId" has an entry in idMap rewritten; `changed` tells
// whether any was.
[[nodiscard]] Json remapTileMemberIds(const Json& tiles,
                                      const std::map<std::string, std::string>& idMap,
                                      bool& changed);

// Small parts of the duplicate merge.
[[nodiscard]] inline bool nodeIdLess(const GraphNode& a, const GraphNode& b) {
    return textLess(a.id, b.id);
}

}  // namespace tambrel::graph
