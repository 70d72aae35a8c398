#pragma once

#include <qcoro/qcorotask.h>

#include "shell/theme_profiles.h"

class QWidget;

namespace tambrel::state {
class Container;
}

namespace tambrel::shell::ui {

// Resets one slot of the colour profiles to its built-in palette and, while `page` is still
// shown, offers "<label> theme reset to its defaults" with "Undo", which puts `before` back.
// Requires: the container outlives the snack bar.
QCoro::Task<void> resetThemeSlot(QWidget* page, state::Container& container, ThemeSlot slot,
                                 ThemeProfile before);

}  // namespace tambrel::shell::ui
