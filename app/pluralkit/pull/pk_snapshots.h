#pragma once

// Backup copies of the PluralKit side of a system, as PluralKit exports it: the first copy
// ever taken on this device and the latest one, in the folder "pk_snapshots" of the support
// folder ("<key>.first.json", "<key>.latest.json"), and a small record of when they were taken
// and what the latest holds, in the preference "pk_snapshot_meta_<key>". The copies hold the
// system in clear, so they go with the system: deletePkSnapshots. Keyed by the PluralKit system,
// so two local systems linked to one PluralKit system share them. UI thread only.

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/state/state_container.h"
#include "pluralkit/pk_records.h"
#include "systems/sync_notifier.h"

namespace tambrel {
class Clock;
class PreferenceStore;
}  // namespace tambrel

namespace tambrel::pluralkit {

class PkApiClient;

inline constexpr std::string_view kPkSnapshotFolder = "pk_snapshots";
inline constexpr std::string_view kPkSnapshotMetaPrefix = "pk_snapshot_meta_";

struct PkSnapshotMeta {
    std::optional<int64_t> firstAt;  // milliseconds since the epoch
    std::optional<int64_t> latestAt;
    int64_t switches = 0;
    int64_t members = 0;

    // {"firstAt", "latestAt"} as ISO-8601 texts when set; "switches" and "members" always.
    [[nodiscard]] Json toJson() const;
    // None for a value that is no object or whose counts are no integers; a missing or
    // unreadable time is none, a missing count 0.
    [[nodiscard]] static std::optional<PkSnapshotMeta> fromJson(const Json& json);
    [[nodiscard]] bool operator==(const PkSnapshotMeta&) const = default;
};

// The system id lower-cased with everything but a-z and 0-9 removed; "" means no snapshot.
[[nodiscard]] std::string pkSnapshotKey(std::string_view pkSystemId);
[[nodiscard]] std::string_view pkSnapshotKindName(PkSnapshotKind kind);
[[nodiscard]] QString pkSnapshotDirectory(const QString& supportDirectory);
[[nodiscard]] QString pkSnapshotFile(const QString& supportDirectory, std::string_view key,
                                     PkSnapshotKind kind);
[[nodiscard]] bool hasFirstPkSnapshot(const QString& supportDirectory, std::string_view key);

// None for an empty key, no stored record, or one that does not read.
[[nodiscard]] std::optional<PkSnapshotMeta> readPkSnapshotMeta(const PreferenceStore& preferences,
                                                               std::string_view pkSystemId);

// The snapshot's text; none for an empty key or a missing file. Throws FileSystemError when the
// file is there but cannot be read.
[[nodiscard]] std::optional<std::string> readPkSnapshotText(const QString& supportDirectory,
                                                            std::string_view pkSystemId,
                                                            PkSnapshotKind kind);

// Writes the first file when there is none, always the latest, then the record: firstAt now
// when the first file was new, else kept from the stored record. Nothing for an empty key.
// Throws FileSystemError when a file cannot be written; false when the files were written but
// the preferences file refused the record (it then holds only until the app closes).
QCoro::Task<bool> savePkSnapshot(QString supportDirectory, PreferenceStore& preferences,
                                 const Clock& clock, std::string pkSystemId, Json document);

// Removes both snapshot files and the record of one PluralKit system.
QCoro::Task<void> deletePkSnapshots(QString supportDirectory, PreferenceStore& preferences,
                                    std::string pkSystemId);
// Removes the whole snapshot folder and every record (the device's last system is gone).
QCoro::Task<void> deleteAllPkSnapshots(QString supportDirectory, PreferenceStore& preferences);

// Reads the system, its settings, members and groups and builds the export document with the
// given switches. Settings and groups that cannot be read are left out; the other two reads
// throw.
[[nodiscard]] QCoro::Task<Json> buildPkExportSnapshot(PkApiClient& client,
                                                      std::vector<PkSwitch> switches);

// How a refresh of the snapshot ended. The files of a refresh whose record was not kept are
// written, but after a restart the card no longer knows of them.
enum class PkSnapshotRefresh { Refreshed, RecordNotKept, NotTaken };

// A fresh snapshot of the scope's system with its stored token. NotTaken (and a log line on
// failure) without a store, PluralKit id or token, or when a read or write fails.
[[nodiscard]] QCoro::Task<PkSnapshotRefresh> refreshPkExportSnapshot(state::Container& container,
                                                                     systems::SyncScope scope);

// The backup a full pull takes once it has fetched the front history: with front history
// included and a PluralKit system id, the export snapshot of `switches` is read through the
// pull's client and saved, and pkSnapshotMetaProvider invalidated. Never fails the pull: a
// failure is logged ("[_syncFromPkFetchedData] export snapshot failed: ...") and answered false,
// as is a pull without front history or system id. True when the snapshot was saved.
[[nodiscard]] QCoro::Task<bool> savePkPullSnapshot(state::Container& container, PkApiClient& client,
                                                   graph::PkId systemId,
                                                   std::vector<PkSwitch> switches,
                                                   bool frontHistoryIncluded);

// Records the last successful pull of a system under its address key; an unreadable stored
// map starts again empty.
QCoro::Task<void> writePkLastSyncByAddress(PreferenceStore& preferences, std::string addressKey,
                                           int64_t atMs);

// The pkSystemId of the active store's first system node; none when empty or absent.
extern const state::Provider<std::optional<std::string>> activePkSystemIdProvider;
extern const state::Provider<std::optional<PkSnapshotMeta>> pkSnapshotMetaProvider;
// The same for the system a screen shows (a container viewing another system overrides them).
extern const state::Provider<std::optional<std::string>> viewPkSystemIdProvider;
extern const state::Provider<std::optional<PkSnapshotMeta>> viewPkSnapshotMetaProvider;
// The support folder the snapshots live in: the graph files' own.
extern const state::Provider<QString> pkSnapshotSupportDirectoryProvider;

}  // namespace tambrel::pluralkit
