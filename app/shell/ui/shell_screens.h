#pragma once

namespace tambrel::shell::ui {

class ScreenRegistry;

// Adds the shell's own screens to `screens`: the settings home, and, while the deck and
// onboarding are not in this build, the early-build page for home and the first-run route.
void addShellScreens(ScreenRegistry& screens);

}  // namespace tambrel::shell::ui
