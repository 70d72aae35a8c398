/*
 * Turns a slot and a dark-look choice into a ThemeLook, and supplies the keys and labels that
 * identify slots and colour roles. basePaletteFor picks a constant palette and lookOf widens it
 * into a look; withAccent, withRole and lerp then return changed copies, so a look already handed
 * out is not altered. The role and slot tables are indexed by enum value, so their order must
 * match the enums. Apply an accent before a link colour, since setting the accent replaces the
 * link.
 */
#include "shell/theme_look.h"

#include <QtCore/QCoreApplication>
#include <algorithm>
#include <cmath>

namespace tambrel::shell {

namespace {

// The views refer to string literals, so the text returned by storageKey, label and description
// stays valid for the whole run.
struct RoleInfo {
    ThemeColorRole role;
    std::string_view key;
    std::string_view label;
    std::string_view description;
};

// Rows must stand in enum order, because info() indexes by value: Border is the fifth enumerator,
// value 4, and has to be row 4. QT_TRANSLATE_NOOP only marks a literal for extraction; the table
// keeps the source text, and translating it takes a lookup in the "ThemeLook" context.
constexpr RoleInfo kRoles[] = {
    {ThemeColorRole::Accent, "accent", QT_TRANSLATE_NOOP("ThemeLook", "Accent"),
     QT_TRANSLATE_NOOP("ThemeLook", "Headings, buttons, highlights and selection")},
    {ThemeColorRole::Background, "background", QT_TRANSLATE_NOOP("ThemeLook", "Background"),
     QT_TRANSLATE_NOOP("ThemeLook", "The felt behind every screen")},
    {ThemeColorRole::Surface, "surface", QT_TRANSLATE_NOOP("ThemeLook", "Card surface"),
     QT_TRANSLATE_NOOP("ThemeLook", "Cards, panels and sheets")},
    {ThemeColorRole::SurfaceHigh, "surface_high", QT_TRANSLATE_NOOP("ThemeLook", "Raised surface"),
     QT_TRANSLATE_NOOP("ThemeLook", "Fields, menus and panels set on a card")},
    {ThemeColorRole::Border, "border", QT_TRANSLATE_NOOP("ThemeLook", "Border"),
     QT_TRANSLATE_NOOP("ThemeLook", "Outlines, dividers and the felt lines")},
    {ThemeColorRole::Glow, "glow", QT_TRANSLATE_NOOP("ThemeLook", "Glow"),
     QT_TRANSLATE_NOOP("ThemeLook", "The soft sheen on the felt. Follows the accent")},
    {ThemeColorRole::Link, "link", QT_TRANSLATE_NOOP("ThemeLook", "Link"),
     QT_TRANSLATE_NOOP("ThemeLook", "Links and tappable text. Follows the accent")},
    {ThemeColorRole::TextPrimary, "text", QT_TRANSLATE_NOOP("ThemeLook", "Text"),
     QT_TRANSLATE_NOOP("ThemeLook", "Names, titles and body text")},
    {ThemeColorRole::TextSecondary, "text_secondary",
     QT_TRANSLATE_NOOP("ThemeLook", "Secondary text"),
     QT_TRANSLATE_NOOP("ThemeLook", "Subtitles and captions")},
    {ThemeColorRole::TextTertiary, "text_muted", QT_TRANSLATE_NOOP("ThemeLook", "Muted text"),
     QT_TRANSLATE_NOOP("ThemeLook", "Hints and the quietest labels")},
    {ThemeColorRole::Live, "live", QT_TRANSLATE_NOOP("ThemeLook", "Live"),
     QT_TRANSLATE_NOOP("ThemeLook", "Fronting, healthy and succeeded states")},
    {ThemeColorRole::Warning, "warning", QT_TRANSLATE_NOOP("ThemeLook", "Warning"),
     QT_TRANSLATE_NOOP("ThemeLook", "States that need attention")},
    {ThemeColorRole::Danger, "danger", QT_TRANSLATE_NOOP("ThemeLook", "Danger"),
     QT_TRANSLATE_NOOP("ThemeLook", "Errors and destructive actions")},
};

// No range check: a role cast from an arbitrary integer would read past the table. Text from
// outside goes through themeColorRoleFromKey instead, which can answer none.
const RoleInfo& info(ThemeColorRole role) { return kRoles[static_cast<size_t>(role)]; }

struct SlotInfo {
    std::string_view key;
    std::string_view label;
};
// Indexed by ThemeSlot, so HighContrastLight (value 2) must stay in third place. The keys are what
// saved profiles are looked up by: renaming one makes themeSlotFromKey miss the profiles stored
// under the old name.
constexpr SlotInfo kSlots[] = {
    {"light", QT_TRANSLATE_NOOP("ThemeLook", "Light")},
    {"dark", QT_TRANSLATE_NOOP("ThemeLook", "Dark")},
    {"hc_light", QT_TRANSLATE_NOOP("ThemeLook", "High contrast (light)")},
    {"hc_dark", QT_TRANSLATE_NOOP("ThemeLook", "High contrast (dark)")},
};

// The palettes fill this by position, so the field order is part of their meaning. Ten colours in
// a row share one type, and swapping two of them still compiles.
struct Palette {
    Brightness brightness;
    uint32_t background, surface, surfaceHigh, border;
    bool highContrast, backdrop;
    uint32_t accent, accentDeep, textPrimary, textSecondary, textTertiary, live, link, linkMuted,
        danger, warning;
};

// Colours as RRGGBB; every built-in colour is opaque and no palette has a glow.
constexpr Palette kLight = {
    Brightness::Light, 0xFCF9F2, 0xF4EEDF, 0xFAF6EB, 0xE0D4B5, false,    true,
    0x8A6E2E,          0x6E5722, 0x2B211B, 0x66584B, 0x766757, 0x1F8A72, 0x8A6E2E,
    0xB89343,          0xB3261E, 0x9A5B00};
constexpr Palette kNavy = {
    Brightness::Dark, 0x0C0E18, 0x141828, 0x1B2038, 0x262D48, false,    true,
    0xCDA84C,         0x8A6E2E, 0xE8E5F0, 0x9896AA, 0x5A5870, 0x3DCFB0, 0xD9B66A,
    0x8A6E2E,         0xE57373, 0xE0A458};
constexpr Palette kWarm = {
    Brightness::Dark, 0x17120F, 0x211A15, 0x2C231C, 0x514034, false,    true,
    0xCDA84C,         0x8A6E2E, 0xF3E9DC, 0xC4B29F, 0xA59281, 0x3DCFB0, 0xD9B66A,
    0x8A6E2E,         0xE57373, 0xE0A458};
// Differs from kWarm only in its background, surfaces and border; a change to the warm accent,
// text or state colours has to be repeated here if the two are to stay alike.
constexpr Palette kOled = {
    Brightness::Dark, 0x000000, 0x0D0A08, 0x1A1512, 0x3A2C22, false,    true,
    0xCDA84C,         0x8A6E2E, 0xF3E9DC, 0xC4B29F, 0xA59281, 0x3DCFB0, 0xD9B66A,
    0x8A6E2E,         0xE57373, 0xE0A458};
// Surface equals background in both high-contrast palettes, which leaves the border to set a card
// apart. The links are blue rather than a shade of the accent, until withAccent replaces them.
constexpr Palette kHighContrastLight = {
    Brightness::Light, 0xFFFFFF, 0xFFFFFF, 0xE8E8E8, 0x000000, true,     false,
    0x6B4E00,          0x8A6800, 0x000000, 0x262626, 0x4D4D4D, 0x00662B, 0x0645AD,
    0x3355AA,          0xB00020, 0x8A4B00};
constexpr Palette kHighContrastDark = {
    Brightness::Dark, 0x000000, 0x000000, 0x1A1A1A, 0xFFFFFF, true,     false,
    0xFFD400,         0xC9AC00, 0xFFFFFF, 0xE6E6E6, 0xBFBFBF, 0x00E68A, 0x6DB8FF,
    0x4A8FD1,         0xFF6B6B, 0xFFB000};

// Adds full alpha, so 0x8A6E2E becomes 0xFF8A6E2E. The glow is left absent, which makes
// glowOrAccent() answer the accent. A colour added to Palette must be copied here too, or the look
// keeps its default of 0.
ThemeLook lookOf(const Palette& p) {
    ThemeLook look;
    look.brightness = p.brightness;
    look.background = opaque(p.background);
    look.surface = opaque(p.surface);
    look.surfaceHigh = opaque(p.surfaceHigh);
    look.border = opaque(p.border);
    look.highContrast = p.highContrast;
    look.backdropDecoration = p.backdrop;
    look.accent = opaque(p.accent);
    look.accentDeep = opaque(p.accentDeep);
    look.textPrimary = opaque(p.textPrimary);
    look.textSecondary = opaque(p.textSecondary);
    look.textTertiary = opaque(p.textTertiary);
    look.live = opaque(p.live);
    look.link = opaque(p.link);
    look.linkMuted = opaque(p.linkMuted);
    look.danger = opaque(p.danger);
    look.warning = opaque(p.warning);
    return look;
}

}  // namespace

std::string_view storageKey(ThemeSlot slot) { return kSlots[static_cast<size_t>(slot)].key; }
std::string_view label(ThemeSlot slot) { return kSlots[static_cast<size_t>(slot)].label; }
// The match is exact and case-sensitive: "dark" is found, while "Dark", which is the label, gives
// none.
std::optional<ThemeSlot> themeSlotFromKey(std::string_view key) {
    for (const ThemeSlot slot : kThemeSlots) {
        if (storageKey(slot) == key) return slot;
    }
    return std::nullopt;
}

std::string_view label(DarkLook look) {
    switch (look) {
        case DarkLook::Navy:
            return "Navy";
        case DarkLook::Warm:
            return "Warm";
        case DarkLook::Oled:
            return "OLED";
    }
    // Reached only by a value outside the enumerators; the answer agrees with basePaletteFor,
    // which also falls back to the warm palette.
    return "Warm";
}

std::string_view storageKey(ThemeColorRole role) { return info(role).key; }
std::string_view label(ThemeColorRole role) { return info(role).label; }
std::string_view description(ThemeColorRole role) { return info(role).description; }
std::optional<ThemeColorRole> themeColorRoleFromKey(std::string_view key) {
    for (const auto& r : kRoles) {
        if (r.key == key) return r.role;
    }
    return std::nullopt;
}

// Keeps the hue and replaces the lightness outright, so the lightness of the input does not
// matter. Pure red at 0.3 has its saturation cut from 1 to 0.55, which gives red about 0.465 and
// green and blue about 0.135.
Argb accentShade(Argb color, double lightness) {
    Hsl hsl = toHsl(color);
    // NaN is handled first because comparisons with it are false, so clamp could not bring it into
    // range.
    hsl.lightness = std::isnan(lightness) ? 0 : std::clamp(lightness, 0.0, 1.0);
    hsl.saturation = std::min(hsl.saturation, 0.55);
    return fromHsl(hsl);
}

// Starts from the current brightness, so call it on a look whose brightness is already right. A
// link set earlier is overwritten.
ThemeLook ThemeLook::withAccent(Argb color) const {
    ThemeLook out = *this;
    out.accent = color;
    out.accentDeep = accentShade(color, 0.3);
    // The link takes the lightness that contrasts with the background: 0.55 on dark, 0.3 on light.
    // linkMuted takes the other one, so on a dark look it equals accentDeep and on a light look
    // the link does.
    out.link = accentShade(color, isDark() ? 0.55 : 0.3);
    out.linkMuted = accentShade(color, isDark() ? 0.3 : 0.55);
    return out;
}

// Colours are stored as given, alpha included; ThemeProfile is what makes overrides opaque.
// Setting Link leaves linkMuted as it was, since only withAccent derives that one.
ThemeLook ThemeLook::withRole(ThemeColorRole role, Argb color) const {
    ThemeLook out = *this;
    switch (role) {
        case ThemeColorRole::Accent:
            return withAccent(color);
        case ThemeColorRole::Background:
            out.background = color;
            break;
        case ThemeColorRole::Surface:
            out.surface = color;
            break;
        case ThemeColorRole::SurfaceHigh:
            out.surfaceHigh = color;
            break;
        case ThemeColorRole::Border:
            out.border = color;
            break;
        case ThemeColorRole::Glow:
            out.glow = color;
            break;
        case ThemeColorRole::Link:
            out.link = color;
            break;
        case ThemeColorRole::TextPrimary:
            out.textPrimary = color;
            break;
        case ThemeColorRole::TextSecondary:
            out.textSecondary = color;
            break;
        case ThemeColorRole::TextTertiary:
            out.textTertiary = color;
            break;
        case ThemeColorRole::Live:
            out.live = color;
            break;
        case ThemeColorRole::Warning:
            out.warning = color;
            break;
        case ThemeColorRole::Danger:
            out.danger = color;
            break;
    }
    return out;
}

// The glow answer does not tell a set glow from an absent one. Writing it back through withRole
// would fix the glow at today's accent, and it would no longer follow later accent changes.
Argb ThemeLook::roleColor(ThemeColorRole role) const {
    switch (role) {
        case ThemeColorRole::Accent:
            return accent;
        case ThemeColorRole::Background:
            return background;
        case ThemeColorRole::Surface:
            return surface;
        case ThemeColorRole::SurfaceHigh:
            return surfaceHigh;
        case ThemeColorRole::Border:
            return border;
        case ThemeColorRole::Glow:
            return glowOrAccent();
        case ThemeColorRole::Link:
            return link;
        case ThemeColorRole::TextPrimary:
            return textPrimary;
        case ThemeColorRole::TextSecondary:
            return textSecondary;
        case ThemeColorRole::TextTertiary:
            return textTertiary;
        case ThemeColorRole::Live:
            return live;
        case ThemeColorRole::Warning:
            return warning;
        case ThemeColorRole::Danger:
            return danger;
    }
    return accent;
}

ThemeLook ThemeLook::lerp(const ThemeLook& other, double t) const {
    ThemeLook out = *this;
    // A NaN `t` counts as the finished blend: the flags switch and the colours are mixed with 1.0.
    // Flags have no midpoint, so at 0.49 they are still this look's and at 0.5 the other's.
    const bool switchOver = std::isnan(t) || t >= 0.5;
    const double u = std::isnan(t) ? 1.0 : t;
    auto mix = [u](Argb a, Argb b) { return lerpColor(a, b, u); };
    out.brightness = switchOver ? other.brightness : brightness;
    out.highContrast = switchOver ? other.highContrast : highContrast;
    out.backdropDecoration = switchOver ? other.backdropDecoration : backdropDecoration;
    out.background = mix(background, other.background);
    out.surface = mix(surface, other.surface);
    out.surfaceHigh = mix(surfaceHigh, other.surfaceHigh);
    out.border = mix(border, other.border);
    out.accent = mix(accent, other.accent);
    out.accentDeep = mix(accentDeep, other.accentDeep);
    out.textPrimary = mix(textPrimary, other.textPrimary);
    out.textSecondary = mix(textSecondary, other.textSecondary);
    out.textTertiary = mix(textTertiary, other.textTertiary);
    out.live = mix(live, other.live);
    out.link = mix(link, other.link);
    out.linkMuted = mix(linkMuted, other.linkMuted);
    out.danger = mix(danger, other.danger);
    out.warning = mix(warning, other.warning);
    // With no glow on either side the result has none and follows the blended accent. With one on
    // either side the result carries an explicit glow for any `t`, even when `other` has none.
    if (glow || other.glow) {
        out.glow = mix(glowOrAccent(), other.glowOrAccent());
    } else {
        out.glow.reset();
    }
    return out;
}

// Warm leaves the inner switch and shares the return below it with values outside the enumerators,
// so a dark slot yields a look whatever `darkLook` holds.
ThemeLook basePaletteFor(ThemeSlot slot, DarkLook darkLook) {
    switch (slot) {
        case ThemeSlot::Light:
            return lookOf(kLight);
        case ThemeSlot::Dark:
            switch (darkLook) {
                case DarkLook::Navy:
                    return lookOf(kNavy);
                case DarkLook::Oled:
                    return lookOf(kOled);
                case DarkLook::Warm:
                    break;
            }
            return lookOf(kWarm);
        case ThemeSlot::HighContrastLight:
            return lookOf(kHighContrastLight);
        case ThemeSlot::HighContrastDark:
            return lookOf(kHighContrastDark);
    }
    return lookOf(kWarm);
}

}  // namespace tambrel::shell
