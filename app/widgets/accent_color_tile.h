#pragma once

#include <QtWidgets/QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

namespace tambrel::widgets {

class ColorPickerDialog;

// The hex colour field of editors: a fixed-width text field (hint "#ff0000") beside a swatch
// whose tooltip is "Pick accent color". Picking opens the picker titled "Accent color" at the
// field's colour; a chosen colour becomes the field's text as "#rrggbb" and calls `changed`.
class AccentColorTile : public QWidget {
    Q_OBJECT
public:
    // The room between the field's border and the code inside it, on either side.
    static constexpr int kFieldPadding = 8;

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
