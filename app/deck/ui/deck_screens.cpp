#include "deck/ui/deck_screens.h"

#include "core/ui/screen_registry.h"

namespace tambrel::deck::ui {

void addDeckScreens(tambrel::ui::ScreenRegistry& screens) {
    // The deck screens join here as they are built; "/" stays the early-build page until the
    // deck screen takes it over.
    static_cast<void>(screens);
}

}  // namespace tambrel::deck::ui
