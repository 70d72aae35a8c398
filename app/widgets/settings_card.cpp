/*
 * Stacks the given rows, in vector order, in a frame with the card surface role; adding them to
 * the layout makes them the card's children.
 */
#include "widgets/settings_card.h"

#include <QtWidgets/QVBoxLayout>

#include "widgets/look.h"

namespace tambrel::widgets {

SettingsCard::SettingsCard(std::vector<QWidget*> rows, QMargins inner, QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("settingsCard"));
    widgets::setSurfaceRole(this, widgets::SurfaceRole::Card);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inner);
    for (QWidget* row : rows) column->addWidget(row);
}

}  // namespace tambrel::widgets
