/*
 * Asks before a system leaves the device, and carries out the removal. Two wordings share one
 * builder, which opens the dialog and returns without waiting; a coroutine helper turns the
 * dialog's end into yes or no. Asking and removing are separate steps: confirmDeleteSystem() just
 * answers, forgetSystem() acts without asking, and confirmAndForgetSystem() chains the two.
 */
#include "members/ui/system_removal_dialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/shared_result.h"
#include "core/state/state_container.h"
#include "members/system_profile_service.h"
#include "shell/router.h"
#include "widgets/look.h"
#include "widgets/navigation.h"

namespace tambrel::members::ui {

namespace {

// Free functions have no tr() of their own. Translations are looked up by this context string
// together with the source text, so changing it loses the existing ones.
const char* const kContext = "tambrel::members::ui::RemoveSystemDialog";

QString tr(const char* text) { return QCoreApplication::translate(kContext, text); }

}  // namespace

namespace {

// The question before a system leaves this device: its title, what goes, and the buttons
// (cancel, EXPORT FIRST — the way to keep the data before it goes — and the danger button), open
// and modal over `parent`. Accepted by the danger button.
QDialog* askAboutRemoval(QWidget* parent, const QString& question, const QString& said,
                         const QString& cancelText, const QString& confirmText) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("removeSystemDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(question);
    widgets::setSurfaceRole(dialog, widgets::SurfaceRole::Surface);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(question);
    title->setObjectName(QStringLiteral("removeSystemTitle"));
    title->setWordWrap(true);
    widgets::setTextStyle(title, shell::TextRole::TitleLarge);
    auto* text = new QLabel(said);
    text->setObjectName(QStringLiteral("removeSystemText"));
    text->setWordWrap(true);
    widgets::setTextRole(text, widgets::TextColorRole::Secondary);
    column->addWidget(title);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout();
    auto* cancel = new QPushButton(cancelText);
    cancel->setObjectName(QStringLiteral("removeSystemCancel"));
    widgets::setButtonRole(cancel, widgets::ButtonRole::Text);
    auto* exportFirst = new QPushButton(tr("EXPORT FIRST"));
    exportFirst->setObjectName(QStringLiteral("removeSystemExport"));
    widgets::setButtonRole(exportFirst, widgets::ButtonRole::Text);
    auto* remove = new QPushButton(confirmText);
    remove->setObjectName(QStringLiteral("removeSystemConfirm"));
    widgets::setButtonRole(remove, widgets::ButtonRole::Danger);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(exportFirst);
    buttons->addWidget(remove);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(remove, &QPushButton::clicked, dialog, &QDialog::accept);
    // The dialog is rejected before the page changes, so the answer is already no and no modal
    // dialog covers the export page. Handlers of the rejection run in between, which is why the
    // opener is checked afterwards; without it or a router nothing is opened.
    QPointer<QWidget> opener(parent);
    QObject::connect(exportFirst, &QPushButton::clicked, dialog, [dialog, opener] {
        dialog->reject();
        if (opener) {
            if (shell::Router* router = widgets::routerOf(opener))
                router->push(kExportFirstLocation);
        }
    });
    // Returns at once; the answer arrives later through the dialog's signals.
    dialog->open();
    return dialog;
}

}  // namespace

QDialog* askToRemoveSystem(QWidget* parent, const QString& name) {
    return askAboutRemoval(
        parent, tr("Remove %1?").arg(name),
        tr("This removes %1 from this device. Other systems stay here. Export a backup first if "
           "you need to keep it.\n\nThis cannot be undone.")
            .arg(name),
        tr("CANCEL"), tr("REMOVE SYSTEM"));
}

QDialog* askToDeleteSystem(QWidget* parent, const DeleteSystemWords& words) {
    // Both words go in with one arg() call, so a name that itself contains "%2" stays as typed;
    // chained calls would put the second word into it.
    const QString said =
        words.generated
            ? tr("Removes \"%1\" from this device. Procgen %2 regenerate from the seed code; "
                 "user-authored data is gone for good if not backed up.")
                  .arg(words.name, words.systemsWord)
            : tr("Removes \"%1\" from this device. Its data is gone for good if not backed up.")
                  .arg(words.name);
    return askAboutRemoval(parent, tr("Delete this %1?").arg(words.systemWord), said, tr("Cancel"),
                           tr("Delete"));
}

namespace {

// Settled by the dialog's end, and by its destruction in case it goes without finishing.
QCoro::Task<bool> accepted(QDialog* dialog) {
    // The handlers and the waiting coroutine share the result, so it stays valid whichever goes
    // first. The dialog is not touched after the wait, because it deletes itself on closing. After
    // an ordinary close `destroyed` follows `finished`, so resolve() is called twice.
    auto answer = std::make_shared<SharedResult<int>>();
    QObject::connect(dialog, &QDialog::finished, [answer](int result) { answer->resolve(result); });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->resolve(QDialog::Rejected); });
    co_return co_await *answer == QDialog::Accepted;
}

}  // namespace

QCoro::Task<bool> confirmDeleteSystem(QWidget* parent, DeleteSystemWords words) {
    co_return co_await accepted(askToDeleteSystem(parent, words));
}

// Puts no question, so the caller must already have the user's consent. A failure in the service
// comes out of the co_await and passes on to the caller.
QCoro::Task<void> forgetSystem(state::Container& container, willow::WillowAddress address) {
    auto& notifier = container.notifier(systems::syncNotifierProvider);
    const auto service = notifier.service(systemProfileServiceSlot);
    auto forgetting = service->forgetSystem(address);
    co_await std::move(forgetting);
}

// False means that the user declined; a failed removal throws instead. `context` is needed just
// for putting the question, while `container` is used again after the answer.
QCoro::Task<bool> confirmAndForgetSystem(QWidget* context, state::Container& container,
                                         willow::WillowAddress address, QString name) {
    if (!co_await accepted(askToRemoveSystem(context, name))) co_return false;
    auto forgetting = forgetSystem(container, address);
    co_await std::move(forgetting);
    co_return true;
}

}  // namespace tambrel::members::ui
