#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "export/snapshot_records.h"
#include "graph/system_address.h"

namespace tambrel::exporting {

using graph::WillowAddress;

// The snapshots of every system on this device, below the application support folder:
//
//   snapshots/<nshex>/index.json      {"entries": [record, ...]}, newest first
//   snapshots/<nshex>/<id>.json.gz    one snapshot: the gzip of its portable document
//
// The store keeps no state: each call reads what it needs. An index that cannot be read is
// renamed aside ("index.json.unreadable-" + time) and rebuilt from the snapshot files found in
// the folder, so no snapshot falls out of the list; an entry that is not an object or has no id
// is skipped on its own. Writes replace files atomically. UI thread; the slow steps (compression,
// digests) run on workers.
class SnapshotStore {
public:
    // Empty: the platform's application support folder.
    explicit SnapshotStore(QString supportDirectory = {});

    [[nodiscard]] QString directoryFor(const WillowAddress& address) const;
    [[nodiscard]] QString indexFile(const WillowAddress& address) const;
    [[nodiscard]] QString fileFor(const WillowAddress& address, const std::string& id) const;

    // The raw index entries (objects only), rebuilding a broken index first. Throws
    // FileSystemError when a broken index cannot be set aside (it is never written over).
    [[nodiscard]] QCoro::Task<std::vector<Json>> readIndex(WillowAddress address) const;
    // The records, newest first (equal times keep their index order).
    [[nodiscard]] QCoro::Task<std::vector<SnapshotRecord>> list(WillowAddress address) const;
    [[nodiscard]] QCoro::Task<void> writeIndex(WillowAddress address,
                                               std::vector<SnapshotRecord> records) const;
    // The save time of the newest snapshot (epoch ms), or none.
    [[nodiscard]] QCoro::Task<std::optional<int64_t>> lastSavedAt(WillowAddress address) const;

    // Files a new automatic snapshot of documentText taken at nowMs: none (nothing written) when
    // a listed snapshot has the same digest. A file that could not be written is logged and
    // fails the call; the index is left as it was.
    [[nodiscard]] QCoro::Task<std::optional<SnapshotRecord>> writeAuto(WillowAddress address,
                                                                       int64_t nowMs,
                                                                       std::string documentText,
                                                                       std::string title) const;
    // The same for a text whose record is known: `known` gives its title, digest, app id and
    // counts as snapshotRecordFromDocument finds them (the text is not read again); its id,
    // times and size are set here, and its origin: `origin` (auto, thinned by the hourly slots,
    // unless a person asked for this snapshot).
    [[nodiscard]] QCoro::Task<std::optional<SnapshotRecord>> writeAuto(
        WillowAddress address, int64_t nowMs, std::string documentText, SnapshotRecord known,
        SnapshotOrigin origin = SnapshotOrigin::Auto) const;
    // Thins the system's snapshots at nowMs; the number deleted.
    [[nodiscard]] QCoro::Task<int> prune(WillowAddress address, int64_t nowMs) const;
    // Deletes one snapshot file; failures are logged, never thrown.
    void deleteSnapshot(const WillowAddress& address, const std::string& id) const;

private:
    [[nodiscard]] QCoro::Task<std::optional<SnapshotRecord>> writeAutoWith(
        WillowAddress address, int64_t nowMs, std::string documentText, std::string title,
        std::optional<SnapshotRecord> known, SnapshotOrigin origin) const;

    QString m_supportDirectory;
};

}  // namespace tambrel::exporting
