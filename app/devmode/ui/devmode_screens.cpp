/*
 * Registers a factory that makes a new WizmodePage for each "/wizmode" request, and returns the
 * HUD override for the caller to install.
 */
#include "devmode/ui/devmode_screens.h"

#include "core/ui/screen_registry.h"
#include "devmode/ui/perf_hud_overlay.h"
#include "devmode/ui/wizmode_page.h"

namespace tambrel::devmode::ui {

void addDevmodeScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/wizmode", [](const tambrel::ui::ScreenRequest&) { return new WizmodePage(); });
}

std::vector<state::Override> devmodeScreenOverrides() { return {perfHudOverride()}; }

}  // namespace tambrel::devmode::ui
