#pragma once

// Why an import of a local file brought nothing in, as the screens word it: the file's own
// trouble, a file holding no system or several, a system that cannot take the import, or an
// error of another kind as the integrations word it.

#include <QtCore/QString>
#include <exception>
#include <string>

#include "pluralkit/sync_error_message.h"
#include "systems/sync_notifier.h"

namespace tambrel::importing {

enum class FileImportFailureKind {
    FileUnreadable,    // `detail`: the sentence the file's format error gives
    NoReadableSystem,  // the file holds no system Tambrel can read
    SeveralSystems,    // the file holds more than one system
    ReadOnlySystem,    // the system may not be edited
    NoSystemOpen,      // the system to import into is not loaded
    Other,             // anything else: `other`
};

struct FileImportFailure {
    FileImportFailureKind kind = FileImportFailureKind::Other;
    std::string detail;
    pluralkit::SyncFailure other;
    bool operator==(const FileImportFailure&) const = default;
};

// The kind of a failed file import's error.
[[nodiscard]] FileImportFailure fileImportFailureOf(const std::exception_ptr& error);

// The sentence of a failure in the source language, for the job's message and the log.
[[nodiscard]] std::string fileImportFailureText(const FileImportFailure& failure);

// The sentence of a failure in the app's language. It lives below every screen so that each one
// that imports a file (an integration's section, the portable reader) says it alike.
[[nodiscard]] QString fileImportFailureSentence(const FileImportFailure& failure);

// The same for a failed import's error.
[[nodiscard]] QString fileImportFailedSentence(const std::exception_ptr& error);

// SyncFailed from a file import, its message the failure's text.
[[nodiscard]] systems::SyncJobState fileImportFailedState(FileImportFailure failure);

// The failure a failed job state carries, none when it carries another cause.
[[nodiscard]] const FileImportFailure* fileImportFailureOf(const systems::SyncJobState& state);

}  // namespace tambrel::importing
