#pragma once

// From a picked or handed-over file to a running import: which reader fits the bytes, the text
// and JSON decoding, the failure sentences the snack bar shows, and the removal of a system that
// was created only for an import that brought nothing in, in this run or, after the process
// ended mid-import, at the next start.

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/state/state_container.h"
#include "export/zip_archive.h"
#include "import/import_apply.h"
#include "systems/system_registry_entry.h"

namespace tambrel::images {
class ImageAssetStore;
}

namespace tambrel::importing {

// The Drop container's magic "W25D" leads the bytes.
[[nodiscard]] bool isDropBytes(std::string_view bytes);
// The ZIP signature "PK" leads at least four bytes.
[[nodiscard]] bool isZipBytes(std::string_view bytes);
[[nodiscard]] bool isArchiveBytes(std::string_view bytes);

// The lower-cased part after the last ".", or "" for a name without one.
[[nodiscard]] std::string importFileExtension(std::string_view fileName);
// The name a new system made from the file takes: the file name up to its first ".", trimmed;
// `fallback` when that is empty.
[[nodiscard]] std::string systemNameFromFile(std::string_view fileName, std::string_view fallback);

// The bytes as text; FormatError for malformed UTF-8.
[[nodiscard]] std::string decodeUtf8Strict(std::string bytes);

// A file handed to the program from outside, waiting for the import-from-file card to take it.
struct PendingFileImport {
    std::string path;
    // The system that was open when the file arrived: the import asks whether the file goes
    // into it. None when no system was open.
    std::optional<systems::WillowAddress> openSystem;
    bool operator==(const PendingFileImport&) const = default;
};
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<PendingFileImport>>>
    pendingFileImportProvider;

// Where one file import goes and what it may ask.
struct FileImportRequest {
    // The import brings in a system of its own.
    bool newSystem = false;
    // The system was created for this import before it started; it is removed again when the
    // import fails or the review is cancelled.
    std::optional<systems::WillowAddress> createdAddress;
    // For a new system: makes it (registered and active) and answers its address, called only
    // once the file was read, reviewed and imported, so that a refused or cancelled import
    // creates nothing. A system made so is removed again, with its files and key material, when
    // the import fails after it.
    std::function<QCoro::Task<systems::WillowAddress>()> createSystem;
    // Asked when the system the file holds is already on the device.
    DuplicateQuestion askDuplicate;
    // The address createSystem answered, shared by every copy of the request.
    std::shared_ptr<std::optional<systems::WillowAddress>> created =
        std::make_shared<std::optional<systems::WillowAddress>>();
    // Whether this import wrote the unfinished-import note, shared like `created`.
    std::shared_ptr<bool> noted = std::make_shared<bool>(false);
    ImportReview review;
    std::function<QCoro::Task<void>(StoreRef)> spAvatarBackfill;
    // Told what an import that went through brought in and left out.
    std::function<void(const AppliedImport&)> onApplied;
    // The picked file's name, kept in the unfinished-import note; importFileBytes sets it.
    std::string fileName;
};

// While an import that makes a system of its own runs, a small note in the data folder
// ("unfinished_import.json") names the file and, from the moment the new system is registered
// and before its graph file is written, that system's address. The import removes the note when
// it ends, whether it went through or failed. A note found at the next start means the process
// ended in between: the system it names is removed again, so an import is whole or absent.
[[nodiscard]] QString unfinishedImportNotePath(state::Container& container);

// The file name of an import the previous run left unfinished, once its system was removed at
// this start; none otherwise. The window shows it once and clears it.
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    interruptedImportProvider;

// The file name of an import the previous run left unfinished whose system could not be removed
// at this start (empty when the note did not name the file); none otherwise. The half-made
// system may still be listed; its note stays, so the next start tries again. The window shows
// it once and clears it.
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    unremovedImportProvider;

// Run once per container at start, before the stored systems are listed: when the previous run
// left the unfinished-import note, deletes the system it names (its graph files, its key in
// secure storage, its credential files and device wrap), removes the note and sets
// interruptedImportProvider. A removal that fails is logged, sets unremovedImportProvider, and
// the note stays for the next start. Later calls, and calls after an import of this run began,
// do nothing. Never throws.
[[nodiscard]] QCoro::Task<void> removeInterruptedImport(state::Container& container);

// Reads the text as one JSON object on a worker and applies it into the active system. The
// outcome is the ImportNotifier's state: ImportDone, ImportIdle (review cancelled) or
// FileImportFailed. A format error reads "This file is not an export Tambrel can read: " and
// a plain reason, with "Invalid JSON - " + the reader's message as its details; a file-system
// error a plain sentence of its kind (its own text goes to the log); any other error its own
// text. Never throws; ends with
// discardSystemAfterFailedImport.
[[nodiscard]] QCoro::Task<void> importJsonFile(state::Container& container, std::string text,
                                               FileImportRequest request);

// An Ampersand database or archive file, with the same outcome ("Invalid archive - " in the
// details of format errors).
[[nodiscard]] QCoro::Task<void> importArchiveBytes(state::Container& container, std::string bytes,
                                                   FileImportRequest request);

// An export archive (".tbr.zip", or the same files in a Drop container), with the same outcome.
[[nodiscard]] QCoro::Task<void> importArchive(state::Container& container, std::string bytes,
                                              FileImportRequest request);

// Puts the archive's image assets ("image_assets/index.json" and its blobs) into the image
// store; an asset that fails is logged and the next one follows. Never throws.
[[nodiscard]] QCoro::Task<void> restoreImageAssets(const exporting::Archive& archive,
                                                   std::shared_ptr<images::ImageAssetStore> images);

// Puts the archive's "avatars/" files into the avatar cache as the saved copies of the avatar
// URLs of the store's members and system they are named after (node id + extension), moving the
// ImportNotifier through AvatarBackfillProgress. A file whose node has no avatar URL, or whose
// name holds no id, is passed over. Answers how many were restored. Throws for a file the cache
// refuses (too large, not a picture).
[[nodiscard]] QCoro::Task<int> restoreArchivedAvatars(state::Container& container,
                                                      const exporting::Archive& archive,
                                                      StoreRef store);

// When `created` is given and the state is FileImportFailed or ImportIdle: forgets that system,
// deletes its files and folder, its key in secure storage and its credential files (a failure
// there is only logged) and clears the active store.
[[nodiscard]] QCoro::Task<void> discardSystemAfterFailedImport(
    state::Container& container, std::optional<systems::WillowAddress> created);

// Picks the reader by extension ("ampdb", "ampar") or content (an archive), else decodes the
// bytes as UTF-8 and imports them as JSON. Input over 32 MiB, an empty (or blank) file ("The
// file is empty."), a ".zip" whose bytes are no archive (for a ".tbr.zip": "This file is not a
// Tambrel export, or it is damaged.") and malformed UTF-8 end in FileImportFailed before any
// reader starts. Never throws.
[[nodiscard]] QCoro::Task<void> importFileBytes(state::Container& container, std::string bytes,
                                                std::string fileName, FileImportRequest request);

}  // namespace tambrel::importing
