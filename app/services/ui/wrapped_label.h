#pragma once

#include <QtWidgets/QLabel>

#include "widgets/look.h"

namespace tambrel::services::ui {

// A word-wrapped label in one colour role and text style of the look: the texts of the Rich
// Presence card and its preview.
inline QLabel* newWrappedLabel(QWidget* parent, widgets::TextColorRole role,
                               shell::TextRole style) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    widgets::setTextRole(label, role);
    widgets::setTextStyle(label, style);
    return label;
}

}  // namespace tambrel::services::ui
