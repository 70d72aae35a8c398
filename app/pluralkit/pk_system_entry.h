#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "graph/graph_node.h"
#include "pluralkit/pk_records.h"

namespace tambrel::pluralkit {

// The system entry of a PluralKit import's intermediate document: "_id", "username", "desc",
// "color", "avatarUrl", "pkSystemId", from the previous node when the profile is not included
// and there is one, else from the record.
[[nodiscard]] Json pkSystemUserEntry(const PkSystem& record,
                                     const std::optional<graph::GraphNode>& previous,
                                     const std::string& pkSystemId, bool includeProfile);

}  // namespace tambrel::pluralkit
