/*
 * Makes a label in the small-label style and tertiary colour, owned by `parent`, or by the caller
 * when `parent` is null.
 */
#include "deck/ui/deck_section_label.h"

#include <QtWidgets/QLabel>

#include "widgets/look.h"

namespace tambrel::deck::ui {

QLabel* newDeckSectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    widgets::setTextStyle(label, shell::TextRole::LabelSmall, 11, 700, 1.2);
    widgets::setTextRole(label, widgets::TextColorRole::Tertiary);
    return label;
}

}  // namespace tambrel::deck::ui
