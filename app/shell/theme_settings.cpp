/*
 * Connects the theme settings to the state container and the preference store. Reading gathers the
 * provider values into one ThemeSettings; the setters await the write and throw
 * SettingNotSavedError when it fails. The migration works on the store directly.
 */
#include "shell/theme_settings.h"

#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "shell/settings_actions.h"

namespace tambrel::shell {

ThemeSettings readThemeSettings(state::Container& container, std::optional<Argb> systemAccent) {
    ThemeSettings settings;
    settings.mode = container.read(themeModeProvider);
    settings.highContrast = container.read(highContrastEnabledProvider);
    settings.darkLook = container.read(darkLookProvider);
    settings.profiles = ThemeProfiles::fromJson(container.read(themeProfilesProvider));
    settings.systemAccent = systemAccent;
    return settings;
}

// Returns profiles only when they could not be saved, so the caller can still use them; none means
// there is nothing to carry over by hand.
QCoro::Task<std::optional<ThemeProfiles>> migrateHighContrastAccentPreference(
    PreferenceStore& preferences) {
    const std::string oldKey = prefkeys::kHighContrastAccent;
    if (!preferences.contains(oldKey)) co_return std::nullopt;
    std::optional<std::string> text;
    try {
        text = preferences.getString(oldKey);
    } catch (...) {
        text.reset();  // a value of another type is no colour
    }
    // Existing profiles win, and the old accent is then removed unused. An unreadable accent still
    // stores an empty set.
    if (!preferences.contains("theme_profiles")) {
        const ThemeProfiles migrated = migrateHighContrastAccent(text);
        QCoro::Task<bool> write =
            preferences.setString("theme_profiles", encodeThemeProfiles(migrated));
        const bool written = co_await std::move(write);
        // Leaving before the removal keeps the old key, so a later run can try again. Removing it
        // first could lose the accent.
        if (!written) co_return migrated;
    }
    QCoro::Task<bool> removal = preferences.remove(oldKey);
    co_await std::move(removal);
    co_return std::nullopt;
}

// `container` is used again after a suspension, so it must outlive the task. `change` is held by
// value and gets an empty profile when the slot has none.
QCoro::Task<void> updateThemeSlot(state::Container& container, ThemeSlot slot,
                                  std::function<ThemeProfile(const ThemeProfile&)> change) {
    auto& notifier = container.notifier(themeProfilesProvider);
    QCoro::Task<void> loading = notifier.waitLoaded();
    co_await std::move(loading);
    // The holder may have been rebuilt while we waited: take it again.
    auto& live = container.notifier(themeProfilesProvider);
    // Read after the wait, so the change builds on the loaded profiles. Nothing suspends between
    // this read and the set() call.
    const ThemeProfiles current = ThemeProfiles::fromJson(live.state());
    const ThemeProfiles next = current.withProfile(slot, change(current.profileFor(slot)));
    if (next == current) co_return;
    QCoro::Task<bool> write = live.set(next.toJson());
    if (!co_await std::move(write)) throw SettingNotSavedError("themeProfiles");
}

// A failed write leaves the new state in memory (the holder logs why) and throws
// SettingNotSavedError, so that the screen can say the choice lasts this session only.
QCoro::Task<void> setThemeMode(state::Container& container, ThemeMode mode) {
    QCoro::Task<bool> setting = container.notifier(themeModeProvider).set(mode);
    if (!co_await std::move(setting)) throw SettingNotSavedError("themeMode");
}

QCoro::Task<void> setDarkLook(state::Container& container, DarkLook look) {
    QCoro::Task<bool> setting = container.notifier(darkLookProvider).set(look);
    if (!co_await std::move(setting)) throw SettingNotSavedError("darkLook");
}

QCoro::Task<void> setHighContrastEnabled(state::Container& container, bool enabled) {
    QCoro::Task<bool> setting = container.notifier(highContrastEnabledProvider).set(enabled);
    if (!co_await std::move(setting)) throw SettingNotSavedError("highContrastEnabled");
}

// An absent `family` is handed to the notifier like a name, so clearing the font reports a failed
// write the same way.
QCoro::Task<void> setFontFamily(state::Container& container, std::optional<std::string> family) {
    QCoro::Task<bool> setting = container.notifier(fontFamilyProvider).set(std::move(family));
    if (!co_await std::move(setting)) throw SettingNotSavedError("fontFamily");
}

QCoro::Task<void> setEmojiFontFamily(state::Container& container,
                                     std::optional<std::string> family) {
    QCoro::Task<bool> setting = container.notifier(emojiFontFamilyProvider).set(std::move(family));
    if (!co_await std::move(setting)) throw SettingNotSavedError("emojiFontFamily");
}

}  // namespace tambrel::shell
