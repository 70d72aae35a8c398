#pragma once

// The developer room's screens and the providers it fills for the rooms below it.

#include "core/state/state_container.h"

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::devmode::ui {

// "/wizmode": the developer page.
void addDevmodeScreens(tambrel::ui::ScreenRegistry& screens);

// The providers the application adds for the developer room: the HUD the root view's layer
// follows.
[[nodiscard]] std::vector<state::Override> devmodeScreenOverrides();

}  // namespace tambrel::devmode::ui
