/*
 * Turns the exception of a failed file import into a typed failure, and that failure into a
 * sentence: in the source language for the job's message, or through the translation catalogue for
 * the screens. Both wordings switch over the same kinds and hand Other to the pluralkit functions,
 * so a new kind needs a case in each. The failed job state carries the text and the failure side
 * by side, so that a screen can take the failure back out of the state and word it in the app's
 * language.
 */
#include "import/file_import_failure.h"

#include <QtCore/QCoreApplication>
#include <memory>
#include <utility>

#include "core/errors.h"
#include "core/text.h"
#include "import/portable_system_import.h"
#include "pluralkit/sync_failure_sentence.h"

namespace tambrel::importing {
namespace {

using Kind = FileImportFailureKind;

FileImportFailure of(Kind kind, std::string detail = {}) {
    FileImportFailure out;
    out.kind = kind;
    out.detail = std::move(detail);
    return out;
}

// The context is part of the lookup key: under another context a catalogue entry is not found and
// Qt gives back the source text.
QString tr(const char* text) { return QCoreApplication::translate("IntegrationFailure", text); }

}  // namespace

FileImportFailure fileImportFailureOf(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined behaviour, so a null error goes straight to the
    // fallback below.
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const FormatError& e) {
            // A format error's reason is a sentence about the file, never about a server.
            return of(Kind::FileUnreadable, e.reason().toStdString());
        } catch (const SystemNotImportableError& e) {
            // The kind is told by comparing the reason's text with two constants, so a thrower has
            // to use exactly those. Any other reason is kept word for word under Other.
            const std::string reason = e.reason().toStdString();
            if (reason == kReadOnlySystem) return of(Kind::ReadOnlySystem);
            if (reason == kNoSystemOpen) return of(Kind::NoSystemOpen);
            FileImportFailure out = of(Kind::Other);
            out.other = {pluralkit::SyncFailureKind::stateReason, reason};
            return out;
        } catch (...) {
        }
    }
    // Reached with a null error or an exception of another type, which the empty catch-all lets
    // through to be sorted by syncFailureOf.
    FileImportFailure out = of(Kind::Other);
    out.other = pluralkit::syncFailureOf(error);
    return out;
}

std::string fileImportFailureText(const FileImportFailure& failure) {
    switch (failure.kind) {
        case Kind::FileUnreadable:
            return failure.detail;
        case Kind::NoReadableSystem:
            return "That file holds no readable system.";
        case Kind::SeveralSystems:
            return "That file holds more than one system. Open it in the portable reader and "
                   "import one at a time.";
        case Kind::ReadOnlySystem:
            return kReadOnlySystem;
        case Kind::NoSystemOpen:
            return kNoSystemOpen;
        case Kind::Other:
            break;
    }
    return pluralkit::syncFailureText(failure.other);
}

QString fileImportFailureSentence(const FileImportFailure& failure) {
    switch (failure.kind) {
        case Kind::FileUnreadable:
            return toQString(failure.detail);
        case Kind::NoReadableSystem:
            return tr("That file holds no readable system.");
        case Kind::SeveralSystems:
            return tr(
                "That file holds more than one system. Open it in the portable reader and import "
                "one at a time.");
        case Kind::ReadOnlySystem:
            return tr("This system is read-only.");
        case Kind::NoSystemOpen:
            return tr("Open a system to import into first.");
        case Kind::Other:
            break;
    }
    return pluralkit::syncFailureSentence(failure.other);
}

QString fileImportFailedSentence(const std::exception_ptr& error) {
    if (!error) return pluralkit::syncFailureSentence({});
    return fileImportFailureSentence(fileImportFailureOf(error));
}

systems::SyncJobState fileImportFailedState(FileImportFailure failure) {
    // The text is made in a statement of its own because function arguments are evaluated in no
    // fixed order: inside the call, the failure could be moved from before it is read.
    std::string text = fileImportFailureText(failure);
    return systems::syncFailedWith(systems::SyncJobSource::Other, std::move(text),
                                   std::move(failure));
}

const FileImportFailure* fileImportFailureOf(const systems::SyncJobState& state) {
    return systems::syncFailureOf<FileImportFailure>(state);
}

}  // namespace tambrel::importing
