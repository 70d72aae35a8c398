#pragma once

#include <qcoro/qcorotask.h>

#include "shell/theme_profiles.h"

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::widgets {
class ColorPickerDialog;
}

namespace tambrel::shell::ui {

// Resets one slot of the colour profiles to its built-in palette and, while `page` is still
// shown, offers "<label> theme reset to its defaults" with "Undo", which puts `before` back.
// When the file refuses the reset (or its undo), the page says so instead: the change holds
// for this session only.
// Requires: the container outlives the snack bar.
QCoro::Task<void> resetThemeSlot(QWidget* page, state::Container& container, ThemeSlot slot,
                                 ThemeProfile before);

// Opens the colour picker titled "<slot label> · <role label>" at the role's current colour;
// a colour that comes back different, while `page` is still shown, becomes the role's colour in
// that slot. Answers the open picker.
// Requires: the container outlives the picker.
widgets::ColorPickerDialog* pickThemeRoleColor(QWidget* page, state::Container& container,
                                               Argb current, ThemeColorRole role, ThemeSlot slot);

}  // namespace tambrel::shell::ui
