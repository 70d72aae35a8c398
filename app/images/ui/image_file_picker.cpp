/*
 * Asks for one picture file through a Qt file dialog without blocking the event loop, and offers
 * that as a provider so it can be overridden.
 */
#include "images/ui/image_file_picker.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QFileDialog>
#include <memory>

#include "widgets/dialog_done.h"
#include "widgets/save_file_dialog.h"

namespace tambrel::images::ui {

ImageFilePicker defaultImageFilePicker() {
    return [](QWidget* context) -> QCoro::Task<std::optional<QString>> {
        // Shared by the coroutine and the dialog's slot, so the path can still be read after the
        // dialog has deleted itself. It stays empty when no file is selected.
        auto chosen = std::make_shared<std::optional<QString>>();
        QPointer<QFileDialog> dialog = new QFileDialog(
            context, QCoreApplication::translate("MemberEditScreen", "Choose an image"), QString(),
            QCoreApplication::translate("MemberEditScreen", "Images") +
                QStringLiteral(" (*.png *.jpg *.jpeg *.gif *.webp *.avif *.heic)"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        widgets::startFileDialogIn(*dialog);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dialog.data(), &QFileDialog::fileSelected, dialog.data(),
                         [chosen](const QString& file) { *chosen = file; });
        // open() returns at once; the coroutine then waits for the dialog to finish.
        dialog->open();
        widgets::DialogDone done{QPointer<QDialog>(dialog.data())};
        co_await done;
        co_return *chosen;
    };
}

const state::Provider<ImageFilePicker> imageFilePickerProvider{
    "imageFilePickerProvider", [](state::Ref&) { return defaultImageFilePicker(); }};

}  // namespace tambrel::images::ui
