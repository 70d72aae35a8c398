#include "deck/ui/deck_screens.h"

#include "core/ui/screen_registry.h"
#include "deck/ui/deck_screen.h"

namespace tambrel::deck::ui {

void addDeckScreens(tambrel::ui::ScreenRegistry& screens) {
    screens.add("/", [](const tambrel::ui::ScreenRequest&) { return newDeckHome(); });
}

}  // namespace tambrel::deck::ui
