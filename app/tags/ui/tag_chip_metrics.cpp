/*
 * Works out chip sizes from the window width and the density, and chip colours from the tag colour
 * and the theme, keeping no state between calls.
 */
#include "tags/ui/tag_chip_metrics.h"

namespace tambrel::tags::ui {

namespace {

shell::Argb withAlpha(shell::Argb c, unsigned alpha) {
    // Replaces the top byte and keeps the colour: 0xFF336699 with alpha 180 gives 0xB4336699.
    return (c & 0x00FFFFFFu) | (static_cast<shell::Argb>(alpha & 0xFFu) << 24);
}

}  // namespace

double tagChipScale(double windowWidth) {
    // The limits are exclusive: a width of exactly 1200 still gives 1.0.
    if (windowWidth > 2400) return 1.35;
    if (windowWidth > 1800) return 1.2;
    if (windowWidth > 1200) return 1.1;
    return 1.0;
}

TagChipMetrics tagChipMetrics(double windowWidth, bool dense) {
    const double s = tagChipScale(windowWidth);
    TagChipMetrics m;
    m.horizontalPadding = (dense ? 8 : 14) * s;
    m.verticalPadding = (dense ? 3 : 7) * s;
    m.radius = dense ? 4 : 8;
    m.labelSize = (dense ? 11 : 15) * s;
    m.iconSize = (dense ? 11 : 15) * s;
    m.gap = (dense ? 4 : 6) * s;
    m.importIconSize = (dense ? 10 : 13) * s;
    return m;
}

double tagChipMaxWidth(const TagChipMetrics& m, double maxLabelWidth, bool hasIcon,
                       bool hasImportSource) {
    // A normal chip at scale 1 with an icon and a label limit of 100 gives 100 + 28 + 21 + 0 + 2 =
    // 151.
    return maxLabelWidth + 2 * m.horizontalPadding + (hasIcon ? m.iconSize + m.gap : 0) +
           (hasImportSource ? m.importIconSize + 0.6 * m.gap : 0) + 2;
}

TagChipColors tagChipColors(shell::Argb c, bool darkTheme) {
    TagChipColors out;
    out.outline = withAlpha(shell::darkenColor(c, 0.05), 180);
    out.fill = darkTheme ? withAlpha(shell::darkenColor(c, 0.25), 100)
                         : withAlpha(shell::lightenColor(c, 0.55), 180);
    out.text = darkTheme ? shell::lightenColor(c, 0.3) : shell::darkenColor(c, 0.45);
    return out;
}

}  // namespace tambrel::tags::ui
