/*
 * Asks whether a new member should be created in PluralKit as well, and hands the answer to a
 * coroutine. A button stores its answer and closes the dialog, the finished signal copies that
 * answer out, and the waiting coroutine then returns it. Nothing is created or saved here.
 */
#include "pluralkit/ui/create_in_pk_dialog.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "widgets/dialog_done.h"
#include "widgets/look.h"

namespace tambrel::pluralkit::ui {

CreateInPkDialog::CreateInPkDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("createInPkDialog"));
    setWindowTitle(tr("Create in PluralKit too?"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(tr("Create in PluralKit too?"), this);
    widgets::setTextStyle(title, shell::TextRole::TitleMedium);
    column->addWidget(title);
    auto* text = new QLabel(tr("This member does not have a linked PK ID yet. Do you want to "
                               "create them in PluralKit now and save that link locally?"),
                            this);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_localOnly = new QPushButton(tr("Local only"), this);
    m_create = new QPushButton(tr("Create + link"), this);
    widgets::setButtonRole(m_cancel, widgets::ButtonRole::Text);
    widgets::setButtonRole(m_create, widgets::ButtonRole::Filled);
    for (QPushButton* b : {m_cancel, m_localOnly, m_create}) buttons->addWidget(b);
    column->addLayout(buttons);
    // Leaves m_answer unset, which is how Cancel differs from "Local only" with its false.
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_localOnly, &QPushButton::clicked, this, [this] {
        // Set before accept(), because accept() emits finished and the handler there reads the
        // answer at once.
        m_answer = false;
        accept();
    });
    connect(m_create, &QPushButton::clicked, this, [this] {
        m_answer = true;
        accept();
    });
}

QCoro::Task<std::optional<bool>> confirmCreateInPluralKit(QWidget* context) {
    // Shared between the signal handler and this coroutine, so the answer outlasts the dialog,
    // which deletes itself on closing. It stays none if finished never fires.
    auto answer = std::make_shared<std::optional<bool>>();
    QPointer<CreateInPkDialog> dialog = new CreateInPkDialog(context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is also the context object, so the connection ends with it and raw is not used
    // after its deletion.
    QObject::connect(dialog.data(), &QDialog::finished, dialog.data(),
                     [answer, raw = dialog.data()](int) { *answer = raw->answer(); });
    dialog->open();
    widgets::DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    // Read from the shared copy and not from the dialog, which may be gone by now.
    co_return *answer;
}

}  // namespace tambrel::pluralkit::ui
