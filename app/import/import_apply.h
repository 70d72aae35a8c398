#pragma once

// Applying one recognised import document: the review of what comes in, a fresh store filled by
// the importer that fits the document, the load-time normalisers, then a merge into the active
// system (one undoable step) or a system of its own, the avatar backfill, and the save. Any error
// before the merge leaves every system as it was.

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "export/portable_document.h"
#include "import/import_skips.h"
#include "import/import_state.h"
#include "import/store_merge.h"
#include "systems/system_registry.h"

namespace tambrel::state {
class Container;
}

namespace tambrel::importing {

inline constexpr const char* kFileImportUndoLabel = "import file";

class SystemAlreadyOnDevice : public Error {
    TAMBREL_ERROR_CLASS(SystemAlreadyOnDevice)
public:
    SystemAlreadyOnDevice() : Error("That system is already on this device.") {}
};

// The name a merge records field conflicts under: "Tambrel" for our own export, "PluralKit" for
// a PluralKit export, a portable document's non-empty "producer"."app" (else "Ferrywick"), and
// "SimplyPlural" for anything else.
[[nodiscard]] std::string producerName(const Json& document);

// The record's "avatarUrl", trimmed, when it starts with "http://" or "https://".
[[nodiscard]] std::optional<std::string> httpAvatarUrl(const Json& record);

// Shows the sections of a document going into the active system and answers it with only the
// chosen ones, or none when the user cancels.
using ImportReview = std::function<QCoro::Task<std::optional<Json>>(Json document)>;

// The answer when the system a file holds is already on the device: fold the file into that
// system, or add it beside it as a copy with an identity of its own.
enum class DuplicatePlacement { MergeIntoExisting, AddCopy };

// Asked with the name of the system already on the device; none cancels the import.
using DuplicateQuestion =
    std::function<QCoro::Task<std::optional<DuplicatePlacement>>(std::string existingName)>;

// What an applied import leaves to show.
struct AppliedImport {
    StoreRef store;
    ImportSkips skipped;
    // Set when the import was merged into a system that already held records.
    std::optional<StoreMergeReport> merge;
};

struct ApplyImportOptions {
    // The import created the system it goes into (a merge then prefers the imported profile).
    bool newSystem = false;
    // Merge into the active system rather than register a system of its own.
    bool intoActive = false;
    // Asked for imports into the active system; none imports every section.
    ImportReview review;
    // Restore an own export's app-state block; unset: only when not into the active system.
    std::optional<bool> restoreAppState;
    // Fetches the missing Simply Plural avatars of the store; none leaves them to their URLs.
    std::function<QCoro::Task<void>(StoreRef)> spAvatarBackfill;
    // The files that came beside a portable document (an archive's entries), by name.
    exporting::AssetOverrides assetOverrides;
    // Runs on the filled and normalised store before it is applied (an archive's avatars); an
    // error fails the import before anything is registered or saved.
    std::function<QCoro::Task<void>(StoreRef)> beforeApplying;
    // For a new system: makes the system the import goes into, registered and active, once the
    // document was reviewed and imported and the duplicate question answered, so that a refused
    // or cancelled import never creates one. None: the active system already is that system.
    std::function<QCoro::Task<void>()> createSystem;
    // Asked when the system that would result is already on the device under another address
    // (the same identity); none refuses such an import with SystemAlreadyOnDevice.
    DuplicateQuestion askDuplicate;
};

// Unwraps the document (UnrecognisedExportError for one of no known kind), reviews, imports,
// normalises it, asks what to do when the system is already on the device (a cancelled answer
// ends like a cancelled review), creates the new system it goes into, and applies it, moving the
// container's ImportNotifier through ImportProgress, ImportApplying and ImportDone. A cancelled
// review sets ImportIdle and answers none. Errors propagate (the caller turns them into
// FileImportFailed); importer and normaliser errors come before anything is registered or saved. UI
// thread only.
[[nodiscard]] QCoro::Task<std::optional<AppliedImport>> applyImportedStore(
    state::Container& container, Json document, ApplyImportOptions options);

// Registers the store as a system of its own and makes it active: in place of an active system
// that holds nothing, else under a freshly minted address. Throws SystemAlreadyOnDevice when a
// registered system has the same identity. Saves the store.
[[nodiscard]] QCoro::Task<void> registerImportedSystem(state::Container& container, StoreRef store);

// Merges the imported store with the active system's records (or, when that system holds
// nothing, carries over only its tombstones), makes it the active system's store and saves it, as
// one undoable step. Answers the merge report when there was something to merge with.
[[nodiscard]] QCoro::Task<std::optional<StoreMergeReport>> finishImportIntoStore(
    state::Container& container, StoreRef imported, bool newSystem, std::string producer);

}  // namespace tambrel::importing
