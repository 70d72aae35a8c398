#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "graph/small_vec.h"

// One pass over a record payload of a graph file that finds what the load needs at once (ids,
// kind name, where the properties map lies, its tombstone flag and its stamp texts) without
// building the JSON tree; the properties map itself is decoded later, on its first read.
//
// The scan validates the whole text as JSON (RFC 8259: syntax, escapes, surrogate pairs, UTF-8,
// nesting no deeper than kMaxJsonDepth), and gives up (nullopt) on everything it is not sure
// of: any error, escapes inside the texts it hands out or inside keys, repeated top-level keys,
// shapes other than the record's, numbers that might not fit a double, a byte order mark. The
// caller then parses the payload the full way, which decides and words any error. So whenever
// the scan gives a result, the full parse succeeds on the same text and finds the same values.

namespace tambrel::persistence {

enum class RecordShape {
    Node,  // {"id", "type", "properties"}
    Edge,  // {"id", "from", "to", "type", "properties"}
};

// A "__hlc." key of the properties map, as the decoded map holds it: of repeated keys the last
// value counts, at the place of the first.
struct ScannedStamp {
    std::string_view key;
    std::string_view text;  // the value when it is text (no escapes); empty otherwise
    bool isText = false;
};

// What the scan found. The views point into the scanned text.
struct ScannedPayload {
    std::string_view id;
    std::string_view type;
    std::string_view from;  // edges only
    std::string_view to;    // edges only
    // The properties map's text within the payload; length 0 when "properties" is missing or
    // null (the empty map).
    size_t propertiesOffset = 0;
    size_t propertiesLength = 0;
    // Whether the map's "__tombstone" value is the boolean true (the last of repeated keys).
    bool tombstoned = false;
    // The map's "__hlc." keys in key order.
    graph::detail::SmallVec<ScannedStamp, 8> stamps;
};

// The record fields of a payload, or nullopt when the payload needs the full parse (see above).
[[nodiscard]] std::optional<ScannedPayload> scanRecordPayload(std::string_view text,
                                                              RecordShape shape);

}  // namespace tambrel::persistence
