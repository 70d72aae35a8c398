/*
 * Asks a yes or no question in a dialog and suspends the coroutine until that dialog is done. The
 * answer starts as false and only the delete button turns it to true, so every other way out
 * counts as a no.
 */
#include "widgets/delete_question_dialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "widgets/dialog_done.h"
#include "widgets/look.h"

namespace tambrel::widgets {

QCoro::Task<bool> askBeforeDelete(QWidget* over, DeleteQuestion question) {
    QPointer<QDialog> dialog = new QDialog(over);
    dialog->setObjectName(question.objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    setSurfaceRole(dialog, SurfaceRole::Raised);
    applyThemeData(*dialog, currentThemeData());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    auto* title = new QLabel(question.title, dialog);
    setTextStyle(title, shell::TextRole::HeadlineSmall);
    column->addWidget(title);
    auto* body = new QLabel(question.text, dialog);
    body->setWordWrap(true);
    setTextRole(body, TextColorRole::Secondary);
    column->addWidget(body);
    column->addSpacing(16);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(question.cancelText, dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    setButtonRole(cancel, ButtonRole::Text);
    auto* remove = new QPushButton(question.deleteText, dialog);
    remove->setObjectName(QStringLiteral("deleteButton"));
    setButtonRole(remove, ButtonRole::Danger);
    actions->addWidget(cancel);
    actions->addWidget(remove);
    column->addLayout(actions);
    // Shared between the button's handler and the coroutine, because the dialog may already be
    // deleted when the coroutine resumes; after the wait nothing here touches the dialog.
    auto answer = std::make_shared<bool>(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(remove, &QPushButton::clicked, dialog.data(), [answer, d = dialog.data()] {
        *answer = true;
        d->accept();
    });
    dialog->open();
    DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    co_return *answer;
}

}  // namespace tambrel::widgets
