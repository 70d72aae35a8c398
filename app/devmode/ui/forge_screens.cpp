/*
 * Binds one route to a factory that ignores the request and returns a fresh ForgePage per call.
 */
#include "devmode/ui/forge_screens.h"

#include "core/ui/screen_registry.h"
#include "devmode/ui/forge_page.h"

namespace tambrel::devmode::ui {

void addForgeScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/wizmode/fuzz",
                [](const tambrel::ui::ScreenRequest&) { return new ForgePage(); });
}

}  // namespace tambrel::devmode::ui
