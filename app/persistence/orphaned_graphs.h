#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graph/in_memory_graph_store.h"
#include "willow/willow_address.h"

namespace tambrel::persistence {

class GraphPersistence;

// Files of a system folder that no load reads.
enum class OrphanedGraphKind {
    // A file named exactly "graph.json" (not converted).
    LegacyV2,
    // A set-aside graph file, named "graph.willowdrop.corrupt-" + anything.
    QuarantinedDrop,
};

// "OrphanedGraphKind." + "legacyV2" or "quarantinedDrop".
[[nodiscard]] std::string toText(OrphanedGraphKind kind);

struct OrphanedGraphFile {
    QString path;
    OrphanedGraphKind kind = OrphanedGraphKind::LegacyV2;
    int64_t modifiedAtMillis = 0;
    int64_t sizeBytes = 0;

    bool operator==(const OrphanedGraphFile&) const = default;
};

// The orphans of the address's system folder (not recursive), newest first; files of size 0
// are passed over. A folder that is missing or cannot be listed gives an empty list; a file
// whose status cannot be read is left out with a log line.
[[nodiscard]] std::vector<OrphanedGraphFile> scanOrphanedGraphs(
    const GraphPersistence& persistence, const willow::WillowAddress& address);

// The store an orphan holds: a set-aside copy read as a graph file of the address, a
// "graph.json" as the older document. A file that does not decode logs "[Orphans] " + path +
// " would not decode: " + error and gives none.
[[nodiscard]] QCoro::Task<std::shared_ptr<graph::InMemoryGraphStore>> loadOrphanedGraphFile(
    GraphPersistence& persistence, OrphanedGraphFile file, willow::WillowAddress address);

// The values the snapshots view shows for an orphan (the row of a snapshot record).
struct OrphanSnapshotRow {
    std::string id;  // "orphan:" + path
    int64_t savedAtMillis = 0;
    std::string title;  // "Set-aside copy" or "Older format copy"
    std::string digest;
    int64_t sizeBytes = 0;
    std::string appId = "tambrel";
    int64_t memberCount =
        0;  // live members of the store read from the file, 0 when it does not decode
    int64_t groupCount = 0;  // live tags of that store
    int64_t frontPeriodCount = 0;
    int64_t noteCount = 0;

    bool operator==(const OrphanSnapshotRow&) const = default;
};

[[nodiscard]] QCoro::Task<OrphanSnapshotRow> orphanSnapshotRow(GraphPersistence& persistence,
                                                               OrphanedGraphFile file,
                                                               willow::WillowAddress address);

}  // namespace tambrel::persistence
