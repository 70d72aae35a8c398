#pragma once

#include <optional>
#include <string_view>

namespace tambrel::shell {

// How text sizes are scaled under the root frame: linearly by the platform's text factor times
// the user's zoom. The OpenDyslexic font runs large, so with it every scaled size loses 2
// pixels, never going below 1. Equal when the factors (and the kind) are equal.
struct TextScaler {
    double factor = 1.0;
    bool openDyslexic = false;

    [[nodiscard]] double scale(double size) const;
    bool operator==(const TextScaler&) const = default;
};

inline constexpr std::string_view kOpenDyslexicFamily = "OpenDyslexic";

// The scaler of the root frame. A system factor that is not a positive number counts as 1.
[[nodiscard]] TextScaler rootTextScaler(double systemFactor, double zoom,
                                        std::optional<std::string_view> fontFamily);

}  // namespace tambrel::shell
