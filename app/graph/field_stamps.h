#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/json.h"
#include "graph/graph_node.h"
#include "graph/hlc.h"

namespace tambrel::graph {

// The stamping rules: how a write records, inside a record's own properties, when each field was
// last written or removed ("__hlc." + field), when the record was written ("__hlc.node" /
// "__hlc.edge"), since when a node has its type ("__hlc.__type"), its latest deletion
// ("__hlc.__deleted") and which writes of each clock it has seen ("__vv"). Every device must
// stamp exactly alike, because the merge decides from these keys alone. All functions are pure.

// The stamp held by a value: a text that parses; none otherwise (also for nullptr).
[[nodiscard]] std::optional<HLC> stampIn(const Json* value);
// The stamp of a version-vector entry: the text, or the text form of a value that is not text.
[[nodiscard]] std::optional<HLC> stampOfEntry(const Json& value);

// stampProperties: the new properties `p` stamped against the prior version (or none) with
// stamp `s`, record key "__hlc.node" or "__hlc.edge". Fields the prior had and `p` lacks are
// not handled here (see stampNode).
[[nodiscard]] Json stampProperties(const Json& p, const Json* prior, std::string_view recordKey,
                                   const HLC& s);

// stampNode: the node stamped against the prior node (or none) with stamp `s`; keeps id and
// type. Adds the removal stamps of omitted fields, the type stamp and the deletion stamp.
[[nodiscard]] GraphNode stampNode(const GraphNode& node, const GraphNode* prior, const HLC& s);

// Removes from `result` every field that `p` omits or holds as null and records its removal:
// stamp `t` when the prior held a value, else the prior's own removal stamp.
void carryOmittedFieldStamps(Json& result, const Json& p, const Json* prior, const std::string& t);

// For "__hlc.<f>" other than the record, type and deletion keys, the field name f when f is a
// user field; none otherwise. The view points into `key`.
[[nodiscard]] std::optional<std::string_view> stampedFieldName(std::string_view key);

// "__hlc.__type" when it is text, else earliestFieldStamp.
[[nodiscard]] std::optional<std::string> typeStampOf(const Json& props);

// The earliest parsing stamp among the user fields with a value (each field's own stamp text,
// else the record stamp); on equal stamps the first in key order; else "__hlc.node" when text.
[[nodiscard]] std::optional<std::string> earliestFieldStamp(const Json& props);

// A copy of the value when it is a map, else an empty map.
[[nodiscard]] Json versionVectorOf(const Json* value);

// Entry-wise later of two version vectors, keys in ascending text order.
[[nodiscard]] Json mergeVersionVectors(const Json& a, const Json& b);

// The later of two stamp texts (either may be none): when one is none the other; when either
// does not parse the greater in text order; else the later stamp, the first on equal stamps.
[[nodiscard]] std::optional<std::string> maxStampText(const std::optional<std::string>& a,
                                                      const std::optional<std::string>& b);

// Parse results shared across one pass over many records (a stamp text parsed once).
using StampParseCache = std::unordered_map<std::string, std::optional<HLC>>;

// The greatest stamp among the texts under keys that begin with "__hlc." ("__vv" does not
// count); none when there is none.
[[nodiscard]] std::optional<HLC> newestStampIn(const Json& props, StampParseCache* cache = nullptr);

}  // namespace tambrel::graph
