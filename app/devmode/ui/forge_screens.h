#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::devmode::ui {

// Registers "/wizmode/fuzz", the synthesiser's forge page.
void addForgeScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::devmode::ui
