#pragma once

namespace tambrel::ui {
class ScreenRegistry;
}

namespace tambrel::headspace::ui {

// The headspace route's location; a HeadspacePreview passed as the navigation's extra value
// opens the scene read-only on that layout.
inline constexpr const char* kHeadspaceLocation = "/headspace";

// Adds the headspace room's screens to `screens`.
void addHeadspaceScreens(tambrel::ui::ScreenRegistry& screens);

}  // namespace tambrel::headspace::ui
