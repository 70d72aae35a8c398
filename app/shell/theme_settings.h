#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/theme_profiles.h"

namespace tambrel {
class PreferenceStore;
namespace state {
class Container;
}
}  // namespace tambrel

namespace tambrel::shell {

// The look settings as the application keeps them: the preference-backed holders of
// core/preferences (theme mode, high contrast, dark look, the colour profiles as their JSON),
// read here as one ThemeSettings, and the changes of the colour profiles.

// The settings the holders hold now. The system accent colour is not stored: pass it in (none
// while the active system has no colour).
[[nodiscard]] ThemeSettings readThemeSettings(state::Container& container,
                                              std::optional<Argb> systemAccent = std::nullopt);

// Moves the older "high_contrast_accent" into "theme_profiles" before the profiles holder loads:
// when "theme_profiles" is absent, the migrated profiles (the accent of both high-contrast
// slots, or empty for an unreadable colour) are written there; when that write fails the older
// key stays for the next start and the migrated profiles are returned so the caller can keep
// them in memory. Then "high_contrast_accent" is removed. Nothing happens without the older key.
QCoro::Task<std::optional<ThemeProfiles>> migrateHighContrastAccentPreference(
    PreferenceStore& preferences);

// Changes one slot's profile: waits for the holder's first load, applies `change` to the
// slot's profile (an empty one when it has none) and, only when the profiles differ, sets them
// and writes "theme_profiles". An empty result removes the slot. A write the file refuses
// throws SettingNotSavedError after the state is set.
QCoro::Task<void> updateThemeSlot(state::Container& container, ThemeSlot slot,
                                  std::function<ThemeProfile(const ThemeProfile&)> change);

// The look setters of the appearance settings: each sets its holder's state first, then writes
// its key ("theme_mode", "dark_look", "high_contrast_enabled", "font_family",
// "emoji_font_family"). Choosing the platform font (none) removes the font key. A write the
// file refuses throws SettingNotSavedError after the state is set.
QCoro::Task<void> setThemeMode(state::Container& container, ThemeMode mode);
QCoro::Task<void> setDarkLook(state::Container& container, DarkLook look);
QCoro::Task<void> setHighContrastEnabled(state::Container& container, bool enabled);
QCoro::Task<void> setFontFamily(state::Container& container, std::optional<std::string> family);
QCoro::Task<void> setEmojiFontFamily(state::Container& container,
                                     std::optional<std::string> family);

}  // namespace tambrel::shell
