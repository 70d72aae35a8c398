/*
 * Starts an import and, after it ends, decides whether its leftovers are listed.
 * importAmpersandBackupShown hands the import's task to showWhatImportLeft, which awaits it and
 * then reads the sync notifier's state to tell a failure from a result.
 */
#include "import/ui/ampersand_backup_entry.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <utility>

#include "core/state/state_container.h"
#include "import/ampersand_system_import.h"
#include "import/ui/import_skips_dialog.h"
#include "systems/sync_notifier.h"

namespace tambrel::importing::ui {

QCoro::Task<void> importAmpersandBackupShown(QWidget* context, state::Container& container,
                                             std::string bytes) {
    auto showing =
        showWhatImportLeft(context, container, importAmpersandBackup(container, std::move(bytes)));
    co_await std::move(showing);
}

QCoro::Task<void> showWhatImportLeft(QWidget* context, state::Container& container,
                                     QCoro::Task<ImportSkips> importing) {
    // The widget may be deleted while the import is awaited, so the guard is taken before the
    // suspension and `context` is not used after it.
    QPointer<QWidget> over(context);
    const ImportSkips skipped = co_await std::move(importing);
    if (!over) co_return;
    // A failure's sentence is the caller's to show, where the person started the import.
    if (container.read(systems::syncNotifierProvider).kind == systems::SyncJobKind::SyncFailed) {
        co_return;
    }
    showImportSkips(over, skipped);
}

}  // namespace tambrel::importing::ui
