/*
 * Gives backups a read function that returns normalised profile JSON and a restore function that
 * writes such JSON back to the preferences.
 */
#include "shell/theme_profiles_backup.h"

#include "core/preferences/preference_store.h"
#include "shell/theme_profiles.h"

namespace tambrel::shell {
namespace {

// `get` must return an optional, since a throw is turned into nullopt of that same type.
template <typename Get>
auto storedOrNone(Get get) -> decltype(get()) {
    try {
        return get();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

exporting::ThemeProfilesAccess themeProfilesBackupAccess() {
    exporting::ThemeProfilesAccess access;
    access.read = [](const PreferenceStore& prefs) {
        const auto stored = storedOrNone([&] { return prefs.getString("theme_profiles"); });
        // Non-empty stored text wins even if it decodes to nothing; the old accent is then not
        // consulted.
        if (stored && !stored->empty()) return decodeThemeProfiles(*stored).toJson();
        const auto accent = storedOrNone([&] { return prefs.getString("high_contrast_accent"); });
        return migrateHighContrastAccent(accent ? std::optional<std::string_view>(*accent)
                                                : std::nullopt)
            .toJson();
    };
    access.restore = [](PreferenceStore& prefs, Json profiles) -> QCoro::Task<void> {
        std::string text = encodeThemeProfiles(ThemeProfiles::fromJson(profiles));
        (void)co_await prefs.setString("theme_profiles", std::move(text));
    };
    return access;
}

}  // namespace tambrel::shell
