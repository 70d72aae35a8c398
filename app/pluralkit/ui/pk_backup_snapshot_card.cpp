/*
 * Shows the card that tells when the last PluralKit snapshot was taken, takes a new one on request
 * and saves a stored one to a file the user picks. The providers for the viewed system's PluralKit
 * id and snapshot details drive what is shown: each change runs rebuild, which rewrites the line
 * and the save menu. A refresh runs as a detached coroutine and invalidates the details when it
 * ends, which brings the new state back through the same path. Saving runs straight through on the
 * calling thread and reports its outcome in a snack bar.
 */
#include "pluralkit/ui/pk_backup_snapshot_card.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>
#include <exception>

#include "core/declined_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/preferences/preference_notifier.h"
#include "core/text.h"
#include "core/ui/provider_binding.h"
#include "history/edit_gate.h"
#include "shell/friendly_error.h"
#include "systems/clock_provider.h"
#include "widgets/icon_action_button.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/save_file_dialog.h"
#include "widgets/settings_header.h"
#include "widgets/small_spinner.h"
#include "widgets/snack_bar.h"

namespace tambrel::pluralkit::ui {

namespace {

// The usual path chooser, opening in the documents folder with the suggested name filled in.
// Cancelling gives an empty path, which becomes nullopt so callers can tell it from a choice.
std::optional<QString> chooseWithDialog(QWidget* context, const QString& title,
                                        const QString& suggestedName) {
    const QString path = QFileDialog::getSaveFileName(
        context, title, QDir(widgets::documentsFolder()).filePath(suggestedName));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// QSaveFile writes to a temporary file and puts it in place only on commit. If opening, writing or
// committing fails, a file already at that path keeps its old contents. A short write counts as a
// failure too.
void writeChosenFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw FileSystemError(file.errorString(), path);
    }
}

}  // namespace

// The chooser is held in m_choosePath instead of being called directly, so saveCopy does not
// depend on a particular dialog.
PkBackupSnapshotCard::PkBackupSnapshotCard(state::Container& container, QWidget* parent)
    : QWidget(parent), m_container(container), m_choosePath(chooseWithDialog) {
    setObjectName(QStringLiteral("pkBackupSnapshotCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Made without a parent, as the page makes its own headings: its margins then hold.
    column->addWidget(new widgets::SettingsHeader(tr("PLURALKIT BACKUP")));

    auto* inset = new QWidget(this);
    auto* insetLayout = new QVBoxLayout(inset);
    insetLayout->setContentsMargins(16, 0, 16, 0);
    auto* card = new QFrame(inset);
    widgets::setSurfaceRole(card, widgets::SurfaceRole::Card);
    insetLayout->addWidget(card);
    column->addWidget(inset);

    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 12, 10, 12);
    row->setSpacing(12);
    auto* shield = new QLabel(card);
    shield->setObjectName(QStringLiteral("pkBackupShield"));
    // Drawn for the screen's pixel ratio so that it stays sharp. The colour is read once, when the
    // card is built.
    shield->setPixmap(widgets::iconPixmap(
        widgets::IconKind::Shield, widgets::toQColor(widgets::currentThemeLook().textSecondary), 22,
        devicePixelRatioF()));
    row->addWidget(shield, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = new QLabel(tr("PluralKit backup snapshot"), card);
    title->setWordWrap(true);
    widgets::setTextRole(title, widgets::TextColorRole::Primary);
    widgets::setTextStyle(title, shell::TextRole::TitleSmall);
    texts->addWidget(title);
    m_line = new QLabel(card);
    m_line->setObjectName(QStringLiteral("pkBackupLine"));
    m_line->setWordWrap(true);
    widgets::setTextRole(m_line, widgets::TextColorRole::Secondary);
    widgets::setTextStyle(m_line, shell::TextRole::BodySmall);
    texts->addWidget(m_line);
    // The stretch gives the texts all the spare width, so the icons stay at the right edge and
    // long lines wrap.
    row->addLayout(texts, 1);

    m_refresh = new widgets::IconActionButton(
        tr("Update snapshot from PluralKit"), widgets::IconKind::Restart,
        [this] { startRefresh(); }, std::nullopt, card);
    m_refresh->setObjectName(QStringLiteral("pkBackupRefresh"));
    row->addWidget(m_refresh, 0, Qt::AlignVCenter);
    // Sits next to the refresh button and starts hidden; setBusy shows one or the other, so the
    // two share one place in the row.
    m_spinner = new widgets::SmallSpinner(18, card);
    m_spinner->setObjectName(QStringLiteral("pkBackupBusy"));
    m_spinner->hide();
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("pkBackupSaveMenu"));
    // The handler reads m_save at the time of the click, when it is already assigned. The point
    // (0, height) is the button's lower left corner, so the menu opens just beneath it.
    m_save = new widgets::IconActionButton(
        tr("Save snapshot file"), widgets::IconKind::Save,
        [this] { m_menu->popup(m_save->mapToGlobal(QPoint(0, m_save->height()))); }, std::nullopt,
        card);
    m_save->setObjectName(QStringLiteral("pkBackupSave"));
    row->addWidget(m_save, 0, Qt::AlignVCenter);

    auto* binding = new tambrel::ui::ProviderBinding(this, container);
    // Comes last because rebuild uses m_line, m_save and m_menu, which must exist before it can
    // run.
    binding->rebuildOn([this] { rebuild(); }, viewPkSystemIdProvider, viewPkSnapshotMetaProvider);
}

QString PkBackupSnapshotCard::timeText(int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Brings the whole card in line with the providers. With no PluralKit id the card is hidden and
// the rest is left as it was, to be redone when an id appears.
void PkBackupSnapshotCard::rebuild() {
    const std::optional<std::string> pkId = m_container.read(viewPkSystemIdProvider);
    setVisible(pkId.has_value());
    if (!pkId) return;
    const std::optional<PkSnapshotMeta> meta = m_container.read(viewPkSnapshotMetaProvider);
    // Details may exist without a time for the latest snapshot; that counts as having none, so
    // latestAt may be read further down only when this is true.
    const bool hasLatest = meta && meta->latestAt;
    if (!hasLatest) {
        m_line->setText(
            tr("Written automatically on your next full sync, or tap refresh to take one now."));
    } else {
        // Reads, for example, "Saved 2026-03-07 09:05 · 1200 switches · 8 members".
        m_line->setText(tr("Saved %1 · %2 switches · %3 members")
                            .arg(timeText(*meta->latestAt))
                            .arg(meta->switches)
                            .arg(meta->members));
    }
    m_save->setVisible(hasLatest);
    // The menu owns its actions, so clearing it deletes the old ones along with their connections,
    // and repeated rebuilds do not pile up entries.
    m_menu->clear();
    if (hasLatest) {
        QAction* latest = m_menu->addAction(tr("Latest — %1").arg(timeText(*meta->latestAt)));
        latest->setObjectName(QStringLiteral("pkBackupSaveLatest"));
        connect(latest, &QAction::triggered, this, [this] { saveCopy(PkSnapshotKind::Latest); });
        // The first snapshot is offered only beside a latest one, and only if its own time is
        // known.
        if (meta->firstAt) {
            QAction* first =
                m_menu->addAction(tr("Original (first sync) — %1").arg(timeText(*meta->firstAt)));
            first->setObjectName(QStringLiteral("pkBackupSaveFirst"));
            connect(first, &QAction::triggered, this, [this] { saveCopy(PkSnapshotKind::First); });
        }
    }
}

void PkBackupSnapshotCard::setBusy(bool busy) {
    m_busy = busy;
    m_refresh->setVisible(!busy);
    m_spinner->setVisible(busy);
}

// The guard keeps a second refresh from starting while one runs, even if this is called by
// something other than the hidden button.
void PkBackupSnapshotCard::startRefresh() {
    if (m_busy) return;
    setBusy(true);
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine, while captures would vanish with the temporary lambda at the first
    // suspension. The container is passed separately because the card may be gone when the work
    // resumes.
    [](QPointer<PkBackupSnapshotCard> self, state::Container* container) -> QCoro::Task<void> {
        // Stays NotTaken when anything throws, so a failure falls through to the last two branches
        // below.
        PkSnapshotRefresh refreshed = PkSnapshotRefresh::NotTaken;
        std::optional<QString> declined;
        try {
            // The refresh runs as a write of the graph, so it can be refused before any of it
            // starts. The scope handed in is moved on to the refresh.
            auto running = history::writeGraphOrDecline<PkSnapshotRefresh>(
                *container,
                [container](systems::SyncNotifier&,
                            systems::SyncScope scope) -> QCoro::Task<PkSnapshotRefresh> {
                    auto refreshing = refreshPkExportSnapshot(*container, std::move(scope));
                    const PkSnapshotRefresh done = co_await std::move(refreshing);
                    co_return done;
                });
            refreshed = co_await std::move(running);
        } catch (const DeclinedError& error) {
            // Not a token matter: the shown system takes no writes here.
            declined = toQString(shell::friendlyErrorSentence(&error, "update the snapshot"));
        } catch (...) {
            log("PkBackupSnapshotCard",
                "refresh failed: " + errorMessage(std::current_exception()));
        }
        // The card may have been deleted during the await. From here on the code needs it, so the
        // coroutine ends.
        if (!self) co_return;
        // Done whatever the outcome, so the details are read again and the card shows what is
        // really recorded.
        container->invalidate(viewPkSnapshotMetaProvider);
        if (refreshed == PkSnapshotRefresh::Refreshed) {
            widgets::showAppSnackBar(self, tr("Snapshot updated."));
        } else if (refreshed == PkSnapshotRefresh::RecordNotKept) {
            widgets::showFailureSnackBar(
                self, tr("The snapshot was taken, but Tambrel couldn't save its details, so after "
                         "a restart this card won't offer it. Free some space, then refresh "
                         "again."));
        } else if (declined) {
            // A refusal has its own sentence and must be tested before the last branch, which
            // would point the user to the token.
            widgets::showFailureSnackBar(self, *declined);
        } else {
            widgets::showFailureSnackBar(
                self, tr("Could not update the snapshot, check your PluralKit token."));
        }
        // Every outcome with a living card ends here, which brings the refresh button back and
        // lets startRefresh run again.
        self->setBusy(false);
    }(QPointer(this), &m_container);
}

// Copies one stored snapshot to a file of the user's choice. The text is read before the path is
// asked for, so a missing file is reported without making the user pick a place first.
void PkBackupSnapshotCard::saveCopy(PkSnapshotKind kind) {
    const std::optional<std::string> pkId = m_container.read(viewPkSystemIdProvider);
    if (!pkId) return;
    try {
        const QString support = m_container.read(pkSnapshotSupportDirectoryProvider);
        const std::optional<std::string> text = readPkSnapshotText(support, *pkId, kind);
        if (!text) {
            widgets::showAppSnackBar(this, tr("Snapshot file is missing, refresh to recreate it."));
            return;
        }
        const int64_t now = m_container.read(systems::clockProvider)->nowMs();
        // The clock's milliseconds end the name, so copies saved at different times get different
        // suggestions. For id "abcde" at 1700000000000 it starts with "pluralkit_snapshot_abcde_",
        // then the kind, and ends in "_1700000000000.json".
        const QString suggested =
            toQString("pluralkit_snapshot_" + *pkId + "_" + std::string(pkSnapshotKindName(kind)) +
                      "_" + std::to_string(now) + ".json");
        const std::optional<QString> path =
            m_choosePath(this, tr("Save PluralKit snapshot"), suggested);
        // A cancelled choice ends quietly, with no message and nothing written.
        if (!path) return;
        writeChosenFile(*path, QByteArray::fromStdString(*text));
        widgets::showAppSnackBar(this, tr("Snapshot saved."));
    } catch (...) {
        // Catches failures of reading as well as writing, including the FileSystemError from
        // writeChosenFile. The log gets the raw message and the user a friendlier sentence.
        const std::exception_ptr error = std::current_exception();
        log("PkBackupSnapshotCard", "save failed: " + errorMessage(error));
        widgets::showFailureSnackBar(
            this, toQString(shell::friendlyErrorSentence(error, "save that snapshot")));
    }
}

}  // namespace tambrel::pluralkit::ui
