#include "shell/text_scale.h"

#include <algorithm>
#include <cmath>

namespace tambrel::shell {

double TextScaler::scale(double size) const {
    const double scaled = size * factor;
    if (!openDyslexic) return scaled;
    return std::max(1.0, scaled - 2);
}

TextScaler rootTextScaler(double systemFactor, double zoom,
                          std::optional<std::string_view> fontFamily) {
    const double system = std::isfinite(systemFactor) && systemFactor > 0 ? systemFactor : 1.0;
    // A stored zoom that is no positive number would make text vanish: it counts as 1.
    const double user = std::isfinite(zoom) && zoom > 0 ? zoom : 1.0;
    return TextScaler{system * user, fontFamily && *fontFamily == kOpenDyslexicFamily};
}

}  // namespace tambrel::shell
