#pragma once

#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

#include "shell/color.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tambrel::widgets {

class ColorWheel;

// The colour picker: the title ("Pick a color" when empty), a 320-wide wheel with the colour's
// hex code shown and editable, "Cancel" (no result) and "Choose" (the current colour).
class ColorPickerDialog : public QDialog {
    Q_OBJECT
public:
    ColorPickerDialog(const QString& title, shell::Argb initial, QWidget* parent = nullptr);

    [[nodiscard]] shell::Argb currentColor() const { return m_current; }
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }
    [[nodiscard]] ColorWheel* wheel() const { return m_wheel; }
    [[nodiscard]] QLineEdit* hexField() const { return m_hex; }
    [[nodiscard]] QPushButton* chooseButton() const { return m_choose; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }

private:
    void setCurrent(shell::Argb color, bool fromField);

    shell::Argb m_current;
    QLabel* m_title;
    ColorWheel* m_wheel;
    QLineEdit* m_hex;
    QPushButton* m_choose;
    QPushButton* m_cancel;
};

// Opens the picker over `parent` (window-modal; it deletes itself when closed) and hands the
// chosen colour, or none when cancelled or dismissed, to `done`.
ColorPickerDialog* showColorPickerDialog(QWidget* parent, const QString& title, shell::Argb initial,
                                         std::function<void(std::optional<shell::Argb>)> done);

}  // namespace tambrel::widgets
