/*
 * Works out which theme slot is in use or being edited, and which colour pairs of a profile are
 * hard to read. Slot functions translate between settings, editor modes and the four slots without
 * storing anything. For contrast, contrastWarnings measures role pairs and sorts them, warningFor
 * picks one for a row by relying on that order, and contrastWarningText words it.
 */
#include "shell/theme_editor.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tambrel::shell {

namespace {

// These eight roles are each paired with the three backgrounds below, so at most 24 pairs are
// tested. A role missing from both lists can never warn.
constexpr ThemeColorRole kForegroundRoles[] = {
    ThemeColorRole::TextPrimary, ThemeColorRole::TextSecondary, ThemeColorRole::TextTertiary,
    ThemeColorRole::Accent,      ThemeColorRole::Link,          ThemeColorRole::Live,
    ThemeColorRole::Warning,     ThemeColorRole::Danger,
};
constexpr ThemeColorRole kBackgroundRoles[] = {
    ThemeColorRole::Background,
    ThemeColorRole::Surface,
    ThemeColorRole::SurfaceHigh,
};

std::string lowerCase(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values other than EOF, so the lambda takes each character
    // as unsigned char.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

double relativeLuminance(Argb c) {
    // Undoes the sRGB curve, with a straight line near black. The grey 0x80 is 0.502 of full scale
    // but only about 0.216 in linear light.
    auto linear = [](uint8_t v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(redOf(c)) + 0.7152 * linear(greenOf(c)) + 0.0722 * linear(blueOf(c));
}

double contrastRatio(Argb a, Argb b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Taking the larger luminance on top makes the argument order irrelevant, and the 0.05 keeps
    // the divisor above zero. White against black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ThemeSlot themeSlotInUse(ThemeMode mode, bool highContrast, Brightness platform) {
    return slotFor(effectiveBrightness(mode, platform), highContrast);
}

// Both high-contrast slots map to one mode, which loses their brightness;
// highContrastBrightnessFor supplies it. Passing both results to editedSlot gives back the
// starting slot for all four.
ThemeEditMode editModeFor(ThemeSlot inUse) {
    switch (inUse) {
        case ThemeSlot::HighContrastLight:
        case ThemeSlot::HighContrastDark:
            return ThemeEditMode::HighContrast;
        case ThemeSlot::Dark:
            return ThemeEditMode::Dark;
        case ThemeSlot::Light:
            break;
    }
    return ThemeEditMode::Light;
}

Brightness highContrastBrightnessFor(ThemeSlot inUse) {
    return inUse == ThemeSlot::Dark || inUse == ThemeSlot::HighContrastDark ? Brightness::Dark
                                                                            : Brightness::Light;
}

// The brightness matters only in HighContrast mode and is ignored in the other two.
ThemeSlot editedSlot(ThemeEditMode mode, Brightness highContrastBrightness) {
    switch (mode) {
        case ThemeEditMode::HighContrast:
            return highContrastBrightness == Brightness::Dark ? ThemeSlot::HighContrastDark
                                                              : ThemeSlot::HighContrastLight;
        case ThemeEditMode::Dark:
            return ThemeSlot::Dark;
        case ThemeEditMode::Light:
            break;
    }
    return ThemeSlot::Light;
}

bool isHighContrastSlot(ThemeSlot slot) {
    return slot == ThemeSlot::HighContrastLight || slot == ThemeSlot::HighContrastDark;
}

// The profile decides which pairs are tested, while the colours come from the look. The look
// should therefore be resolved from the same profile, or the ratios describe other colours.
std::vector<ContrastWarning> contrastWarnings(const ThemeProfile& profile, const ThemeLook& look) {
    const bool accentSet = profile.color(ThemeColorRole::Accent).has_value();
    std::vector<ContrastWarning> warnings;
    for (ThemeColorRole fg : kForegroundRoles) {
        const bool fgSet = profile.color(fg).has_value();
        for (ThemeColorRole bg : kBackgroundRoles) {
            const bool touched =
                fgSet || profile.color(bg).has_value() || (fg == ThemeColorRole::Link && accentSet);
            if (!touched) continue;
            const double ratio = contrastRatio(look.roleColor(fg), look.roleColor(bg));
            // The comparison is strict, so a ratio of exactly 4.5 gives no warning.
            if (ratio < kMinimumTextContrast) warnings.push_back({fg, bg, ratio});
        }
    }
    // Stable, so pairs with equal ratios keep the order of the role tables and the result is
    // repeatable.
    std::stable_sort(
        warnings.begin(), warnings.end(),
        [](const ContrastWarning& a, const ContrastWarning& b) { return a.ratio < b.ratio; });
    return warnings;
}

std::optional<ContrastWarning> warningFor(const std::vector<ContrastWarning>& warnings,
                                          ThemeColorRole role) {
    for (const ContrastWarning& w : warnings) {
        if (w.foreground == role || w.background == role) return w;
    }
    return std::nullopt;
}

std::string contrastWarningText(ThemeColorRole rowRole, const ContrastWarning& warning) {
    const bool isForeground = rowRole == warning.foreground;
    const ThemeColorRole other = isForeground ? warning.background : warning.foreground;
    // Rounded down to tenths, with a tiny allowance so that a ratio of exactly 3.3 held as
    // 3.2999… still shows 3.3. Written by hand: the C library's formatting follows the locale's
    // decimal mark.
    const auto tenths = static_cast<long>(std::floor(warning.ratio * 10.0 + 1e-9));
    // A ratio of 3.27 becomes 32 tenths, then "3" and "2"; 3.0 becomes 30 and keeps its ".0".
    const std::string ratio = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    return "Low contrast: " + ratio + ":1 " + (isForeground ? "on" : "against") + " " +
           lowerCase(label(other)) + ". Text needs at least 4.5:1 (WCAG AA).";
}

Argb defaultRoleColor(const ThemeProfile& profile, ThemeColorRole role, ThemeSlot slot,
                      DarkLook darkLook, std::optional<Argb> systemAccent) {
    // The empty value clears just this role. Other overrides stay, so the default of the link
    // still follows an accent set in the profile.
    const ThemeProfiles without = ThemeProfiles().withProfile(slot, profile.withColor(role, {}));
    return resolveThemeLook(without, slot, darkLook, systemAccent).roleColor(role);
}

}  // namespace tambrel::shell
