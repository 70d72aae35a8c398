#pragma once

#include "shell/color.h"

class QWidget;

namespace tambrel::widgets {

// A sheet rests on the bottom edge of its window: its surface is rounded at the top only.
void paintBottomSheet(QWidget& sheet, double topRadius, shell::Argb fill);

// Places `sheet` along the bottom of its parent's window, as tall as it asks (at least
// `minHeight`) and at most the window's height. Nothing happens without a parent.
void placeAsBottomSheet(QWidget& sheet, int minHeight = 0);

}  // namespace tambrel::widgets
