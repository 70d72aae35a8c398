#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "shell/theme_look.h"

namespace tambrel::shell {

// The user's overrides of one slot: colours by role (always opaque) and, optionally, the
// backdrop decoration flag. Empty means no colour and no flag.
class ThemeProfile {
public:
    [[nodiscard]] const std::map<ThemeColorRole, Argb>& colors() const { return m_colors; }
    [[nodiscard]] std::optional<Argb> color(ThemeColorRole role) const;
    [[nodiscard]] const std::optional<bool>& backdropDecoration() const { return m_backdrop; }
    [[nodiscard]] bool isEmpty() const { return m_colors.empty() && !m_backdrop; }

    // A copy with the role set to the colour made opaque, or removed for none.
    [[nodiscard]] ThemeProfile withColor(ThemeColorRole role, std::optional<Argb> color) const;
    [[nodiscard]] ThemeProfile withBackdropDecoration(std::optional<bool> flag) const;

    // {"colors": {role key: "#rrggbb", … in role order}, "backdropDecoration": bool}; each part
    // only when present.
    [[nodiscard]] Json toJson() const;
    // Not an object gives the empty profile; unknown roles and unreadable colours are skipped.
    [[nodiscard]] static ThemeProfile fromJson(const Json& value);

    bool operator==(const ThemeProfile&) const = default;

private:
    std::map<ThemeColorRole, Argb> m_colors;
    std::optional<bool> m_backdrop;
};

// The profiles of every slot. A slot without a profile uses its built-in palette; an empty
// profile is never kept.
class ThemeProfiles {
public:
    [[nodiscard]] ThemeProfile profileFor(ThemeSlot slot) const;
    [[nodiscard]] ThemeProfiles withProfile(ThemeSlot slot, const ThemeProfile& profile) const;
    [[nodiscard]] bool isEmpty() const { return m_profiles.empty(); }
    [[nodiscard]] const std::map<ThemeSlot, ThemeProfile>& profilesBySlot() const {
        return m_profiles;
    }

    // {"version": 1, "profiles": {slot key: profile, … in slot order}}.
    [[nodiscard]] Json toJson() const;
    // Not an object, or "profiles" not an object, gives empty profiles; "version" is not read.
    [[nodiscard]] static ThemeProfiles fromJson(const Json& value);

    bool operator==(const ThemeProfiles&) const = default;

private:
    std::map<ThemeSlot, ThemeProfile> m_profiles;
};

// The stored text of `theme_profiles` (compact JSON).
[[nodiscard]] std::string encodeThemeProfiles(const ThemeProfiles& profiles);
// The stored text read back: empty or undecodable text gives empty profiles.
[[nodiscard]] ThemeProfiles decodeThemeProfiles(std::string_view text);

// A profile colour text: trimmed, "^#?(?:[0-9a-fA-F]{2})?([0-9a-fA-F]{6})$"; the six digits are
// the opaque colour, leading alpha digits are ignored. None for anything else ("#F00" too).
[[nodiscard]] std::optional<Argb> parseProfileColor(std::string_view text);

// Profiles migrated from the older `high_contrast_accent` text: a readable colour becomes the
// accent of both high-contrast slots; anything else gives empty profiles.
[[nodiscard]] ThemeProfiles migrateHighContrastAccent(std::optional<std::string_view> text);

// The look of one slot: its built-in palette, then the profile's accent (or, outside the
// high-contrast slots, the system's accent colour), then every other role of the profile, then
// the profile's backdrop flag.
[[nodiscard]] ThemeLook resolveThemeLook(const ThemeProfiles& profiles, ThemeSlot slot,
                                         DarkLook darkLook, std::optional<Argb> systemAccent);

// Everything the current look depends on.
struct ThemeSettings {
    ThemeMode mode = ThemeMode::System;
    bool highContrast = false;
    DarkLook darkLook = DarkLook::Warm;
    ThemeProfiles profiles;
    std::optional<Argb> systemAccent;

    bool operator==(const ThemeSettings&) const = default;
};

// Dark or light from the mode, the platform's brightness deciding for "system".
[[nodiscard]] Brightness effectiveBrightness(ThemeMode mode, Brightness platform);
// The slot in use for a brightness.
[[nodiscard]] ThemeSlot slotFor(Brightness brightness, bool highContrast);
// The current look for the settings and the platform's brightness.
[[nodiscard]] ThemeLook currentLookFor(const ThemeSettings& settings, Brightness platform);

// The system accent colour from the active system's colour text: none for no system or an empty
// text, else colorFromHex with the fallback #CDA84C.
[[nodiscard]] std::optional<Argb> systemAccentFromText(std::optional<std::string_view> text);

}  // namespace tambrel::shell
