#pragma once
// An Ampersand backup file brought into the system the user has open: the backup is imported
// into a fresh store, merged with the system (the Florality-shaped member rule), and the result
// put in place of the system's contents as one undoable step. Changes the user made to the
// system while the import ran are carried into the result before it goes in.
//
// The sync notifier's operation around it (importAmpersandBackup) reports through the notifier's
// job state and keeps the time of the last import.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "fronts/member_queries.h"
#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"
#include "import/ampersand_importer.h"
#include "import/store_merge.h"
#include "systems/sync_notifier.h"

namespace tambrel::importing {

inline constexpr const char* kAmpersandImportUndoLabel = "import Ampersand backup";
// The progress text of the sync notifier's imports.
inline constexpr const char* kImportingMembersText = "Importing members…";

struct AmpersandSystemImport {
    fronts::MemberViews members;
    // None when no system was open (nothing to merge with).
    std::optional<StoreMergeReport> merge;
    // Every record the importer left out or changed (AmpersandImporter::skipped).
    ImportSkips skipped;
};

// Puts into `result` what the user changed in `live` after its version `liveAt`; `before` is the
// live store as it was at that version. A changed node's changed, added and removed fields are
// laid over the result's node (under the id the merge moved it to, `idMap`); a node made meanwhile
// goes in as it is, unless the result has a live node of that id, which then takes its fields; a
// node deleted meanwhile is deleted in the result. Edges made or deleted meanwhile follow the
// same way, their ends moved by `idMap` (an edge whose end moved is written under the id it gets
// with the new end). Answers whether a switch atom was among the changes, so that the caller
// derives the front events again.
bool keepChangesMadeDuringImport(graph::InMemoryGraphStore& result,
                                 const graph::InMemoryGraphStore& live, uint64_t liveAt,
                                 const graph::StoreRecords& before, const IdRemap& idMap);

// Imports the backup file into the system `scope` writes. Throws SystemNotImportableError with
// kReadOnlySystem for a system that may not be edited, and with kNoSystemOpen when a scope bound
// to an address has no store loaded; the file's format errors (sentences about the file) pass
// on. Reads the tag settings ("import_tags_ampersand" and automatic default member tags) and the
// keep-local setting from the container. With no system open at all the backup becomes the
// active system. Every failure leaves the system's store as it was. On success the store is
// saved at once and the graph version bumped. `progress` is told (k, members) before each
// member record.
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<AmpersandSystemImport> importAmpersandIntoSystem(
    state::Container& container, systems::SyncScope scope, std::string bytes,
    AmpersandProgress progress = {});

// The sync notifier's Ampersand import into the active system: SyncStarted, one
// SyncImportProgress per member record ("Importing members…", done and total), then
// SyncCompleted, or SyncFailed with fileImportFailureText and the log line
// "[SyncNotifier] Ampersand import failed: " with the error. On success the preference
// "amp_last_import" holds the local date-time of the import and ampLastImportTimeProvider is read
// again (a time that cannot be stored is logged; the import still completes). Answers what the
// import left out or changed, for the screen that started it to show (none after a failure).
// Never throws.
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<ImportSkips> importAmpersandBackup(state::Container& container,
                                                             std::string bytes);

// Forgets the time of the last Ampersand import (the preference "amp_last_import") and reads
// ampLastImportTimeProvider again; the imported data stays. A failure of the preferences passes
// on.
[[nodiscard]] QCoro::Task<void> forgetAmpersandImport(state::Container& container);

}  // namespace tambrel::importing
