#pragma once

#include <QtCore/QString>
#include <array>
#include <string_view>

#include "core/preferences/setting_enums.h"

namespace tambrel::table {

// The table's layout vocabulary. The chosen mode itself is the stored setting
// tableLayoutModeProvider ("table_layout_mode", core/preferences); its set() marks the choice as
// the user's, so a slow first load never overwrites it.

inline constexpr std::array<TableLayoutMode, 3> kTableLayoutModes = {
    TableLayoutMode::Slide, TableLayoutMode::Strip, TableLayoutMode::Scroll};

// "Slide", "Side by side", "Scroll", translated.
[[nodiscard]] QString layoutModeLabel(TableLayoutMode mode);
// The one-line description the compact picker's tooltip shows.
[[nodiscard]] QString layoutModeDescription(TableLayoutMode mode);
// The description the settings section shows: for side by side it adds that narrow windows
// slide instead.
[[nodiscard]] QString layoutModeSectionDescription(TableLayoutMode mode);

// Below this viewport width "Side by side" shows the slide canvas instead.
inline constexpr double kMinStripWidth = 600;

// What the workspace actually lays out: the slide canvas, or one of the two linear layouts.
enum class EffectiveLayout { Canvas, Strip, Scroll };

// Strip when side by side is chosen and the viewport is at least 600 wide, scroll when scroll is
// chosen, the canvas otherwise.
[[nodiscard]] EffectiveLayout effectiveLayoutFor(TableLayoutMode mode, double viewportWidth);

// How many containers the strip shows at once and how it shares the width among them.
enum class StripMode { Paged, Pair, Trio };

struct StripShares {
    int visibleCount;
    double focusedShare;
    double otherShare;
};

[[nodiscard]] StripShares stripShares(StripMode mode);
// Paged below 600, pair from 600, trio from 1100.
[[nodiscard]] StripMode stripModeForWidth(double viewportWidth);

// The detail at which container frames draw on the canvas.
enum class SurfaceLod { Full, Proxy, Sketch };

inline constexpr double kFullDetailScale = 0.82;
inline constexpr double kProxyBelowScale = 0.34;

// Full at scale 0.82 and more, proxy below 0.34, sketch between.
[[nodiscard]] SurfaceLod surfaceLodForScale(double scale);

}  // namespace tambrel::table
