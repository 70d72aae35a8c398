#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::deck::ui {

// Adds the deck room's screens to `screens`.
void addDeckScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::deck::ui
