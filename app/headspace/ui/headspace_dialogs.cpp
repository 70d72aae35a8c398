/*
 * Builds the fields dialog and the option picker as coroutines that finish when their dialog has
 * closed. Both take a titled dialog from newDialog, fill a scrolling body, add their buttons, open
 * without blocking and wait on DialogDone. The answer is kept in shared state that the handlers
 * write, not read back from the widgets, because the dialog deletes itself on close. Only a dialog
 * accepted through its own buttons yields an answer; cancelling or closing yields none.
 */
#include "headspace/ui/headspace_dialogs.h"

#include <QtCore/QPointer>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "core/text.h"
#include "widgets/dialog_done.h"
#include "widgets/look.h"

namespace tambrel::headspace::ui {

namespace {

// Makes the dialog that both callers fill. It deletes itself on close, so they hold it in a
// QPointer, and its layout has to stay a QVBoxLayout, since they cast layout() to that type to add
// the button row.
QDialog* newDialog(QWidget* over, const QString& title, const char* name) {
    auto* dialog = new QDialog(over);
    dialog->setObjectName(QString::fromLatin1(name));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    widgets::setSurfaceRole(dialog, widgets::SurfaceRole::Raised);
    widgets::applyThemeData(*dialog, widgets::currentThemeData());
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 16);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    widgets::setTextStyle(heading, shell::TextRole::HeadlineSmall);
    column->addWidget(heading);
    return dialog;
}

}  // namespace

QCoro::Task<std::optional<std::map<std::string, std::string>>> showFieldsDialog(
    QWidget* over, QString title, std::vector<DialogField> fields, QWidget* extra) {
    QPointer<QDialog> dialog = newDialog(over, title, "headspaceFieldsDialog");
    // Shared by the input handlers and the coroutine, which reads it after the widgets may be
    // gone. It starts with the initial texts, so a field nobody touches is still in the answer.
    auto values = std::make_shared<std::map<std::string, std::string>>();
    auto saved = std::make_shared<bool>(false);

    auto* body = new QWidget;
    body->setFixedWidth(420);
    auto* form = new QVBoxLayout(body);
    form->setContentsMargins(0, 0, 0, 0);
    // The raw name is the key of the answer and part of the object name; only the label is
    // translated, so callers look a value up by the same name in every language. Names must
    // differ, or two inputs would share one entry.
    for (const auto& field : fields) {
        (*values)[field.name] = field.initial;
        const QString name = toQString(field.name);
        auto* label =
            new QLabel(QCoreApplication::translate("Headspace", field.name.c_str()), body);
        form->addSpacing(8);
        form->addWidget(label);
        if (!field.choices.empty()) {
            auto* box = new QComboBox(body);
            box->setObjectName(QStringLiteral("field:") + name);
            // With the choices "stretch" and "tile" and the initial text "tile", this ends as 1.
            int shown = 0;
            for (size_t i = 0; i < field.choices.size(); ++i) {
                box->addItem(toQString(field.choices[i]));
                if (field.choices[i] == field.initial) shown = static_cast<int>(i);
            }
            box->setCurrentIndex(shown);
            label->setBuddy(box);
            // activated fires for the user's picks only, so setting the current index above writes
            // nothing into the map.
            QObject::connect(box, &QComboBox::activated, box, [values, key = field.name, box](int) {
                (*values)[key] = box->currentText().toStdString();
            });
            form->addWidget(box);
        } else if (field.name == "Text") {
            auto* edit = new QPlainTextEdit(toQString(field.initial), body);
            edit->setObjectName(QStringLiteral("field:") + name);
            // Four lines of text plus 16 for frame and margins: a line spacing of 17 gives 84.
            // Longer text scrolls inside the input.
            edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 16);
            label->setBuddy(edit);
            QObject::connect(edit, &QPlainTextEdit::textChanged, edit,
                             [values, key = field.name, edit] {
                                 (*values)[key] = edit->toPlainText().toStdString();
                             });
            form->addWidget(edit);
        } else {
            auto* edit = new QLineEdit(toQString(field.initial), body);
            edit->setObjectName(QStringLiteral("field:") + name);
            label->setBuddy(edit);
            QObject::connect(edit, &QLineEdit::textChanged, edit,
                             [values, key = field.name](const QString& text) {
                                 (*values)[key] = text.toStdString();
                             });
            form->addWidget(edit);
        }
        form->addSpacing(8);
    }
    if (extra != nullptr) {
        form->addSpacing(12);
        form->addWidget(extra, 0, Qt::AlignLeft);
    }
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    // The body is fixed at 420, so 20 are left for a vertical scroll bar and a long form does not
    // have to scroll sideways.
    scroll->setMinimumWidth(440);
    dialog->layout()->addWidget(scroll);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(QCoreApplication::translate("Headspace", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    widgets::setButtonRole(cancel, widgets::ButtonRole::Text);
    auto* save = new QPushButton(QCoreApplication::translate("Headspace", "Save"), dialog);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setDefault(true);
    widgets::setButtonRole(save, widgets::ButtonRole::Filled);
    actions->addWidget(cancel);
    actions->addWidget(save);
    static_cast<QVBoxLayout*>(dialog->layout())->addLayout(actions);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    QObject::connect(save, &QPushButton::clicked, dialog.data(), [saved, d = dialog.data()] {
        *saved = true;
        // Comes after the flag is set: accepting closes the dialog, which lets the waiting
        // coroutine go on and read that flag.
        d->accept();
    });
    // open() returns at once, unlike exec(), so no nested event loop runs; the wait is the
    // co_await below.
    dialog->open();
    widgets::DialogDone done{dialog};
    co_await done;
    if (!*saved) co_return std::nullopt;
    co_return *values;
}

QCoro::Task<std::optional<size_t>> showPicker(QWidget* over, QString title,
                                              std::vector<QString> options) {
    QPointer<QDialog> dialog = newDialog(over, title, "headspacePicker");
    // Stays empty unless an option is clicked, so Cancel, Escape and an empty list all answer
    // none.
    auto chosen = std::make_shared<std::optional<size_t>>();
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 8, 0, 0);
    for (size_t i = 0; i < options.size(); ++i) {
        auto* option = new QPushButton(options[i], list);
        option->setObjectName(QStringLiteral("option:%1").arg(i));
        widgets::setButtonRole(option, widgets::ButtonRole::Text);
        QObject::connect(option, &QPushButton::clicked, dialog.data(),
                         [chosen, i, d = dialog.data()] {
                             *chosen = i;
                             // Last, because closing lets the coroutine go on and read the chosen
                             // index.
                             d->accept();
                         });
        column->addWidget(option);
    }
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(list);
    dialog->layout()->addWidget(scroll);
    // A way out that needs no Escape key: choosing nothing places nothing.
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(QCoreApplication::translate("Headspace", "Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    widgets::setButtonRole(cancel, widgets::ButtonRole::Text);
    actions->addWidget(cancel);
    static_cast<QVBoxLayout*>(dialog->layout())->addLayout(actions);
    QObject::connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    dialog->open();
    widgets::DialogDone done{dialog};
    co_await done;
    co_return *chosen;
}

}  // namespace tambrel::headspace::ui
