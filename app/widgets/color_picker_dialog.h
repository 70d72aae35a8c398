#pragma once

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>
#include <functional>
#include <optional>

#include "shell/color.h"

class QLineEdit;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

namespace tambrel::widgets {

// A colour wheel: hue around the circle, saturation from the centre out, and a brightness
// slider below it. Emits colorChanged on every change the user makes.
class ColorWheel : public QWidget {
    Q_OBJECT
public:
    explicit ColorWheel(shell::Argb initial, QWidget* parent = nullptr);

    [[nodiscard]] shell::Argb color() const { return m_color; }
    // Sets the colour without announcing it.
    void setColor(shell::Argb color);
    // The colour at a point of the wheel, at the current brightness; none outside the circle.
    [[nodiscard]] std::optional<shell::Argb> colorAt(QPointF point) const;
    [[nodiscard]] QRectF wheelRect() const;
    [[nodiscard]] QSlider* brightness() const { return m_brightness; }

signals:
    void colorChanged(tambrel::shell::Argb color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void pick(QPointF point);

    shell::Argb m_color;
    double m_hue = 0;
    double m_saturation = 0;
    QSlider* m_brightness;
};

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

// The hex colour field of editors: a fixed-width text field (hint "#ff0000") beside a swatch
// whose tooltip is "Pick accent color". Picking opens the picker titled "Accent color" at the
// field's colour; a chosen colour becomes the field's text as "#rrggbb" and calls `changed`.
class AccentColorTile : public QWidget {
    Q_OBJECT
public:
    AccentColorTile(const QString& hex, std::function<void(const QString&)> changed,
                    QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QToolButton* swatch() const { return m_swatch; }
    // Opens the picker; answers it (it is already shown).
    ColorPickerDialog* pick();

private:
    void refreshSwatch();

    QLineEdit* m_field;
    QToolButton* m_swatch;
    std::function<void(const QString&)> m_changed;
};

}  // namespace tambrel::widgets
