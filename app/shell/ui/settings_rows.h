#pragma once

#include <QtCore/QString>

class QLabel;
class QWidget;

namespace tambrel::widgets {
class SwitchToggle;
}

namespace tambrel::shell::ui {

// The rows the shell's settings cards are built of. Each is a new widget under `parent`.

// A wrapping label in the body style, textPrimary.
[[nodiscard]] QLabel* settingsRowLabel(const QString& text, QWidget* parent);
// A one-line divider in the look's border colour.
[[nodiscard]] QWidget* settingsDivider(QWidget* parent);
// A row of `title` and a switch at its end (announced by the title); *toggle receives the
// switch.
[[nodiscard]] QWidget* settingsSwitchRow(const QString& title, widgets::SwitchToggle** toggle,
                                         QWidget* parent);

}  // namespace tambrel::shell::ui
