#include "widgets/ask_text.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLineEdit>
#include <memory>

#include "widgets/dialog_done.h"

namespace tambrel::widgets {

QCoro::Task<std::optional<QString>> askText(TextPromptDialog::Options options, QWidget* parent) {
    QPointer<TextPromptDialog> dialog = new TextPromptDialog(std::move(options), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Kept apart from the dialog: it is gone by the time the wait below ends.
    auto answer = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                     [dialog, answer](int) { *answer = dialog->answer(); });
    dialog->open();
    dialog->field()->setFocus();
    DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    co_return *answer;
}

}  // namespace tambrel::widgets
