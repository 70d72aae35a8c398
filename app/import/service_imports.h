#pragma once

// The imports an integration runs through the sync notifier rather than the file-import state:
// a Simply Plural data export merged into the open system. They report through the notifier's
// job state (source Other) and never throw.

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>

#include "core/state/state_container.h"
#include "import/import_skips.h"
#include "systems/system_registry.h"

namespace tambrel::importing {

inline constexpr const char* kSpExportUndoLabel = "import Simply Plural export";

// A Simply Plural export (the file's text) becomes the active system's data, merged with what
// the system holds by the Simply Plural member rule (with no system loaded it becomes the active
// store), as one undoable step, saved at once. States: SyncStarted, SyncImportProgress
// ("Importing members…", done, total) per reported record, then SyncCompleted; on success
// "sp_last_sync" holds the local date-time and lastSyncTimeProvider is read again, then
// `avatarBackfill` (when given) runs on the new store without being awaited, its failure
// ignored. Any failure: SyncFailed with the integrations' sentence for it (a text that is no
// JSON object reads as an unexpected answer) and the log line "[SyncNotifier] SimplyPlural export
// import failed: " with the error; the active system is left as it was. Answers what the import
// left out or changed, for the screen that started it to show (none after a failure).
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<ImportSkips> importSimplyPluralExport(
    state::Container& container, std::string text,
    std::function<QCoro::Task<void>(systems::StoreRef)> avatarBackfill = {});

// A Plural Star, Tupperbox or Octocon export file (its bytes; `sourceKey` "pluralstar",
// "tupperbox" or "octocon") read into its one portable document and imported through the
// portable-document path (its own states and refusals). Refused with SyncFailed when the file
// cannot be read (the integrations' sentence), holds no document ("That file holds no readable
// system.") or more than one. Only a completed import keeps its time under
// "portable_last_import_" + the source key. Answers what the import left out or changed (the
// links the conversion dropped among them), for the screen that started it to show (none after
// a failure or a refusal).
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<ImportSkips> importForeignExportFile(state::Container& container,
                                                               std::string bytes,
                                                               std::string sourceKey);

// The DISCONNECT of the file-only and read-only services. Each removes what it names, then reads
// the providers over it again; the imported data stays. Failures pass on.
// "portable_last_import_" + the source key.
[[nodiscard]] QCoro::Task<void> forgetPortableImport(state::Container& container,
                                                     std::string sourceKey);
// The token "flor_api_token", then "flor_last_sync".
[[nodiscard]] QCoro::Task<void> disconnectFlorality(state::Container& container);
// The token "sp_api_token", then "sp_last_sync".
[[nodiscard]] QCoro::Task<void> disconnectSimplyPlural(state::Container& container);

}  // namespace tambrel::importing
