#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::shell::ui {

// Adds the shell's own screens to `screens`: the settings home, onboarding's first-run screens,
// and, while the deck is not in this build, the early-build page for home.
void addShellScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::shell::ui
