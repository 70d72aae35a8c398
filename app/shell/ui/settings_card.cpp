/*
 * Stacks the given rows from top to bottom in a card-styled frame; the layout makes them children
 * of the card, which then deletes them with itself.
 */
#include "shell/ui/settings_card.h"

#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"

namespace tambrel::shell::ui {

SettingsCard::SettingsCard(std::vector<QWidget*> rows, QMargins inner, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("settingsCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inner);
    for (QWidget* row : rows) column->addWidget(row);
}

}  // namespace tambrel::shell::ui
