#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::shell::ui {

// Adds the shell's own screens to `screens`: the settings home, and, while the deck and
// onboarding are not in this build, the early-build page for home and the first-run route.
void addShellScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::shell::ui
