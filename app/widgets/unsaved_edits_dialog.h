#pragma once

#include <QtWidgets/QDialog>

#include <functional>

#include <qcoro/qcorotask.h>

#include "shell/unsaved_edits.h"

class QPushButton;

namespace tambrel::widgets {

class KeyHintPushButton;

// "Edits not saved" — Save, Discard or Cancel, by button or by the keys of the user's keyboard
// style (vim: S, D, Escape; Emacs: Ctrl+S, Ctrl+D, Ctrl+G; off: none). Each answer calls the
// choice callback once. The dialog only answers; the guard acts on the answer.
class UnsavedEditsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDiscardColor = 0xFFCF6679;

    UnsavedEditsDialog(std::function<void(shell::UnsavedEditsChoice)> onChoice,
                       KeyboardNavStyle style = KeyboardNavStyle::Off, QWidget* parent = nullptr);

    // A change of style while the dialog is open changes its keys and hints at once.
    void setKeyboardStyle(KeyboardNavStyle style);
    [[nodiscard]] KeyboardNavStyle keyboardStyle() const { return m_style; }

    [[nodiscard]] QPushButton* button(shell::UnsavedEditsChoice choice) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void answer(shell::UnsavedEditsChoice choice);
    void updateHints();

    std::function<void(shell::UnsavedEditsChoice)> m_onChoice;
    KeyboardNavStyle m_style;
    KeyHintPushButton* m_save;
    KeyHintPushButton* m_discard;
    KeyHintPushButton* m_cancel;
};

// Shows the dialog over `context` and completes with the choice; closing it without a choice
// (Escape with the keys off, the window's close button) is Cancel.
QCoro::Task<shell::UnsavedEditsChoice> askUnsavedEdits(QWidget* context,
                                                KeyboardNavStyle style = KeyboardNavStyle::Off);

}  // namespace tambrel::widgets
