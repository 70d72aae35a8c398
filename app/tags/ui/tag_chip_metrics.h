#pragma once

// The sizes and colours of the tag chip cards show, scaled up on wide windows so the chips stay
// readable from further away. Pure; may run on any thread.

#include <optional>

#include "shell/color.h"

namespace tambrel::tags::ui {

// 1.35 above 2400 wide, 1.2 above 1800, 1.1 above 1200, else 1.
[[nodiscard]] double tagChipScale(double windowWidth);

struct TagChipMetrics {
    double horizontalPadding = 14;
    double verticalPadding = 7;
    double radius = 8;  // never scaled
    double labelSize = 15;
    double iconSize = 15;
    double gap = 6;
    double importIconSize = 13;
    bool operator==(const TagChipMetrics&) const = default;
};
// Normal or dense chip sizes on a window `windowWidth` wide.
[[nodiscard]] TagChipMetrics tagChipMetrics(double windowWidth, bool dense);

// The widest a chip may grow when its label is limited to `maxLabelWidth`: the label, both
// paddings, the icon and its gap when the tag has an icon, the import mark and 0.6 of the gap
// when the tag came from an import, and 2 for the outline.
[[nodiscard]] double tagChipMaxWidth(const TagChipMetrics& metrics, double maxLabelWidth,
                                     bool hasIcon, bool hasImportSource);

struct TagChipColors {
    shell::Argb outline = 0;
    shell::Argb fill = 0;
    shell::Argb text = 0;
    bool operator==(const TagChipColors&) const = default;
};
// The chip's colours from the tag colour in a dark or light theme.
[[nodiscard]] TagChipColors tagChipColors(shell::Argb tagColor, bool darkTheme);

}  // namespace tambrel::tags::ui
