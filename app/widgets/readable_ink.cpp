#include "widgets/readable_ink.h"

#include "shell/color.h"
#include "shell/theme_editor.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {
constexpr double kRoundingMargin = 0.15;
}  // namespace

QColor readableInk(const QColor& ink, const QColor& background, double needed) {
    const shell::Argb bg = shell::opaque(fromQColor(background));
    const shell::Argb c = fromQColor(ink);
    if (shell::contrastRatio(shell::opaque(c), bg) >= needed) return ink;
    // A moved colour aims a little past the ratio: a background painted as a blend lands a step
    // of rounding away from the one it was worked out from.
    const double aim = needed + kRoundingMargin;
    // Towards the end of the scale that stands out more from the background: that one reaches
    // the ratio soonest, or comes closest when nothing does.
    const bool darker =
        shell::contrastRatio(0xFF000000u, bg) >= shell::contrastRatio(0xFFFFFFFFu, bg);
    constexpr int kSteps = 40;
    shell::Argb moved = c;
    for (int step = 1; step <= kSteps; ++step) {
        const double amount = double(step) / kSteps;
        moved = darker ? shell::darkenColor(c, amount) : shell::lightenColor(c, amount);
        if (shell::contrastRatio(shell::opaque(moved), bg) >= aim) break;
    }
    return toQColor(moved);
}

}  // namespace tambrel::widgets
