#pragma once

#include <QtCore/QString>

class QLabel;
class QWidget;

namespace tambrel::deck::ui {

// The small upper-case heading the deck's views put above their content.
[[nodiscard]] QLabel* newDeckSectionLabel(const QString& text, QWidget* parent);

}  // namespace tambrel::deck::ui
