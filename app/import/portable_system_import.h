#pragma once
// Adding a portable document (our own, or a converted foreign export) to a system that already
// exists: the import runs over a copy of the system's store, so a refused document leaves the
// system as it was, and what it wrote is then put into the system's store in one undoable step.
// Changes the user made to the system while the import ran are kept: where the import and such a
// change wrote the same record, the change's fields win over the import's.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "history/undo_recording.h"
#include "import/portable_importer.h"
#include "systems/sync_notifier.h"

namespace tambrel::importing {

inline constexpr const char* kReadOnlySystem = "This system is read-only.";
inline constexpr const char* kNoSystemOpen = "Open a system to import into first.";
inline constexpr const char* kPortableImportUndoLabel = "import portable document";

// The system cannot take the import; reason() is the sentence to show as it stands.
class SystemNotImportableError : public Error {
    TAMBREL_ERROR_CLASS(SystemNotImportableError)
public:
    using Error::Error;
};

// Empties `target` and copies every record of `source` (tombstones included) into it unchanged,
// nodes first, then edges, in the source's order.
void replaceStoreContents(graph::InMemoryGraphStore& target,
                          const graph::InMemoryGraphStore& source);

// The last steps of an import written into the live store of the system `scope` writes: its
// front events derived again when `rederive`, the undo step recorded, the store saved at once
// and the save flushed.
[[nodiscard]] QCoro::Task<void> recordAndSaveImport(systems::SyncScope scope,
                                                    systems::StoreRef live,
                                                    std::optional<systems::WillowAddress> address,
                                                    history::RecordStep record, bool rederive,
                                                    const Clock& clock,
                                                    graph::DeviceIdentity& deviceIds);

// Imports the document's JSON text into the system `scope` writes. Throws
// SystemNotImportableError with kReadOnlySystem for a system that may not be edited and with
// kNoSystemOpen when a scope bound to an address has no store loaded. With no system open at
// all, the document becomes the active system (no undo step: there was nothing before it); the
// portable importer's format errors pass on. Every failure leaves the system's store as it was
// (pictures already stored stay in the image store). On success the store is saved at once and the
// graph version bumped.
//
// Requires: the image store, the device identity and the clock outlive the task. UI thread only.
QCoro::Task<PortableImportResult> importPortableIntoSystem(
    systems::SyncScope scope, std::string jsonText, std::shared_ptr<images::ImageAssetStore> images,
    graph::DeviceIdentity& deviceIds, const Clock& clock);

// The sync notifier's import of a portable document (a PluralSpace export, or a Plural Star,
// Tupperbox or Octocon export converted to one) into the active system, through
// importPortableIntoSystem with the system's own image store: SyncStarted, then SyncCompleted,
// or SyncFailed with the refusal's own sentence (read-only system, the portable importer's format
// errors) or the integrations' sentence for any other error, and the log line
// "[SyncNotifier] PluralSpace export import failed: " with the error. Answers what the import
// left out or changed, for the screen that started it to show (none after a failure). Never
// throws.
//
// Requires: the container outlives the task. UI thread only.
[[nodiscard]] QCoro::Task<ImportSkips> importPluralSpaceExport(state::Container& container,
                                                               std::string jsonText);

}  // namespace tambrel::importing
