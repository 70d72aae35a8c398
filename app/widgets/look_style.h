#pragma once

// The application's style under the looks: the platform's own, with the looks' size for the
// icons of menu items. applyThemeData installs it the first time it runs.

namespace tambrel::widgets {

// The side of a menu item's icon: the menus' icons are drawn at 18, where the toolkit's own
// styles would scale them down to their small icon size (16).
inline constexpr int kMenuIconSize = 18;

// Sliders: the side of the round handle, the thickness of the groove, and the thickness of the
// whole slider.
inline constexpr int kSliderHandle = 20;
inline constexpr int kSliderGroove = 4;
inline constexpr int kSliderThickness = 24;
// The least side of a tool button, so a pointer finds it.
inline constexpr int kMinToolButton = 24;

// Makes the application's style the platform's with menus' icons at kMenuIconSize, once; does
// nothing without a widgets application.
void useLookStyle();

}  // namespace tambrel::widgets
