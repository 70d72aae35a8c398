#pragma once

// The application's own JSON export read as a portable document: the graph shape (a "graph"
// object of nodes and edges) and the older structured shape ("system", "members", "tags",
// "frontHistory", "journalEntries"), keeping the application's ids.

#include <optional>

#include "core/json.h"

namespace tambrel::importing {

// A "ferrywick_version" "0.1" document of the export's systems, members, groups and their
// memberships, front periods and notes, with the export whole as "source_document". From the
// graph when "graph" is an object, else from the structured shape when "system" is an object or
// "members" a list; none otherwise. Throws FormatError where the structure holds a value of the
// wrong kind (a "label" or system "id" that is not a text, a list field that is not a list).
[[nodiscard]] std::optional<Json> convertOwnExport(const Json& exported);

}  // namespace tambrel::importing
