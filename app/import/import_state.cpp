/*
 * Turns import states and failures into translated text, thins out progress reports, keeps how the
 * last file import went, and judges the names of archive entries. Progress passes through
 * throttleImportProgress into ImportNotifier, whose state importStateText puts into words.
 * keepLastFileImport sets lastFileImportProvider, whose definition writes with lastFileImportJson
 * and reads with parseLastFileImport, so these two must agree on keys and on what an absent key
 * means.
 */
#include "import/import_state.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_providers.h"

namespace tambrel::importing {
namespace {

// The text is looked up at run time in the context "ImportState", so callers mark their literals
// with QT_TRANSLATE_NOOP under that same context. A total of 0 leaves the numbers out; 50 of 200
// adds " 50 / 200".
QString withCount(const char* text, int done, int total) {
    QString out = QCoreApplication::translate("ImportState", text);
    if (total != 0) out += QStringLiteral(" %1 / %2").arg(done).arg(total);
    return out;
}

}  // namespace

// The reason picks a translated sentence, and details, if there are any, follow on a line of their
// own whatever the reason. The message field is used for Stated alone.
QString failureText(const FileImportFailed& failed) {
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("FileImport", text);
    };
    using Why = FileImportFailed::Why;
    QString text;
    switch (failed.why) {
        case Why::TooLarge:
            text = tr("The file exceeds 32 MB.");
            break;
        case Why::Empty:
            text = tr("The file is empty.");
            break;
        case Why::NotOurArchive:
            text = tr("This file is not a Tambrel export, or it is damaged.");
            break;
        case Why::NotAnArchive:
            text =
                tr("This file is not an export Tambrel can read: it is not an archive, or it is "
                   "damaged.");
            break;
        case Why::NotText:
            text = tr("This file is not an export Tambrel can read: it is not text.");
            break;
        case Why::TextDamaged:
            text =
                tr("This file is not an export Tambrel can read: its text is damaged or cut "
                   "short.");
            break;
        case Why::ArchiveDamaged:
            text =
                tr("This file is not an export Tambrel can read: the archive is damaged or holds "
                   "no export.");
            break;
        case Why::RecordsMisshapen:
            text =
                tr("This file is not an export Tambrel can read: some of its records are not in "
                   "the shape its format needs.");
            break;
        case Why::NoSystemRecords:
            text = tr("This file is not an export Tambrel can read: it holds no system records.");
            break;
        case Why::Unrecognised:
            text = tr("Tambrel can't read this file as a system export.");
            break;
        case Why::Unexpected:
            text =
                tr("The import stopped on a problem Tambrel did not expect, so nothing was "
                   "imported - try again, and send a report if it keeps happening.");
            break;
        case Why::FileTrouble:
            text =
                tr("A file on this device could not be read or written, so nothing was imported "
                   "- check that there is free space and try again.");
            break;
        // The message is shown as it stands, without a translation lookup, so whoever fills it
        // decides its language.
        case Why::Stated:
            text = QString::fromStdString(failed.message);
            break;
    }
    if (!failed.details.empty()) text += QLatin1Char('\n') + QString::fromStdString(failed.details);
    return text;
}

// States other than the four tested here have no text and give none, so a new state that should be
// shown needs its own branch.
std::optional<QString> importStateText(const ImportState& state) {
    if (std::holds_alternative<ImportReading>(state)) {
        return QCoreApplication::translate("ImportState", "Reading the spread…");
    }
    if (const auto* p = std::get_if<ImportProgress>(&state)) {
        return withCount(QT_TRANSLATE_NOOP("ImportState", "Dealing the deck…"), p->done, p->total);
    }
    if (const auto* a = std::get_if<AvatarBackfillProgress>(&state)) {
        return withCount(QT_TRANSLATE_NOOP("ImportState", "Fetching faces…"), a->fetched, a->total);
    }
    if (std::holds_alternative<ImportApplying>(state)) {
        return QCoreApplication::translate("ImportState", "Shuffling into the deck…");
    }
    return std::nullopt;
}

// With a total of 60 the values 0, 25, 50 and 60 pass. The first test lets the last report through
// when the total is no multiple of 25, so the display does not stop short of the end.
bool passesImportProgress(int done, int total) { return done == total || done % 25 == 0; }

// Wraps a plain report function into an awaitable callback. Calls that do not pass finish without
// suspending, so an importer can await it for every record at little cost.
ImportProgressCallback throttleImportProgress(std::function<void(int, int)> report) {
    return [report = std::move(report)](int done, int total) -> QCoro::Task<void> {
        if (!passesImportProgress(done, total)) co_return;
        // A coroutine lambda reaches its captures through the closure, not through its own frame.
        // The report runs before the one suspension below; using a capture after it would require
        // the callback to outlive the task.
        report(done, total);
        // A sleep of zero gives control back to the Qt event loop, so the window can repaint and
        // take input before the import goes on.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    };
}

// With nothing to fetch the state stays as it was, so no line about fetching appears.
void ImportNotifier::reportAvatarBackfillProgress(int fetched, int total) {
    if (total == 0) return;
    setState(AvatarBackfillProgress{fetched, total});
}

// The callback holds a bare pointer to this notifier and must not be called after the notifier is
// gone.
ImportProgressCallback ImportNotifier::progressCallback() {
    return throttleImportProgress(
        [this](int done, int total) { reportImportProgress(done, total); });
}

const state::NotifierProvider<ImportNotifier> importNotifierProvider{"importNotifierProvider"};

namespace {

// The writer and the parser share this table. The keys are stored, and parseLastFileImport refuses
// an outcome it does not find here, so renaming one makes entries kept under it unreadable.
constexpr struct {
    LastFileImport::Outcome outcome;
    std::string_view key;
} kOutcomeKeys[] = {
    {LastFileImport::Outcome::NewSystem, "newSystem"},
    {LastFileImport::Outcome::Merged, "merged"},
    {LastFileImport::Outcome::Failed, "failed"},
};

// The text under `key`, or empty when it is absent or not a text.
std::string textOr(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Empty values and a position of 0 are not written, and the parser reads their absence as the same
// empty value. A skip in "members" at position 2 without an id gives section, position and the
// reason "missingId", and nothing more. The "skipped" list is written even when empty.
Json lastFileImportJson(const LastFileImport& last) {
    Json out = Json::object();
    out["file"] = last.fileName;
    for (const auto& named : kOutcomeKeys) {
        if (named.outcome == last.outcome) out["outcome"] = std::string(named.key);
    }
    if (!last.failure.empty()) out["failure"] = last.failure;
    Json skipped = Json::array();
    for (const ImportSkip& skip : last.skipped) {
        Json entry = Json::object();
        entry["section"] = skip.section;
        if (skip.position > 0) entry["position"] = skip.position;
        if (!skip.recordId.empty()) entry["id"] = skip.recordId;
        entry["reason"] = std::string(skipReasonKey(skip.reason));
        if (!skip.detail.empty()) entry["detail"] = skip.detail;
        if (!skip.part.empty()) entry["part"] = skip.part;
        skipped.push_back(std::move(entry));
    }
    out["skipped"] = std::move(skipped);
    return out;
}

// Strict about the whole, lenient about the parts: without a text for "file" and a known "outcome"
// there is no result, while a skip that cannot be read is dropped and the rest kept.
std::optional<LastFileImport> parseLastFileImport(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto file = json.find("file");
    const auto outcome = json.find("outcome");
    if (file == json.end() || !file->is_string() || outcome == json.end() ||
        !outcome->is_string()) {
        return std::nullopt;
    }
    LastFileImport last;
    last.fileName = file->get<std::string>();
    bool known = false;
    for (const auto& named : kOutcomeKeys) {
        // get_ref throws on a value that is not a string; the is_string check above rules that
        // out.
        if (named.key == outcome->get_ref<const std::string&>()) {
            last.outcome = named.outcome;
            known = true;
        }
    }
    // Without this an unknown key would pass as the outcome that LastFileImport starts with.
    if (!known) return std::nullopt;
    last.failure = textOr(json, "failure");
    const auto skipped = json.find("skipped");
    // A missing or misshapen list still leaves the file name, outcome and failure to show.
    if (skipped == json.end() || !skipped->is_array()) return last;
    for (const Json& entry : *skipped) {
        if (!entry.is_object()) continue;
        const std::optional<SkipReason> reason = skipReasonFromKey(textOr(entry, "reason"));
        // A reason key this build does not know costs that one entry, not the whole record.
        if (!reason) continue;
        ImportSkip skip;
        skip.section = textOr(entry, "section");
        const auto position = entry.find("position");
        // Only a non-negative whole number is taken; -1, 2.5 or "3" leaves the position at 0,
        // which describeSkip leaves out of its line.
        if (position != entry.end() && position->is_number_unsigned()) {
            skip.position = position->get<size_t>();
        }
        skip.recordId = textOr(entry, "id");
        skip.reason = *reason;
        skip.detail = textOr(entry, "detail");
        skip.part = textOr(entry, "part");
        last.skipped.push_back(std::move(skip));
    }
    return last;
}

const state::NotifierProvider<PreferenceNotifier<std::optional<LastFileImport>>>
    lastFileImportProvider = tambrel::detail::preferenceProvider<std::optional<LastFileImport>>(
        "lastFileImportProvider", [] {
            // The reader returns two nested optionals: the outer one is none when the stored JSON
            // is refused, the inner one is the preference's value, for which none means that no
            // import is kept.
            auto definition = prefs::jsonDef<std::optional<LastFileImport>>(
                "last_file_import", std::nullopt,
                [](const Json& json) -> std::optional<std::optional<LastFileImport>> {
                    std::optional<LastFileImport> last = parseLastFileImport(json);
                    if (!last) return std::nullopt;
                    return last;
                },
                [](const std::optional<LastFileImport>& last) {
                    // No kept import becomes a null JSON value. parseLastFileImport refuses
                    // anything but an object, so null cannot come back as a blank record.
                    return last ? lastFileImportJson(*last) : Json();
                });
            definition.scope = PreferenceScope::ScopedOrLocal;
            return definition;
        });

QCoro::Task<void> keepLastFileImport(state::Container& container, LastFileImport last) {
    // The name is copied first because last is moved away on the next line and the log message
    // still needs it.
    const std::string file = last.fileName;
    auto keeping = container.notifier(lastFileImportProvider).set(std::move(last));
    // A failed write is logged and goes no further, so the caller's import is not reported as
    // failed because of it.
    if (!co_await std::move(keeping)) {
        logError("import", "could not keep how the import of " + file + " went");
    }
}

// "export.json" passes; "data/export.json" does not, nor does "EXPORT.JSON", as the comparison
// minds case.
bool isRootJsonEntry(std::string_view name) {
    return name.ends_with(".json") && name.find('/') == std::string_view::npos;
}

// Archives can list folders as entries of their own; isFile keeps "avatars/" itself from being
// taken for a picture.
bool isAvatarArchiveEntry(std::string_view name, bool isFile) {
    return isFile && name.starts_with("avatars/");
}

// Does not return: a caller that found no entry passing isRootJsonEntry ends here with a
// FormatError.
void rootJsonMissing() { throw FormatError("ZIP contains no JSON file at the root"); }

// Expects one piece of a path that was already split. An empty piece comes from names such as
// "a//b" or "/a", ".." would climb out of the target folder, and a separator inside means that the
// piece is really several.
bool isUnsafeArchivePathSegment(std::string_view segment) {
    return segment.empty() || segment == "." || segment == ".." ||
           segment.find('/') != std::string_view::npos ||
           segment.find('\\') != std::string_view::npos;
}

}  // namespace tambrel::importing
