/*
 * Builds the plain widgets a settings card is stacked from, taking colours and text styles from
 * roles in the look. The switch row reuses the label builder, so both kinds of title look alike.
 */
#include "shell/ui/settings_rows.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "shell/theme_data.h"
#include "widgets/look.h"
#include "widgets/switch_toggle.h"

namespace tambrel::shell::ui {

QLabel* settingsRowLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, widgets::TextColorRole::Primary);
    widgets::setTextStyle(label, TextRole::BodyLarge);
    return label;
}

QWidget* settingsDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    widgets::setSurfaceRole(line, widgets::SurfaceRole::Divider);
    return line;
}

// `toggle` must not be null: it is written through without a check.
QWidget* settingsSwitchRow(const QString& title, widgets::SwitchToggle** toggle, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 10, 16, 10);
    QLabel* label = settingsRowLabel(title, row);
    // Stretch 1 gives the label the spare width, which keeps the switch at the row's end.
    line->addWidget(label, 1);
    auto* sw = new widgets::SwitchToggle(row);
    sw->setAccessibleName(title);
    line->addWidget(sw);
    *toggle = sw;
    return row;
}

}  // namespace tambrel::shell::ui
