/*
 * Colour arithmetic on packed ARGB values: conversion to and from HSL, mixing, hex text and the
 * choice of a readable text colour. Darkening and lightening go through toHsl and fromHsl and
 * change only the lightness. Fractions become bytes by rounding and clamping, so results stay
 * within 0 to 255.
 */
#include "shell/color.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tambrel::shell {

namespace {

uint8_t channel(double fraction) {
    return static_cast<uint8_t>(std::clamp(std::lround(fraction * 255.0), 0L, 255L));
}

double clamp01(double v) {
    // std::clamp would hand a NaN straight through, and rounding it to an integer has no defined
    // value.
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

double hueToRgb(double p, double q, double t) {
    // One wrap is enough, since fromHsl passes a hue from 0 to 1 shifted by at most a third.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

}  // namespace

Argb withOpacity(Argb c, double opacity) {
    // Scales the alpha already there: alpha 128 at opacity 0.5 becomes 64.
    return withAlpha(c, channel(clamp01(opacity) * alphaOf(c) / 255.0));
}

Hsl toHsl(Argb c) {
    const double r = redOf(c) / 255.0;
    const double g = greenOf(c) / 255.0;
    const double b = blueOf(c) / 255.0;
    const double maxC = std::max({r, g, b});
    const double minC = std::min({r, g, b});
    const double delta = maxC - minC;
    Hsl out;
    out.alpha = alphaOf(c) / 255.0;
    out.lightness = (maxC + minC) / 2;
    // Greys have no hue; leaving here also avoids dividing by zero below.
    if (delta == 0) return out;
    out.saturation = out.lightness > 0.5 ? delta / (2 - maxC - minC) : delta / (maxC + minC);
    double hue;
    if (maxC == r) {
        // Adding 6 keeps the hue positive: red 1, green 0, blue 0.5 gives 5.5, or 330 degrees.
        hue = (g - b) / delta + (g < b ? 6 : 0);
    } else if (maxC == g) {
        hue = (b - r) / delta + 2;
    } else {
        hue = (r - g) / delta + 4;
    }
    out.hue = hue * 60;
    return out;
}

Argb fromHsl(const Hsl& hsl) {
    const double s = clamp01(hsl.saturation);
    const double l = clamp01(hsl.lightness);
    // fmod keeps the sign of its input, hence the second round: -30 becomes 330, and 360 becomes
    // 0.
    const double h = std::fmod(std::fmod(hsl.hue, 360.0) + 360.0, 360.0) / 360.0;
    double r = l, g = l, b = l;
    if (s > 0) {
        const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        const double p = 2 * l - q;
        r = hueToRgb(p, q, h + 1.0 / 3);
        g = hueToRgb(p, q, h);
        b = hueToRgb(p, q, h - 1.0 / 3);
    }
    return argb(channel(clamp01(hsl.alpha)), channel(r), channel(g), channel(b));
}

Argb lerpColor(Argb a, Argb b, double t) {
    auto mix = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(
            std::clamp(std::lround(x + (static_cast<double>(y) - x) * t), 0L, 255L));
    };
    return argb(mix(alphaOf(a), alphaOf(b)), mix(redOf(a), redOf(b)), mix(greenOf(a), greenOf(b)),
                mix(blueOf(a), blueOf(b)));
}

Argb alphaBlend(Argb top, Argb bottom) {
    const double a = alphaOf(top) / 255.0;
    auto mix = [a](uint8_t over, uint8_t under) {
        return static_cast<uint8_t>(std::clamp(std::lround(over * a + under * (1 - a)), 0L, 255L));
    };
    // The alpha of bottom is ignored: it counts as opaque, and so is the result.
    return argb(0xFF, mix(redOf(top), redOf(bottom)), mix(greenOf(top), greenOf(bottom)),
                mix(blueOf(top), blueOf(bottom)));
}

std::string colorToHex(Argb c) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "#";
    // Alpha is dropped, so it does not survive a round trip through parseRgbHex.
    for (const uint8_t v : {redOf(c), greenOf(c), blueOf(c)}) {
        out.push_back(kHex[v >> 4]);
        out.push_back(kHex[v & 0xf]);
    }
    return out;
}

Argb contrastingTextColor(Argb background) {
    auto linear = [](uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * linear(redOf(background)) +
                             0.7152 * linear(greenOf(background)) +
                             0.0722 * linear(blueOf(background));
    // Near 0.179 black and white have equal WCAG contrast, as (L + 0.05) squared equals 1.05 *
    // 0.05; lighter backgrounds get black.
    return luminance > 0.179 ? 0xFF000000u : 0xFFFFFFFFu;
}

Argb darkenColor(Argb c, double amount) {
    Hsl hsl = toHsl(c);
    // Scales towards black: lightness 0.8 with amount 0.25 becomes 0.6.
    hsl.lightness = clamp01(hsl.lightness * (1 - amount));
    return fromHsl(hsl);
}

Argb lightenColor(Argb c, double amount) {
    Hsl hsl = toHsl(c);
    // Covers a share of the way to white: 0.2 with amount 0.25 becomes 0.4.
    hsl.lightness = clamp01(hsl.lightness + (1 - hsl.lightness) * amount);
    return fromHsl(hsl);
}

std::optional<Argb> parseRgbHex(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Six digits exactly, after at most one "#"; short forms such as "#abc" and forms with alpha
    // yield none.
    if (text.size() != 6) return std::nullopt;
    uint32_t rgb = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        rgb = rgb * 16 + static_cast<uint32_t>(digit);
    }
    return opaque(rgb);
}

}  // namespace tambrel::shell
