/*
 * Keeps the user's colour overrides per slot, converts them to and from stored JSON, and combines
 * them with a built-in palette into the look to draw. Stored text goes through decodeThemeProfiles
 * and the fromJson functions, which drop what they cannot read instead of failing. currentLookFor
 * then picks a slot from the mode, platform brightness and contrast flag, and resolveThemeLook
 * lays the overrides over that slot's palette. Profiles are changed by copy, so a caller must keep
 * the returned object.
 */
#include "shell/theme_profiles.h"

#include <cctype>

namespace tambrel::shell {

namespace {

// Returns a view into the caller's text, not a copy. The cast matters because isspace is undefined
// for a negative char, which a non-ASCII byte can be.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.remove_suffix(1);
    }
    return text;
}

// True for empty text, so the caller has to check the length itself.
bool allHex(std::string_view text) {
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

}  // namespace

std::optional<Argb> ThemeProfile::color(ThemeColorRole role) const {
    const auto it = m_colors.find(role);
    if (it == m_colors.end()) return std::nullopt;
    return it->second;
}

ThemeProfile ThemeProfile::withColor(ThemeColorRole role, std::optional<Argb> color) const {
    ThemeProfile out = *this;
    if (color) {
        // Forcing full alpha here, and in parseProfileColor for loaded text, is what keeps stored
        // colours opaque.
        out.m_colors[role] = withAlpha(*color, 0xFF);
    } else {
        out.m_colors.erase(role);
    }
    return out;
}

ThemeProfile ThemeProfile::withBackdropDecoration(std::optional<bool> flag) const {
    ThemeProfile out = *this;
    out.m_backdrop = flag;
    return out;
}

// Parts that are not set are left out, so an empty profile becomes {} and a backdrop flag of false
// stays distinct from no flag.
Json ThemeProfile::toJson() const {
    Json out = Json::object();
    if (!m_colors.empty()) {
        Json colors = Json::object();
        // std::map orders by the enum, which is the role order.
        for (const auto& [role, value] : m_colors) {
            colors[std::string(storageKey(role))] = colorToHex(value);
        }
        out["colors"] = std::move(colors);
    }
    if (m_backdrop) out["backdropDecoration"] = *m_backdrop;
    return out;
}

// Entries are judged one by one: {"accent": "#ff0000", "foo": "#000000", "link": 7} under "colors"
// yields the accent alone, and the bad entries do not spoil it.
ThemeProfile ThemeProfile::fromJson(const Json& value) {
    ThemeProfile out;
    if (!value.is_object()) return out;
    if (const auto it = value.find("colors"); it != value.end() && it->is_object()) {
        for (const auto& [key, text] : it->items()) {
            const auto role = themeColorRoleFromKey(key);
            if (!role || !text.is_string()) continue;
            if (const auto color = parseProfileColor(text.get_ref<const std::string&>())) {
                out.m_colors[*role] = *color;
            }
        }
    }
    if (const auto it = value.find("backdropDecoration"); it != value.end() && it->is_boolean()) {
        out.m_backdrop = it->get<bool>();
    }
    return out;
}

ThemeProfile ThemeProfiles::profileFor(ThemeSlot slot) const {
    const auto it = m_profiles.find(slot);
    return it == m_profiles.end() ? ThemeProfile() : it->second;
}

ThemeProfiles ThemeProfiles::withProfile(ThemeSlot slot, const ThemeProfile& profile) const {
    ThemeProfiles out = *this;
    // Erasing keeps two sets with the same overrides equal, and lets isEmpty() mean that there are
    // no overrides. updateThemeSlot relies on that equality to skip needless writes.
    if (profile.isEmpty()) {
        out.m_profiles.erase(slot);
    } else {
        out.m_profiles[slot] = profile;
    }
    return out;
}

Json ThemeProfiles::toJson() const {
    Json profiles = Json::object();
    for (const auto& [slot, profile] : m_profiles) {
        profiles[std::string(storageKey(slot))] = profile.toJson();
    }
    Json out = Json::object();
    out["version"] = 1;
    out["profiles"] = std::move(profiles);
    return out;
}

ThemeProfiles ThemeProfiles::fromJson(const Json& value) {
    ThemeProfiles out;
    if (!value.is_object()) return out;
    const auto it = value.find("profiles");
    if (it == value.end() || !it->is_object()) return out;
    for (const auto& [key, profileJson] : it->items()) {
        const auto slot = themeSlotFromKey(key);
        if (!slot) continue;
        // Going through withProfile drops a stored profile that is {} or turns out to hold nothing
        // readable.
        out = out.withProfile(*slot, ThemeProfile::fromJson(profileJson));
    }
    return out;
}

std::string encodeThemeProfiles(const ThemeProfiles& profiles) {
    return toJsonText(profiles.toJson());
}

ThemeProfiles decodeThemeProfiles(std::string_view text) {
    if (text.empty()) return {};
    // With exceptions off, malformed text comes back as a discarded value, which the next line
    // tests.
    const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return {};
    return ThemeProfiles::fromJson(value);
}

// Example: " #80FF0000 " is trimmed, loses the '#', passes as eight digits, keeps "FF0000" and
// gives 0xFFFF0000.
std::optional<Argb> parseProfileColor(std::string_view text) {
    text = trim(text);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if ((text.size() != 6 && text.size() != 8) || !allHex(text)) return std::nullopt;
    // Leading alpha digits are ignored: stored colours are always opaque.
    text = text.substr(text.size() - 6);
    // stoul cannot throw here: the text is exactly six hex digits, at most 0xFFFFFF.
    return opaque(static_cast<uint32_t>(std::stoul(std::string(text), nullptr, 16)));
}

ThemeProfiles migrateHighContrastAccent(std::optional<std::string_view> text) {
    if (!text) return {};
    const auto color = parseProfileColor(*text);
    if (!color) return {};
    const ThemeProfile accent = ThemeProfile().withColor(ThemeColorRole::Accent, *color);
    return ThemeProfiles()
        .withProfile(ThemeSlot::HighContrastLight, accent)
        .withProfile(ThemeSlot::HighContrastDark, accent);
}

ThemeLook resolveThemeLook(const ThemeProfiles& profiles, ThemeSlot slot, DarkLook darkLook,
                           std::optional<Argb> systemAccent) {
    ThemeLook look = basePaletteFor(slot, darkLook);
    const ThemeProfile profile = profiles.profileFor(slot);
    const bool highContrastSlot =
        slot == ThemeSlot::HighContrastLight || slot == ThemeSlot::HighContrastDark;
    std::optional<Argb> accent = profile.color(ThemeColorRole::Accent);
    // High-contrast slots ignore the system accent and change only through their own profile.
    if (!accent && !highContrastSlot) accent = systemAccent;
    // The accent must come before the other roles because withAccent overwrites the link. A
    // profile with both keeps its own link, while linkMuted still comes from the accent. With no
    // accent at all, the palette's own link colours stay.
    if (accent) look = look.withAccent(*accent);
    for (const auto& [role, color] : profile.colors()) {
        if (role != ThemeColorRole::Accent) look = look.withRole(role, color);
    }
    if (profile.backdropDecoration()) look.backdropDecoration = *profile.backdropDecoration();
    return look;
}

Brightness effectiveBrightness(ThemeMode mode, Brightness platform) {
    switch (mode) {
        case ThemeMode::Dark:
            return Brightness::Dark;
        case ThemeMode::Light:
            return Brightness::Light;
        case ThemeMode::System:
            break;
    }
    return platform;
}

ThemeSlot slotFor(Brightness brightness, bool highContrast) {
    if (highContrast) {
        return brightness == Brightness::Dark ? ThemeSlot::HighContrastDark
                                              : ThemeSlot::HighContrastLight;
    }
    return brightness == Brightness::Dark ? ThemeSlot::Dark : ThemeSlot::Light;
}

ThemeLook currentLookFor(const ThemeSettings& settings, Brightness platform) {
    const ThemeSlot slot =
        slotFor(effectiveBrightness(settings.mode, platform), settings.highContrast);
    return resolveThemeLook(settings.profiles, slot, settings.darkLook, settings.systemAccent);
}

// None and unreadable differ: none leaves the palette's accent in place, while unreadable text
// yields the fallback, which resolveThemeLook then applies like a chosen accent.
std::optional<Argb> systemAccentFromText(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    return colorFromHex(*text, 0xFFCDA84C);
}

}  // namespace tambrel::shell
