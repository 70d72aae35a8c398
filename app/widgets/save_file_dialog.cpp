#include "widgets/save_file_dialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QFileDialog>
#include <memory>

#include "widgets/dialog_done.h"

namespace tambrel::widgets {

QCoro::Task<std::optional<QString>> chooseSaveFile(QWidget* context, QString title,
                                                   QString suggestedName, QString objectName,
                                                   QString directory) {
    auto chosen = std::make_shared<std::optional<QString>>();
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr, title);
    if (!objectName.isEmpty()) dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    if (!directory.isEmpty()) dialog->setDirectory(directory);
    dialog->selectFile(suggestedName);
    QObject::connect(dialog.data(), &QFileDialog::fileSelected, dialog.data(),
                     [chosen](const QString& path) { *chosen = path; });
    dialog->open();
    DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    co_return *chosen;
}

}  // namespace tambrel::widgets
