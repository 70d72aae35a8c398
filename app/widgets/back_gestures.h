#pragma once

class QWidget;

namespace tambrel::widgets {

// Lets a page be left the ways a person expects besides its back button: Esc and Backspace that
// reach `page` unhandled from the focus inside it, Alt+Left pressed with the focus inside it, and
// the mouse's back button over it, all go back, or home when nothing is behind (navigateBackOrHome,
// so an unsaved-edits guard still asks). A control that wants one of these keys keeps it: a text
// field keeps its Backspace, and Esc in a text field first leaves the field. While a keyboard
// navigation style is on, Esc is the navigation layer's cancel key and passes on. A focused button
// on the page answers Enter and Return as it answers Space. What it installs belongs to `page` and
// goes with it; installing twice on one page adds nothing.
void installBackGestures(QWidget* page);

}  // namespace tambrel::widgets
