#pragma once

#include <array>
#include <optional>

#include "shell/theme_look.h"

namespace tambrel::shell {

// The arithmetic of the loading placeholders: the moving sheen and the fixed shapes of each
// layout. Widgets in shell/ui paint from these.

inline constexpr int kShimmerCycleMs = 1500;
// The phase held while the platform asks for reduced motion: the bright band at the centre.
inline constexpr double kStillShimmerPhase = 0.5;
// Each item of a placeholder starts this much later in the cycle than the one before it.
inline constexpr double kStagger = 0.07;

struct SheenStop {
    double position = 0;  // 0..1 along the gradient
    Argb color = 0;
};

// One frame of the sheen: a gradient from alignment (-1, -0.12) to (1, 0.12) through five stops.
struct Sheen {
    double t = 0;  // the item's own phase, 0..1
    double m = 0;  // centre of the bright band
    Argb base = 0;
    Argb middle = 0;
    Argb highlight = 0;
    std::array<SheenStop, 5> stops;
};

// The sheen at shimmer phase `phase` for an item `offset` into the cycle.
[[nodiscard]] Sheen sheenFor(const ThemeLook& look, double phase, double offset);

// The corner radius of a skeleton rectangle: the given radius; else 8 when the height is
// unbounded, half the height otherwise (a pill).
[[nodiscard]] double skeletonRadius(std::optional<double> radius, std::optional<double> height);

// Phase offset of item j with a layout's stagger factor.
[[nodiscard]] inline double staggerOffset(int j, double factor = 1.0) {
    return j * kStagger * factor;
}

// Shapes of the layouts (fractions of the available width unless said otherwise).
[[nodiscard]] double tileTitleWidthFactor(int j);    // 0.45 + 0.16 × (j mod 3)
[[nodiscard]] double rowTitleWidthFactor(int j);     // 0.4 + 0.13 × (j mod 4)
[[nodiscard]] double rowSubtitleWidthFactor(int j);  // 0.24 + 0.1 × (j mod 3)
[[nodiscard]] double formLabelWidth(int j);          // 58 + 22 × (j mod 3) pixels
[[nodiscard]] double chartBarHeightFactor(int j);    // the 14-step table, repeating
inline constexpr std::array<double, 6> kMessageWidthFactors = {0.62, 0.44, 0.78, 0.52, 0.7, 0.38};
inline constexpr std::array<int, 6> kMessageLineCounts = {2, 1, 3, 1, 2, 1};

}  // namespace tambrel::shell
