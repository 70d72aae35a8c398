#pragma once

// What an import of our own export left behind. Our own importer takes the export as the graph
// it was, so the checks that the foreign importers make record by record come afterwards here:
// every record of the export is looked for in the filled store, and what is missing is listed.

#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "graph/in_memory_graph_store.h"
#include "import/import_skips.h"

namespace tambrel::importing {

// Takes out of the export (either shape) the front rows that end before they start, an ended
// row whose end lies before its start, and answers one line for each ("ends before it starts"):
// the export does not say which of the two times is wrong, and the row would become a period of
// no length at the wrong place. A row's links (the graph's edges from or to it) go with it.
[[nodiscard]] ImportSkips leaveOutRowsEndingBeforeStart(Json& document);

// Lists each record of the export (either shape: the "graph" of nodes and edges, or the older
// sections) that is not in `store` after the import: an element that is not a record, one without
// an id, an edge whose end the export does not hold. The rows taken out before the import
// (`leftOut`, from leaveOutRowsEndingBeforeStart) come first, and neither they nor their links
// are listed again. Gives each member and custom front of the store without a name the name
// "Unnamed (<id>)" and lists it as changed.
// Requires: `store` was filled from `document`, less `leftOut`, and nothing else.
[[nodiscard]] ImportSkips auditOwnExport(const Json& document, graph::InMemoryGraphStore& store,
                                         const ImportSkips& leftOut = {});

// The record lists of a portable document that nothing brings in, by their key, in the file's
// order: its own lists the portable importer does not read (custom fields, taxonomy terms, front
// events and comments, a module's lists as "chat.messages"), and, for a document converted from
// another app's export, the lists of that export (its "source_document", inside "database" for
// Ampersand) the conversion does not read.
[[nodiscard]] std::vector<std::pair<std::string, const Json*>> unreadPortableSections(
    const Json& portableDocument);

// One "not imported" line for each record of those lists.
[[nodiscard]] ImportSkips listUnreadPortableRecords(const Json& portableDocument);

}  // namespace tambrel::importing
