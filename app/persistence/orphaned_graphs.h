#pragma once

#include <QtCore/QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/in_memory_graph_store.h"
#include "persistence/snapshot_record.h"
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

// The row the snapshots view shows for an orphan: id "orphan:" + path, saved at its modification
// time, origin kept, title "Set-aside copy" or "Older format copy", no digest, its size, app id
// "tambrel", the live members and live tags of the store read from it (both 0 when it does not
// decode), no front periods or notes.
[[nodiscard]] QCoro::Task<SnapshotRecord> orphanSnapshotRow(GraphPersistence& persistence,
                                                            OrphanedGraphFile file,
                                                            willow::WillowAddress address);

struct OrphanedGraphRow {
    OrphanedGraphFile file;
    SnapshotRecord row;

    bool operator==(const OrphanedGraphRow&) const = default;
};

// What the snapshots view lists as orphans of the viewed system: each file of the scan, in its
// order, with its row; nothing without a viewed system.
[[nodiscard]] QCoro::Task<std::vector<OrphanedGraphRow>> viewOrphanedGraphs(
    GraphPersistence& persistence, std::optional<willow::WillowAddress> address);

}  // namespace tambrel::persistence
