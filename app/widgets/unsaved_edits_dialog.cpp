/*
 * Asks what to do with unsaved edits and reports the answer through a callback. Buttons and keys
 * meet in answer(), which neither closes the dialog nor saves anything; closing is up to the
 * callback. askUnsavedEdits supplies such a callback, opens the dialog without blocking and
 * suspends until it is done, then returns the stored choice. The current key style is shared by
 * the key handling and the hints on the buttons, so a style change has to go through
 * setKeyboardStyle to keep them in step.
 */
#include "widgets/unsaved_edits_dialog.h"

#include <QtCore/QPointer>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QTimer>

#include <coroutine>
#include <memory>

#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "core/ui/provider_binding.h"
#include "widgets/dialog_done.h"
#include "widgets/keyboard_hints.h"
#include "widgets/look.h"

namespace tambrel::widgets {

UnsavedEditsDialog::UnsavedEditsDialog(std::function<void(shell::UnsavedEditsChoice)> onChoice,
                                       KeyboardNavStyle style, QWidget* parent)
    : QDialog(parent), m_onChoice(std::move(onChoice)), m_style(style) {
    setObjectName(QStringLiteral("unsavedEditsDialog"));
    setWindowTitle(tr("Edits not saved"));
    setModal(true);
    setSurfaceRole(this, SurfaceRole::Raised);
    applyThemeData(*this, currentThemeData());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    auto* title = new QLabel(tr("Edits not saved"), this);
    setTextRole(title, TextColorRole::Primary);
    setTextStyle(title, shell::TextRole::HeadlineSmall);
    column->addWidget(title);
    column->addSpacing(12);
    auto* body = new QLabel(tr("Save your changes before leaving?"), this);
    setTextRole(body, TextColorRole::Secondary);
    setTextStyle(body, shell::TextRole::BodyMedium);
    column->addWidget(body);
    column->addSpacing(20);

    auto* actions = new QHBoxLayout();
    m_discard = new KeyHintPushButton(KeyboardHintAction::discard, this);
    m_discard->setObjectName(QStringLiteral("discardButton"));
    setButtonRole(m_discard, ButtonRole::Text);
    // The destructive mark keeps its own rose colour in every look.
    m_discard->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; }").arg(cssColor(kDiscardColor)));
    m_cancel = new KeyHintPushButton(KeyboardHintAction::cancel, this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    setButtonRole(m_cancel, ButtonRole::Text);
    setTextRole(m_cancel, TextColorRole::Secondary);
    m_save = new KeyHintPushButton(KeyboardHintAction::save, this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    setButtonRole(m_save, ButtonRole::Filled);
    m_discard->setText(tr("Discard"));
    m_cancel->setText(tr("Cancel"));
    m_save->setText(tr("Save"));
    // QDialog makes its push buttons auto-default, which would let Enter click one of them. With
    // that off, Enter does not answer by accident.
    for (QPushButton* b : {m_discard, m_cancel, m_save}) {
        b->setAutoDefault(false);
        setTextStyle(b, shell::TextRole::LabelLarge);
    }
    actions->addWidget(m_discard);
    actions->addStretch(1);
    actions->addWidget(m_cancel);
    actions->addSpacing(4);
    actions->addWidget(m_save);
    column->addLayout(actions);

    connect(m_save, &QPushButton::clicked, this,
            [this] { answer(shell::UnsavedEditsChoice::Save); });
    connect(m_discard, &QPushButton::clicked, this,
            [this] { answer(shell::UnsavedEditsChoice::Discard); });
    connect(m_cancel, &QPushButton::clicked, this,
            [this] { answer(shell::UnsavedEditsChoice::Cancel); });
    updateHints();
}

QPushButton* UnsavedEditsDialog::button(shell::UnsavedEditsChoice choice) const {
    switch (choice) {
        case shell::UnsavedEditsChoice::Save:
            return m_save;
        case shell::UnsavedEditsChoice::Discard:
            return m_discard;
        case shell::UnsavedEditsChoice::Cancel:
            return m_cancel;
    }
    // The switch has no default; a value outside the enumerators ends here, at the choice that
    // loses nothing.
    return m_cancel;
}

// Key presses read m_style afresh, but the badges hold their own copy of the style and must be
// told.
void UnsavedEditsDialog::setKeyboardStyle(KeyboardNavStyle style) {
    m_style = style;
    updateHints();
}

void UnsavedEditsDialog::updateHints() {
    // Each button carries its key after its label.
    for (KeyHintPushButton* button : {m_discard, m_cancel, m_save}) button->badge()->setStyle(m_style);
}

// The focus goes to the dialog itself and not to a button, so key presses come straight to
// keyPressEvent.
void UnsavedEditsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The keys work at once.
    setFocus(Qt::PopupFocusReason);
}

// A key that means a choice in the current style is used up here. Others go on to QDialog, where
// Escape rejects the dialog without calling the callback.
void UnsavedEditsDialog::keyPressEvent(QKeyEvent* event) {
    if (const auto choice =
            shell::unsavedEditsChoiceForKey(m_style, event->key(), event->modifiers())) {
        answer(*choice);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Can run with an empty callback, in which case a button or key does nothing.
void UnsavedEditsDialog::answer(shell::UnsavedEditsChoice choice) {
    if (m_onChoice) m_onChoice(choice);
}

QCoro::Task<shell::UnsavedEditsChoice> askUnsavedEdits(QWidget* context, KeyboardNavStyle style) {
    // Starts as Cancel, so a dialog closed without an answer yields Cancel with no extra case. It
    // is shared with the callback and lives apart from the dialog, which is deleted on closing.
    auto chosen = std::make_shared<shell::UnsavedEditsChoice>(shell::UnsavedEditsChoice::Cancel);
    // The callback takes `dialog` by reference because the pointer is still empty while the
    // constructor runs; a copy made here would stay null and never close anything.
    QPointer<UnsavedEditsDialog> dialog = new UnsavedEditsDialog(
        [chosen, &dialog](shell::UnsavedEditsChoice choice) {
            *chosen = choice;
            // The choice is stored before done(), since closing is what lets the waiting coroutine
            // go on and read it. Accepted is passed for Cancel as well: the result code is not
            // read, only `chosen` is.
            if (dialog) dialog->done(QDialog::Accepted);
        },
        style, context);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Inside the application the dialog follows the user's key style, even while it is open.
    if (state::Container* container = tambrel::ui::containerOf(context)) {
        auto* binding = new ::tambrel::ui::ProviderBinding(dialog, *container);
        binding->watch(keyboardNavStyleProvider, [target = dialog.data()](KeyboardNavStyle s) {
            target->setKeyboardStyle(s);
        });
    }
    // open() returns at once, unlike exec(), so no nested event loop runs; the wait is the
    // co_await below.
    dialog->open();
    // A named awaiter: g++ 12 destroys temporaries inside a co_await expression twice.
    DialogDone done{QPointer<QDialog>(dialog.data())};
    co_await done;
    co_return *chosen;
}

}  // namespace tambrel::widgets
