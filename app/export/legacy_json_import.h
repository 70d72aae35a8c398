#pragma once

#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "export/app_json_import.h"
#include "fronts/member_queries.h"

namespace tambrel {
class Clock;
}
namespace tambrel::graph {
class DeviceIdentity;
class InMemoryGraphStore;
}  // namespace tambrel::graph

namespace tambrel::exporting {

// Fills a store from one of our own app JSON exports, in either shape: the current envelope,
// whose "graph" carries the exporting store's nodes and edges (read by importAppJson), or the
// older one, whose sections ("system", "members", "tags", "customFields", "frontHistory",
// "journalEntries", "spaces") are turned into nodes and edges here. Records read from the older
// shape keep their ids, so importing one document twice gives the same records; the tracked
// fields, the system, tag and member-tag links and every front-history entry are recorded as
// atoms with provenance legacyImport at source revision 0.
//
// Requires: the store, the device identity and the clock outlive the importer and its tasks.
// UI thread only. The store is cleared by an import: callers import into a fresh store and
// register or merge it only when the import succeeds.
class LegacyJsonImporter {
public:
    LegacyJsonImporter(graph::InMemoryGraphStore& store, graph::DeviceIdentity& deviceIds,
                       const Clock& clock)
        : m_store(&store), m_deviceIds(&deviceIds), m_clock(&clock) {}

    // Clears the store, imports the document and gives the member views of the filled store.
    // `progress` is told (k, number of members) before each element of "members" (elements
    // skipped for want of a text "id" included), or (k, number of nodes) for a graph.
    //
    // The whole document is checked before the store is touched: a document that is not ours,
    // or a section or field of the wrong kind (a list where an object belongs or the reverse, a
    // text field that is not text, a time or order that is not a whole number, a flag that is
    // not true or false), throws AppJsonImportError naming it and leaves the store as it was.
    // Null counts as absent. Elements without a text "id" are skipped one by one, as are list
    // entries that are not texts. A failing write after that (the device id) propagates and
    // leaves the store partly filled.
    QCoro::Task<fronts::MemberViews> importDocument(Json document,
                                                    bool skipDefaultMemberTags = false,
                                                    AppJsonImportProgress progress = {});

private:
    graph::InMemoryGraphStore* m_store;
    graph::DeviceIdentity* m_deviceIds;
    const Clock* m_clock;
};

}  // namespace tambrel::exporting
