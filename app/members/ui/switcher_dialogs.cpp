#include "members/ui/switcher_dialogs.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/async/shared_result.h"

namespace tambrel::members::ui {

namespace {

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
    QVBoxLayout* column = nullptr;
    QDialog* dialog = newDialog(parent, prompt.objectName, prompt.title, column);
    auto* label = new QLabel(prompt.fieldLabel);
    widgets::setTextRole(label, widgets::TextColorRole::Secondary);
    auto* field = new QLineEdit(prompt.initial);
    field->setObjectName(prompt.objectName + QStringLiteral("Field"));
    field->setPlaceholderText(prompt.hint);
    field->setAccessibleName(prompt.fieldLabel);
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    auto* row = new QHBoxLayout();
    auto* cancel = button(QCoreApplication::translate("tambrel::members::ui::Switcher", "Cancel"),
                          prompt.objectName + QStringLiteral("Cancel"), widgets::ButtonRole::Text);
    auto* confirm = button(prompt.confirmLabel, prompt.objectName + QStringLiteral("Confirm"),
                           widgets::ButtonRole::Filled);
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    column->addLayout(row);
    auto text = std::make_shared<QString>();
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto accept = [dialog, field, text] {
        *text = field->text();
        dialog->accept();
    };
    QObject::connect(confirm, &QPushButton::clicked, dialog, accept);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, accept);
    auto answer = answerOf(dialog);
    dialog->open();
    field->setFocus();
    field->selectAll();
    if (co_await *answer != QDialog::Accepted) co_return std::nullopt;
    co_return nonBlankName(*text);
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
    auto answer = std::make_shared<SharedResult<int>>();
    QObject::connect(menu, &QMenu::aboutToHide, [answer] {
        // The triggered action runs after the menu hides; settle on the next turn.
        QMetaObject::invokeMethod(
            qApp, [answer] { (void)answer->resolve(0); }, Qt::QueuedConnection);
    });
    QObject::connect(menu, &QObject::destroyed, [answer] { (void)answer->resolve(0); });
    menu->popup(at);
    (void)co_await *answer;
    co_return *chosen;
}

}  // namespace tambrel::members::ui
