#pragma once

#include "graph/color_hex.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel::shell {

// Colours in model code are plain 0xAARRGGBB integers; widgets turn them into QColor. All the
// colour functions screens share live here.
using Argb = uint32_t;

[[nodiscard]] constexpr Argb argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (Argb{a} << 24) | (Argb{r} << 16) | (Argb{g} << 8) | Argb{b};
}
[[nodiscard]] constexpr Argb opaque(uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }
[[nodiscard]] constexpr uint8_t alphaOf(Argb c) { return static_cast<uint8_t>(c >> 24); }
[[nodiscard]] constexpr uint8_t redOf(Argb c) { return static_cast<uint8_t>(c >> 16); }
[[nodiscard]] constexpr uint8_t greenOf(Argb c) { return static_cast<uint8_t>(c >> 8); }
[[nodiscard]] constexpr uint8_t blueOf(Argb c) { return static_cast<uint8_t>(c); }
[[nodiscard]] constexpr Argb withAlpha(Argb c, uint8_t a) {
    return (c & 0xFFFFFFu) | (Argb{a} << 24);
}
// The colour with its alpha multiplied by `opacity` (0..1), rounded.
[[nodiscard]] Argb withOpacity(Argb c, double opacity);

// Hue in degrees 0..360, saturation, lightness and alpha 0..1.
struct Hsl {
    double hue = 0;
    double saturation = 0;
    double lightness = 0;
    double alpha = 1;
};
[[nodiscard]] Hsl toHsl(Argb c);
[[nodiscard]] Argb fromHsl(const Hsl& hsl);

// Channel-by-channel blend from a to b at t (0 gives a, 1 gives b), alpha included.
[[nodiscard]] Argb lerpColor(Argb a, Argb b, double t);
// `top` drawn over an opaque `bottom` (source-over); the result is opaque.
[[nodiscard]] Argb alphaBlend(Argb top, Argb bottom);

// The fallback of colorFromHex when none is given: #9896AA.
inline constexpr Argb kDefaultHexFallback = graph::kFallbackColor;

// Hex text to colour: the graph's one parser (six digits RRGGBB, eight AARRGGBB, anything else
// the fallback).
using graph::colorFromHex;
// A typed colour code: an optional "#" and six hex digits (either case), blanks around it
// ignored; none for anything else. Gives an opaque colour.
[[nodiscard]] std::optional<Argb> parseRgbHex(std::string_view text);
// "#rrggbb", lower case, alpha dropped.
[[nodiscard]] std::string colorToHex(Argb c);
// The same text form; the name screens use for it.
[[nodiscard]] inline std::string rgbToHex(Argb c) { return colorToHex(c); }

// Opaque black over light backgrounds, opaque white over dark ones (WCAG relative luminance
// above 0.179 gives black).
[[nodiscard]] Argb contrastingTextColor(Argb background);
// HSL lightness × (1 − amount), or + (1 − lightness) × amount; hue, saturation and alpha kept.
[[nodiscard]] Argb darkenColor(Argb c, double amount);
[[nodiscard]] Argb lightenColor(Argb c, double amount);

}  // namespace tambrel::shell
