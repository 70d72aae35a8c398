/*
 * Asks small modal questions as coroutines: each one builds a Qt window, opens it without a nested
 * event loop and suspends until a shared result settles. The two dialogs settle through answerOf,
 * the menu through its own hide and destroy handlers, so a window torn down early still resumes
 * the caller. The typed text or chosen value travels in a shared optional beside that result,
 * because the window may already be deleted when the coroutine goes on.
 */
#include "members/ui/switcher_dialogs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/async/shared_result.h"
#include "widgets/text_prompt_dialog.h"

namespace tambrel::members::ui {

namespace {

// Builds the common shell of a dialog and hands its layout back through `column`, so that the
// caller appends its own rows below the heading. Child names derive from the dialog's: "rename"
// gives "renameTitle".
QDialog* newDialog(QWidget* parent, const QString& objectName, const QString& title,
                   QVBoxLayout*& column) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(320);
    widgets::setSurfaceRole(dialog, widgets::SurfaceRole::Dialog);
    column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(title);
    heading->setObjectName(objectName + QStringLiteral("Title"));
    heading->setWordWrap(true);
    widgets::setTextStyle(heading, shell::TextRole::TitleLarge);
    widgets::setTextRole(heading, widgets::TextColorRole::Primary);
    column->addWidget(heading);
    return dialog;
}

QPushButton* button(const QString& text, const QString& objectName, widgets::ButtonRole role) {
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    widgets::setButtonRole(b, role);
    return b;
}

// Settles with the dialog's result code, or Rejected when the dialog goes without finishing.
std::shared_ptr<SharedResult<int>> answerOf(QDialog* dialog) {
    // The handlers share ownership of the result, so it outlives the dialog. A dialog that
    // finishes is destroyed later as well, so resolve runs twice in the normal case; the finished
    // code comes first.
    auto answer = std::make_shared<SharedResult<int>>();
    QObject::connect(dialog, &QDialog::finished,
                     [answer](int result) { (void)answer->resolve(result); });
    QObject::connect(dialog, &QObject::destroyed,
                     [answer] { (void)answer->resolve(QDialog::Rejected); });
    return answer;
}

}  // namespace

std::optional<QString> nonBlankName(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

QCoro::Task<std::optional<QString>> askForText(QWidget* parent, TextPrompt prompt) {
    widgets::TextPromptDialog::Options options;
    options.objectName = prompt.objectName;
    options.title = prompt.title;
    options.fieldLabel = prompt.fieldLabel;
    options.hint = prompt.hint;
    options.initialText = prompt.initial;
    options.confirmLabel = prompt.confirmLabel;
    options.offerClear = false;
    options.inputHints = Qt::ImhNone;
    auto* dialog = new widgets::TextPromptDialog(std::move(options), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    auto text = std::make_shared<std::optional<QString>>();
    // Connected before answerOf adds its own handler: Qt runs handlers in the order of connection,
    // so the text is stored before the waiting coroutine can resume, and it is read while the
    // dialog still exists.
    QObject::connect(dialog, &QDialog::finished, [dialog, text] { *text = dialog->answer(); });
    auto answer = answerOf(dialog);
    dialog->open();
    dialog->field()->setFocus();
    dialog->field()->selectAll();
    if (co_await *answer != QDialog::Accepted || !*text) co_return std::nullopt;
    // A confirmed but blank text becomes none here, so the caller sees it just like a cancelled
    // dialog.
    co_return nonBlankName(**text);
}

QCoro::Task<bool> askToConfirm(QWidget* parent, Confirmation confirmation) {
    QVBoxLayout* column = nullptr;
    QDialog* dialog = newDialog(parent, confirmation.objectName, confirmation.title, column);
    auto* text = new QLabel(confirmation.text);
    text->setObjectName(confirmation.objectName + QStringLiteral("Text"));
    text->setWordWrap(true);
    widgets::setTextRole(text, widgets::TextColorRole::Secondary);
    column->addWidget(text);
    auto* row = new QHBoxLayout();
    auto* cancel =
        button(confirmation.cancelLabel, confirmation.objectName + QStringLiteral("Cancel"),
               widgets::ButtonRole::Text);
    auto* confirm =
        button(confirmation.confirmLabel, confirmation.objectName + QStringLiteral("Confirm"),
               confirmation.confirmRole);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    auto answer = answerOf(dialog);
    dialog->open();
    co_return co_await *answer == QDialog::Accepted;
}

QCoro::Task<std::optional<QString>> chooseFromMenu(QWidget* parent, QPoint at,
                                                   std::vector<MenuItem> items,
                                                   QString objectName) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(objectName);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor ink = QColor::fromRgba(widgets::currentThemeLook().textPrimary);
    // Stays empty when the menu is dismissed, since no action is triggered then.
    auto chosen = std::make_shared<std::optional<QString>>();
    for (const auto& item : items) {
        if (item.label.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = item.icon
                              ? menu->addAction(widgets::icon(*item.icon, ink, 20), item.label)
                              : menu->addAction(item.label);
        action->setData(item.value);
        QObject::connect(action, &QAction::triggered, menu,
                         [chosen, value = item.value] { *chosen = value; });
    }
    // The code 0 says only that the menu has gone; what was chosen lies in `chosen`.
    auto answer = std::make_shared<SharedResult<int>>();
    QObject::connect(menu, &QMenu::aboutToHide, [answer] {
        // The triggered action runs after the menu hides; settle on the next turn.
        QMetaObject::invokeMethod(
            qApp, [answer] { (void)answer->resolve(0); }, Qt::QueuedConnection);
    });
    // Covers a menu that is destroyed, for example with its parent, before its queued settling has
    // run.
    QObject::connect(menu, &QObject::destroyed, [answer] { (void)answer->resolve(0); });
    menu->popup(at);
    (void)co_await *answer;
    co_return *chosen;
}

}  // namespace tambrel::members::ui
