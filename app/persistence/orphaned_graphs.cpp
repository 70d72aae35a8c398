/*
 * Finds the graph files in a system's folder that the regular load passes by, and turns each into
 * a row for display. The scan yields plain descriptors from names and file status alone; the view
 * then walks them one by one, awaiting for each a row whose counts come from decoding the file. A
 * decoding error ends as a null store, so a damaged file still gets its row. The persistence
 * object is held by reference across suspensions and must outlive the tasks.
 */
#include "persistence/orphaned_graphs.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include <algorithm>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "graph/node_type.h"
#include "persistence/graph_persistence.h"
#include "persistence/legacy_graph_json.h"

namespace tambrel::persistence {

namespace {

constexpr const char* kTag = "Orphans";
// The trailing hyphen belongs to the match: "graph.willowdrop" alone does not start with this, so
// the current graph file is never taken for an orphan.
const QString kQuarantinePrefix = QStringLiteral("graph.willowdrop.corrupt-");

}  // namespace

// Any kind but LegacyV2 falls to the second text, so a new enumerator needs its own branch here.
std::string toText(OrphanedGraphKind kind) {
    return kind == OrphanedGraphKind::LegacyV2 ? "OrphanedGraphKind.legacyV2"
                                               : "OrphanedGraphKind.quarantinedDrop";
}

std::vector<OrphanedGraphFile> scanOrphanedGraphs(const GraphPersistence& persistence,
                                                  const willow::WillowAddress& address) {
    std::vector<OrphanedGraphFile> found;
    const QDir folder(persistence.systemDirectory(address));
    if (!folder.exists()) return found;
    // Without the Hidden and System filters Qt would leave out hidden files and links that point
    // nowhere; such a link then fails the exists() check below.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& info : entries) {
        const QString name = info.fileName();
        OrphanedGraphKind kind;
        if (name == QStringLiteral("graph.json")) {
            kind = OrphanedGraphKind::LegacyV2;
        } else if (name.startsWith(kQuarantinePrefix)) {
            kind = OrphanedGraphKind::QuarantinedDrop;
        } else {
            continue;
        }
        // Status is read anew because the file may have changed or vanished since the listing.
        QFileInfo status(info.filePath());
        status.refresh();
        if (!status.exists()) {
            log(kTag, "could not stat " + toUtf8(info.filePath()) + ": the file is gone");
            continue;
        }
        if (status.size() == 0) continue;
        found.push_back(OrphanedGraphFile{
            info.filePath(), kind, status.lastModified().toMSecsSinceEpoch(), status.size()});
    }
    // Files with equal times keep the order of the listing.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.modifiedAtMillis > b.modifiedAtMillis;
    });
    return found;
}

// File and address are taken by value so that they live in the coroutine frame while it is
// suspended.
QCoro::Task<std::shared_ptr<graph::InMemoryGraphStore>> loadOrphanedGraphFile(
    GraphPersistence& persistence, OrphanedGraphFile file, willow::WillowAddress address) {
    std::string error;
    try {
        QFile source(file.path);
        if (!source.open(QIODevice::ReadOnly))
            throw FileSystemError(source.errorString(), file.path);
        const QByteArray bytes = source.readAll();
        if (file.kind == OrphanedGraphKind::LegacyV2) {
            co_return readLegacyGraphJson(
                parseJson(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))));
        }
        // An exception from the read comes out at the co_await, inside the try, and so is handled
        // like a parse error.
        auto read = persistence.readDrop(base::Bytes(bytes.begin(), bytes.end()), address);
        std::shared_ptr<graph::InMemoryGraphStore> store = co_await std::move(read);
        co_return store;
    } catch (const std::exception& e) {
        // The text is copied because the exception ends with its handler, while the log line is
        // written after it.
        error = e.what();
    }
    log(kTag, toUtf8(file.path) + " would not decode: " + error);
    co_return std::shared_ptr<graph::InMemoryGraphStore>();
}

QCoro::Task<SnapshotRecord> orphanSnapshotRow(GraphPersistence& persistence,
                                              OrphanedGraphFile file,
                                              willow::WillowAddress address) {
    SnapshotRecord row;
    row.id = "orphan:" + toUtf8(file.path);
    row.savedAtMillis = file.modifiedAtMillis;
    row.origin = SnapshotOrigin::Kept;
    row.title =
        file.kind == OrphanedGraphKind::QuarantinedDrop ? "Set-aside copy" : "Older format copy";
    row.sizeBytes = file.sizeBytes;
    row.appId = "tambrel";
    auto load = loadOrphanedGraphFile(persistence, file, address);
    const std::shared_ptr<graph::InMemoryGraphStore> store = co_await std::move(load);
    // A null store leaves both counts as the record initialised them.
    if (store) {
        row.memberCount = static_cast<int64_t>(store->nodesOfType(graph::NodeType::Member).size());
        row.groupCount = static_cast<int64_t>(store->nodesOfType(graph::NodeType::Tag).size());
    }
    co_return row;
}

QCoro::Task<std::vector<OrphanedGraphRow>> viewOrphanedGraphs(
    GraphPersistence& persistence, std::optional<willow::WillowAddress> address) {
    std::vector<OrphanedGraphRow> rows;
    if (!address) co_return rows;
    // The scan's vector lives until the loop ends, across each suspension, but no longer, hence
    // the copy of the file into its row.
    for (const OrphanedGraphFile& file : scanOrphanedGraphs(persistence, *address)) {
        auto task = orphanSnapshotRow(persistence, file, *address);
        SnapshotRecord row = co_await std::move(task);
        rows.push_back(OrphanedGraphRow{file, std::move(row)});
    }
    co_return rows;
}

}  // namespace tambrel::persistence
