/*
 * Computes the colours, gradient stops and sizes that placeholder widgets paint from. Nothing is
 * stored between calls, so equal inputs give equal frames, and the width and height factors cycle
 * with the item index.
 */
#include "shell/skeleton.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tambrel::shell {

Sheen sheenFor(const ThemeLook& look, double phase, double offset) {
    Sheen s;
    // fmod keeps the sign of its input, so a sum of -0.07 becomes 0.93 on the next line.
    s.t = std::fmod(phase + offset, 1.0);
    if (s.t < 0) s.t += 1.0;
    const double pulse = 0.92 + 0.08 * std::sin(2 * std::numbers::pi * s.t);
    const double o1 = look.highContrast ? 0.85 : 0.45;
    const double o2 = look.highContrast ? 0.95 : 0.66;
    const double towardAccent = look.highContrast ? 0.55 : 0.34;
    s.base = withOpacity(look.border, o1 * pulse);
    s.highlight = withOpacity(lerpColor(look.border, look.accent, towardAccent), o2 * pulse);
    s.middle = lerpColor(s.base, s.highlight, 0.45);
    // The centre runs from -0.5 to 1.5, so the band is wholly outside at both ends and the wrap
    // does not show. At t = 0.57, m is 0.64 and the stops are 0.24, 0.46, 0.64, 0.82 and 1.04, the
    // last clamped to 1.
    s.m = 2 * s.t - 0.5;
    const double at[5] = {s.m - 0.4, s.m - 0.18, s.m, s.m + 0.18, s.m + 0.4};
    const Argb colors[5] = {s.base, s.middle, s.highlight, s.middle, s.base};
    for (size_t i = 0; i < 5; ++i) s.stops[i] = {std::clamp(at[i], 0.0, 1.0), colors[i]};
    return s;
}

double skeletonRadius(std::optional<double> radius, std::optional<double> height) {
    if (radius) return *radius;
    if (!height || !std::isfinite(*height)) return 8;
    return *height / 2;
}

double tileTitleWidthFactor(int j) { return 0.45 + 0.16 * (j % 3); }
double rowTitleWidthFactor(int j) { return 0.4 + 0.13 * (j % 4); }
double rowSubtitleWidthFactor(int j) { return 0.24 + 0.1 * (j % 3); }
double formLabelWidth(int j) { return 58 + 22 * (j % 3); }

double chartBarHeightFactor(int j) {
    static constexpr double kHeights[14] = {0.35, 0.6, 0.45, 0.8, 0.55, 0.7, 0.3,
                                            0.9,  0.5, 0.65, 0.4, 0.75, 0.5, 0.6};
    return kHeights[j % 14];
}

}  // namespace tambrel::shell
