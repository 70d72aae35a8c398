#pragma once

#include <optional>
#include <string_view>

#include "core/preferences/setting_enums.h"
#include "shell/color.h"

namespace tambrel::shell {

enum class Brightness { Light, Dark };

// The four palettes that can carry the user's overrides, in this order.
enum class ThemeSlot { Light, Dark, HighContrastLight, HighContrastDark };
inline constexpr ThemeSlot kThemeSlots[] = {
    ThemeSlot::Light, ThemeSlot::Dark, ThemeSlot::HighContrastLight, ThemeSlot::HighContrastDark};
// "light", "dark", "hc_light", "hc_dark": the keys of the profile JSON.
[[nodiscard]] std::string_view storageKey(ThemeSlot slot);
// "Light", "Dark", "High contrast (light)", "High contrast (dark)".
[[nodiscard]] std::string_view label(ThemeSlot slot);
[[nodiscard]] std::optional<ThemeSlot> themeSlotFromKey(std::string_view key);

// DarkLook (core/preferences/setting_enums.h) chooses the palette of the dark slot.
[[nodiscard]] std::string_view label(DarkLook look);  // "Navy", "Warm", "OLED"

// The thirteen colour roles a profile can override, in this order (profile JSON writes them so).
enum class ThemeColorRole {
    Accent,
    Background,
    Surface,
    SurfaceHigh,
    Border,
    Glow,
    Link,
    TextPrimary,
    TextSecondary,
    TextTertiary,
    Live,
    Warning,
    Danger,
};
[[nodiscard]] std::string_view storageKey(ThemeColorRole role);  // "accent", "surface_high", …
[[nodiscard]] std::string_view label(ThemeColorRole role);       // "Accent", "Card surface", …
[[nodiscard]] std::string_view description(ThemeColorRole role);
[[nodiscard]] std::optional<ThemeColorRole> themeColorRoleFromKey(std::string_view key);

// The look every screen draws with: named colours (opaque ARGB) and three flags. Screens name
// colours by field (the divider is `border`, a muted caption `textTertiary`), never by value.
// A plain value: copy it, compare it, change a copy.
struct ThemeLook {
    Brightness brightness = Brightness::Dark;
    Argb background = 0;
    Argb surface = 0;
    Argb surfaceHigh = 0;
    Argb border = 0;
    bool highContrast = false;
    bool backdropDecoration = true;
    std::optional<Argb> glow;  // absent: users of the glow take `accent`
    Argb accent = 0;
    Argb accentDeep = 0;
    Argb textPrimary = 0;
    Argb textSecondary = 0;
    Argb textTertiary = 0;
    Argb live = 0;
    Argb link = 0;
    Argb linkMuted = 0;
    Argb danger = 0;
    Argb warning = 0;

    bool operator==(const ThemeLook&) const = default;

    [[nodiscard]] bool isDark() const { return brightness == Brightness::Dark; }
    [[nodiscard]] Argb glowOrAccent() const { return glow.value_or(accent); }

    // A copy with `accent` set and `accentDeep`, `link` and `linkMuted` derived from it; the glow
    // is left alone.
    [[nodiscard]] ThemeLook withAccent(Argb color) const;
    // A copy with the role's field set (the accent through withAccent).
    [[nodiscard]] ThemeLook withRole(ThemeColorRole role, Argb color) const;
    // The colour a role currently has (the glow answers glowOrAccent()).
    [[nodiscard]] Argb roleColor(ThemeColorRole role) const;
    // Blend towards `other`: colours channel by channel; brightness and the two flags switch at
    // t ≥ 0.5 (or NaN); the glow blends when either side has one (the other using its accent).
    [[nodiscard]] ThemeLook lerp(const ThemeLook& other, double t) const;
};

// The colour at HSL lightness `lightness` (clamped) with saturation capped at 0.55.
[[nodiscard]] Argb accentShade(Argb color, double lightness);

// The built-in look of a slot; the dark look only matters for the dark slot.
[[nodiscard]] ThemeLook basePaletteFor(ThemeSlot slot, DarkLook darkLook = DarkLook::Warm);

// The look in effect before any setting was read: the warm dark palette.
[[nodiscard]] inline ThemeLook defaultThemeLook() {
    return basePaletteFor(ThemeSlot::Dark, DarkLook::Warm);
}

}  // namespace tambrel::shell
