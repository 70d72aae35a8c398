/*
 * Asks the user for consent, builds a sealed capture of the log and saves it where the user
 * chooses. confirmDebugExport leads: it awaits the question dialog, reads the key and the clock
 * from the container, has buildDebugCapture gather and seal the bytes, then awaits the path
 * chooser and the file write. The chooser and the key come from providers, so they can be replaced
 * without touching this flow. The page may vanish during any wait, so it is held through a
 * QPointer.
 */
#include "devmode/ui/debug_export.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "devmode/perf_hud.h"
#include "devmode/wizmode_diagnostics.h"
#include "shell/build_info.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "widgets/dialog_done.h"
#include "widgets/look.h"
#include "widgets/save_file_dialog.h"
#include "widgets/snack_bar.h"

namespace tambrel::devmode::ui {

namespace {

// These are free functions without a QObject's tr(), so the translation context is given by hand.
// It has to match the context in the translation files, or the source text is shown.
QString tr(const char* text) {
    return QCoreApplication::translate("tambrel::devmode::ui::DebugExport", text);
}

// The default behind captureSavePathChooserProvider. It hands on the task of the shared save
// dialog, which is given the user's documents folder.
QCoro::Task<std::optional<QString>> chooseWithDialog(QWidget* context, QString title,
                                                     QString suggestedName) {
    return widgets::chooseSaveFile(
        context, std::move(title), std::move(suggestedName),
        QStringLiteral("debugCaptureSaveDialog"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

// The confirmation: true for "Share".
QCoro::Task<bool> askToExport(QWidget* page, QString text) {
    // Without a page the dialog has no parent and opens as a window of its own. The QPointer turns
    // null once the dialog is deleted.
    QPointer<QDialog> dialog = new QDialog(page ? page->window() : nullptr);
    dialog->setObjectName(QStringLiteral("debugExportDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Export debug log"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = new QLabel(tr("Export debug log"), dialog);
    title->setObjectName(QStringLiteral("debugExportTitle"));
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    auto* body = new QLabel(text, dialog);
    body->setObjectName(QStringLiteral("debugExportText"));
    body->setWordWrap(true);
    // A fixed width lets the wrapped text ask for the height it needs.
    dialog->setFixedWidth(460);
    column->addWidget(body);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("debugExportCancel"));
    widgets::setButtonRole(cancel, widgets::ButtonRole::Text);
    auto* share = new QPushButton(tr("Share"), dialog);
    share->setObjectName(QStringLiteral("debugExportShare"));
    widgets::setButtonRole(share, widgets::ButtonRole::Filled);
    // Enter therefore means Share, while Escape rejects the dialog as Cancel does.
    share->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(share);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(share, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    // Shared between the signal handler and this coroutine, because the dialog deletes itself on
    // close and can't be asked for its result afterwards. It starts false, so any ending other
    // than accept counts as a refusal.
    auto accepted = std::make_shared<bool>(false);
    QObject::connect(dialog.data(), &QDialog::accepted, dialog.data(),
                     [accepted] { *accepted = true; });
    // open() returns at once, unlike exec(), and the coroutine suspends on DialogDone without a
    // nested event loop.
    dialog->open();
    widgets::DialogDone done{dialog};
    co_await done;
    co_return *accepted;
}

// Drops the message when the page has been destroyed in the meantime.
void showWizmodeSnack(const QPointer<QWidget>& page, const QString& text) {
    if (page) widgets::showAppSnackBar(page, text);
}

}  // namespace

const state::Provider<CaptureSavePathChooser> captureSavePathChooserProvider{
    "captureSavePathChooserProvider",
    [](state::Ref&) { return CaptureSavePathChooser(&chooseWithDialog); },
    {.dependencies = state::dependsOn()}};

// None when the build carries no key; confirmDebugExport turns that into a visible failure.
const state::Provider<std::optional<CaptureKey>> capturePublicKeyProvider{
    "capturePublicKeyProvider", [](state::Ref&) { return buildCapturePublicKey(); },
    {.dependencies = state::dependsOn()}};

// The size is given in units of 1024 bytes with one decimal, so 1536 bytes read as "1.5". Each
// arg() fills the lowest placeholder left: first the line count, then the size. A translation may
// reorder %1 and %2 but must keep both.
QString debugExportQuestion(size_t lines, int64_t usedBytes) {
    const QString kb = QString::number(static_cast<double>(usedBytes) / 1024.0, 'f', 1);
    return tr("Bundles the last %1 entries (~%2 KB), the performance report and the shape of "
              "your data (counts only, no names) into an .tlog file. Tokens, emails and URL "
              "query strings are redacted. Send it only to a developer; they decode it with "
              "tlog_view.")
        .arg(lines)
        .arg(kb);
}

std::vector<uint8_t> buildDebugCapture(state::Container& container, const CaptureKey& key,
                                       int64_t nowMs) {
    const std::shared_ptr<PerfHud> hud = container.read(perfHudModelProvider);
    systems::StoreRef store;
    // Reading the active store can throw, and a capture must still be possible then. The shape is
    // in that case built from the route and a null store.
    try {
        store = container.read(systems::activeStoreProvider);
    } catch (...) {
        store = nullptr;  // no system open
    }
    const Json shape = wizmodeDiagnostics(hud->route(), store);
    const std::vector<CapturedLogLine> lines =
        captureLines(LogCapture::instance().lines(), shape, hud->report(), nowMs);
    const shell::BuildInfo& build = shell::buildInfo();
    // An empty version becomes "?", so the header's version is not blank. The commit is passed on
    // as it is.
    DebugCaptureHeader header{build.version.empty() ? std::string("?") : build.version,
                              build.commit, nowMs};
    return sealDebugCapture(key, debugCapturePayload(header, lines, {}));
}

// `container` is kept by reference across the waits, so the caller must keep it alive until the
// task ends.
QCoro::Task<void> confirmDebugExport(QWidget* page, state::Container& container) {
    QPointer<QWidget> guard(page);
    const LogCapture& capture = LogCapture::instance();
    QCoro::Task<bool> asking =
        askToExport(page, debugExportQuestion(capture.lines().size(), capture.usedBytes()));
    // Both a refusal and a page that went away while the dialog was open end here without a
    // message.
    if (!co_await std::move(asking) || !guard) co_return;
    try {
        const std::optional<CaptureKey> key = container.read(capturePublicKeyProvider);
        if (!key) {
            // Thrown rather than shown directly, so that a missing key is logged and reported by
            // the handlers below like other failures.
            throw StateError(tr("this build has no developer key for debug captures"));
        }
        // Read once, so the capture and the suggested file name carry the same time.
        const int64_t now = container.read(systems::clockProvider)->nowMs();
        std::vector<uint8_t> bytes = buildDebugCapture(container, *key, now);
        const QString name =
            QString::fromStdString(debugCaptureFileName(shell::buildInfo().commit, now));
        CaptureSavePathChooser choose = container.read(captureSavePathChooserProvider);
        QCoro::Task<std::optional<QString>> choosing =
            choose(guard, tr("Save debug log"), name);
        const std::optional<QString> path = co_await std::move(choosing);
        // Cancelling is not a failure, so nothing is logged or shown.
        if (!path || path->isEmpty()) co_return;  // the user changed their mind
        // The string is built from a range and not from a C string, so zero bytes in the sealed
        // data are kept.
        QCoro::Task<void> writing =
            writeBytesAtomically(*path, std::string(bytes.begin(), bytes.end()));
        co_await std::move(writing);
        // Reached only when the write did not throw, so the log and the snack bar name a file that
        // was written.
        log("TlogExporter", "debug capture saved (" + std::to_string(bytes.size()) + " bytes)");
        showWizmodeSnack(guard, tr("Debug log saved as %1 — send it privately to a developer; "
                                   "they open it with tlog_view.")
                                    .arg(QDir::toNativeSeparators(*path)));
    } catch (const Error& error) {
        // Handled ahead of std::exception so that the user sees reason(), while the log gets
        // what().
        log("TlogExporter", std::string("export failed: ") + error.what());
        showWizmodeSnack(guard, tr("Export failed: %1").arg(error.reason()));
    } catch (const std::exception& error) {
        log("TlogExporter", std::string("export failed: ") + error.what());
        showWizmodeSnack(guard, tr("Export failed: %1").arg(QString::fromUtf8(error.what())));
    }
}

}  // namespace tambrel::devmode::ui
