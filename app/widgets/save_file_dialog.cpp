/*
 * Shows a save dialog without blocking and turns its outcome into a coroutine result.
 * chooseSaveFile opens the dialog and suspends on DialogDone; the fileSelected handler fills a
 * slot that is read after resumption.
 */
#include "widgets/save_file_dialog.h"

#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QFileDialog>
#include <algorithm>
#include <memory>

#include "widgets/dialog_done.h"

namespace tambrel::widgets {

QString documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The empty path has to be ruled out first: QDir of an empty string is the current directory,
    // which exists.
    if (!documents.isEmpty() && QDir(documents).exists()) return documents;
    return QDir::homePath();
}

void startFileDialogIn(QFileDialog& dialog, const QString& directory) {
    dialog.setDirectory(directory.isEmpty() ? documentsFolder() : directory);
    dialog.setMinimumWidth(std::max(dialog.minimumWidth(), 680));
}

QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget* context, QString title,
                                                   QString suggestedName, QString objectName,
                                                   QString directory) {
    // Shared with the handler and kept outside the dialog, which deletes itself on close. It stays
    // empty unless a file is selected, so cancelling yields none.
    auto chosen = std::make_shared<std::optional<QString>>();
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr, title);
    if (!objectName.isEmpty()) dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    startFileDialogIn(*dialog, directory);
    dialog->selectFile(suggestedName);
    QObject::connect(dialog.data(), &QFileDialog::fileSelected, dialog.data(),
                     [chosen](const QString& path) { *chosen = path; });
    dialog->open();
    DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    co_return *chosen;
}

}  // namespace tambrel::widgets
