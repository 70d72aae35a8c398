#include "import/import_state.h"

#include <qcoro/qcorotimer.h>

#include <QtCore/QCoreApplication>
#include <chrono>
#include <utility>

#include "core/errors.h"

namespace tambrel::importing {
namespace {

QString withCount(const char* text, int done, int total) {
    QString out = QCoreApplication::translate("ImportState", text);
    if (total != 0) out += QStringLiteral(" %1 / %2").arg(done).arg(total);
    return out;
}

}  // namespace

bool isImportRunning(const ImportState& state) {
    return std::holds_alternative<ImportReading>(state) ||
           std::holds_alternative<ImportProgress>(state) ||
           std::holds_alternative<AvatarBackfillProgress>(state) ||
           std::holds_alternative<ImportApplying>(state);
}

QString failureText(const FileImportFailed& failed) {
    QString text = QString::fromStdString(failed.message);
    if (!failed.details.empty()) text += QLatin1Char('\n') + QString::fromStdString(failed.details);
    return text;
}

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

bool passesImportProgress(int done, int total) { return done == total || done % 25 == 0; }

ImportProgressCallback throttleImportProgress(std::function<void(int, int)> report) {
    return [report = std::move(report)](int done, int total) -> QCoro::Task<void> {
        if (!passesImportProgress(done, total)) co_return;
        report(done, total);
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    };
}

void ImportNotifier::reportAvatarBackfillProgress(int fetched, int total) {
    if (total == 0) return;
    setState(AvatarBackfillProgress{fetched, total});
}

ImportProgressCallback ImportNotifier::progressCallback() {
    return throttleImportProgress(
        [this](int done, int total) { reportImportProgress(done, total); });
}

const state::NotifierProvider<ImportNotifier> importNotifierProvider{"importNotifierProvider"};

const state::NotifierProvider<state::SimpleValueNotifier<std::optional<LastFileImport>>>
    lastFileImportProvider = state::simpleValueProvider<std::optional<LastFileImport>>(
        "lastFileImportProvider", std::nullopt);

bool isRootJsonEntry(std::string_view name) {
    return name.ends_with(".json") && name.find('/') == std::string_view::npos;
}

bool isAvatarArchiveEntry(std::string_view name, bool isFile) {
    return isFile && name.starts_with("avatars/");
}

void rootJsonMissing() { throw FormatError("ZIP contains no JSON file at the root"); }

bool isUnsafeArchivePathSegment(std::string_view segment) {
    return segment.empty() || segment == "." || segment == ".." ||
           segment.find('/') != std::string_view::npos ||
           segment.find('\\') != std::string_view::npos;
}

}  // namespace tambrel::importing
