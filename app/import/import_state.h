#pragma once

// Where the current file import stands, for every screen that shows it: one ImportNotifier holds
// the state, the import steps set it, and the progress callbacks handed to the importers report
// into it. Also the tests the archive reader uses on entry names.

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json.h"
#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "import/sp_shaped_importer.h"

namespace tambrel::importing {

struct ImportIdle {
    bool operator==(const ImportIdle&) const = default;
};
struct ImportReading {
    bool operator==(const ImportReading&) const = default;
};
struct ImportProgress {
    int done = 0;
    int total = 0;
    bool operator==(const ImportProgress&) const = default;
};
struct AvatarBackfillProgress {
    int fetched = 0;
    int total = 0;
    bool operator==(const AvatarBackfillProgress&) const = default;
};
struct ImportApplying {
    bool operator==(const ImportApplying&) const = default;
};
struct ImportDone {
    bool operator==(const ImportDone&) const = default;
};
struct FileImportFailed {
    // What went wrong, for the screens that word it; `Stated` where the message is an error's own
    // reason and all there is.
    enum class Why {
        Stated,
        TooLarge,          // over the size an import takes
        Empty,             // nothing but blanks
        NotOurArchive,     // named as an export archive, but no archive
        NotAnArchive,      // named as a ZIP, but no archive
        NotText,           // neither an archive nor UTF-8 text
        TextDamaged,       // text that does not parse
        ArchiveDamaged,    // an archive that is damaged or holds no export
        RecordsMisshapen,  // records not in the shape their format needs
        NoSystemRecords,   // a document that holds no system records
        Unrecognised,      // a document of no kind Tambrel reads
        Unexpected,        // an error of a kind nobody foresaw (its text went to the log)
        FileTrouble,       // a file on this device could not be read or written
    };

    FileImportFailed() = default;
    FileImportFailed(std::string sentence, std::string detail = {},  // NOLINT: a plain value
                     Why reason = Why::Stated)
        : message(std::move(sentence)), details(std::move(detail)), why(reason) {}

    // The sentence a person reads first, in plain words, in the source language.
    std::string message;
    // What the reader said exactly (byte offsets, the format's own terms); may be empty.
    std::string details;
    Why why = Why::Stated;
    bool operator==(const FileImportFailed&) const = default;
};

// The message in the app's language, and the details on a line of their own when there are any.
[[nodiscard]] QString failureText(const FileImportFailed& failed);

using ImportState = std::variant<ImportIdle, ImportReading, ImportProgress, AvatarBackfillProgress,
                                 ImportApplying, ImportDone, FileImportFailed>;

// The text both import views show for a running state ("Dealing the deck… 25 / 60"); none for
// idle, done and failed.
[[nodiscard]] std::optional<QString> importStateText(const ImportState& state);

// Whether a progress report is passed on: the last one, and every 25th from 0.
[[nodiscard]] bool passesImportProgress(int done, int total);

// The importers' progress callback over `report`: only the reports passesImportProgress lets
// through reach it, and after each the callback gives the event loop one zero-length turn so the
// screen can repaint.
[[nodiscard]] ImportProgressCallback throttleImportProgress(std::function<void(int, int)> report);

// Holds the current ImportState. UI thread only.
class ImportNotifier : public state::Notifier<ImportState> {
public:
    void set(ImportState next) { setState(std::move(next)); }
    // ImportProgress (done, total).
    void reportImportProgress(int done, int total) { setState(ImportProgress{done, total}); }
    // AvatarBackfillProgress (fetched, total); a total of 0 changes nothing.
    void reportAvatarBackfillProgress(int fetched, int total);
    // Back to ImportIdle (the "Retry" of a failed import).
    void reset() { setState(ImportIdle{}); }
    // reportImportProgress behind throttleImportProgress. Requires: the notifier outlives the
    // callback's use (its container is alive).
    [[nodiscard]] ImportProgressCallback progressCallback();

protected:
    ImportState build(state::Ref&) override { return ImportIdle{}; }
};
extern const state::NotifierProvider<ImportNotifier> importNotifierProvider;

// How the last file import went, kept after its screens are closed so that the systems settings
// can show it again, also after a restart.
struct LastFileImport {
    enum class Outcome { NewSystem, Merged, Failed };
    std::string fileName;
    Outcome outcome = Outcome::NewSystem;
    // The failure's sentence, without its technical details (Failed only).
    std::string failure;
    // What the import left out and what it changed on the way in.
    ImportSkips skipped;
    bool operator==(const LastFileImport&) const = default;
};
// The stored form: {"file", "outcome": "newSystem" | "merged" | "failed", "failure" (failed
// only), "skipped": [{"section", "position", "id", "reason", "detail", "part"}]}, empty texts
// and a position of 0 left out. Reading answers none for an object of another shape, and passes
// over an entry it cannot read (a reason a newer build added).
[[nodiscard]] Json lastFileImportJson(const LastFileImport& last);
[[nodiscard]] std::optional<LastFileImport> parseLastFileImport(const Json& json);

// The last file import of the active system (the one it became, went into, or was to go into),
// stored with that system as JSON text under "last_file_import_" + its address key, or under
// "last_file_import_local" while no system is active: it survives a restart, and each system
// shows its own.
extern const state::NotifierProvider<PreferenceNotifier<std::optional<LastFileImport>>>
    lastFileImportProvider;
// Sets it and stores it with the system active now; a refused write is logged, the value stays
// for this session.
QCoro::Task<void> keepLastFileImport(state::Container& container, LastFileImport last);

// ---- Archive entries ---------------------------------------------------------------------------

// The name ends with ".json" and lies in no folder.
[[nodiscard]] bool isRootJsonEntry(std::string_view name);
// A file (not a folder) under "avatars/".
[[nodiscard]] bool isAvatarArchiveEntry(std::string_view name, bool isFile);
// Throws FormatError "ZIP contains no JSON file at the root".
[[noreturn]] void rootJsonMissing();
// Empty, ".", "..", or holding "/" or "\": a path with such a segment is never written out.
[[nodiscard]] bool isUnsafeArchivePathSegment(std::string_view segment);

}  // namespace tambrel::importing
