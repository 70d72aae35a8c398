#pragma once

class QRadioButton;
class QString;
class QWidget;

namespace tambrel::widgets {

// A radio choice drawn with the look's radio marks (accent when chosen, the secondary text
// colour when not) instead of the platform's circle, which is lost on the dark looks.
[[nodiscard]] QRadioButton* lookRadioButton(const QString& label, QWidget* parent);

}  // namespace tambrel::widgets
