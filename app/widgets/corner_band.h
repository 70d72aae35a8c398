#pragma once

namespace tambrel::widgets {

// The window lays two pieces over the bottom right corner of every screen: the sync button
// (44 pixels, 16 from the edges) and, on the deck's screens, the side deck's tab beside it. A
// page whose content would reach that corner keeps this band along its bottom edge free, so
// neither piece lies over or touches (a gap of 8 pixels above them) what the person reads or
// presses.
inline constexpr int kCornerButtonSize = 44;
inline constexpr int kCornerMargin = 16;
inline constexpr int kCornerGap = 8;
inline constexpr int kCornerBand = kCornerButtonSize + kCornerMargin + kCornerGap;

}  // namespace tambrel::widgets
