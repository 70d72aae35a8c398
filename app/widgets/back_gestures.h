#pragma once

class QWidget;

namespace tambrel::widgets {

// Lets a full-screen page be left the ways a person expects besides its back button: Esc,
// Alt+Left and Backspace (outside a text field, which keeps its own Backspace) while the focus is
// inside `page`, and the mouse's back button over it, all go back, or home when nothing is
// behind (navigateBackOrHome). What it installs belongs to `page` and goes with it.
void installBackGestures(QWidget* page);

}  // namespace tambrel::widgets
