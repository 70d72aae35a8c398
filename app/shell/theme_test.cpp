/*
 * Pins down how a look is built, from stored colour text to finished theme values. Hex text is
 * parsed into opaque profile colours, profiles are encoded to JSON and read back, and a slot's
 * built-in palette is overlaid with its profile and the system accent to give a ThemeLook, from
 * which the colour scheme and component styles are derived. The functions tested take values and
 * return new ones, so the tests need no store, container or set-up and may run in any order. Many
 * expected values are exact stored or displayed texts, so changing them changes what users have
 * saved or see.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

#include "shell/color.h"
#include "shell/theme_data.h"
#include "shell/theme_look.h"
#include "shell/theme_profiles.h"

namespace tambrel::shell {
namespace {

// Every field of every built-in palette.
TEST(ThemeLook, BuiltInPalettes) {
    // Colours are written here as plain RGB; opaque() adds the full alpha before the comparison,
    // so 0xFCF9F2 is checked as 0xFFFCF9F2.
    struct Case {
        ThemeSlot slot;
        DarkLook dark;
        Brightness brightness;
        uint32_t background, surface, surfaceHigh, border;
        bool highContrast, backdrop;
        uint32_t accent, accentDeep, text, textSecondary, textTertiary, live, link, linkMuted,
            danger, warning;
    };
    // The three dark looks differ in background, surfaces and border, and Navy also has its own
    // three text colours; accent, live, link, danger and warning colours are the same in all
    // three. The high-contrast rows alone set the contrast flag and go without the backdrop.
    const Case cases[] = {
        {ThemeSlot::Light, DarkLook::Warm, Brightness::Light, 0xFCF9F2, 0xF4EEDF, 0xFAF6EB,
         0xE0D4B5, false, true, 0x8A6E2E, 0x6E5722, 0x2B211B, 0x66584B, 0x766757, 0x1F8A72,
         0x8A6E2E, 0xB89343, 0xB3261E, 0x9A5B00},
        {ThemeSlot::Dark, DarkLook::Navy, Brightness::Dark, 0x0C0E18, 0x141828, 0x1B2038, 0x262D48,
         false, true, 0xCDA84C, 0x8A6E2E, 0xE8E5F0, 0x9896AA, 0x5A5870, 0x3DCFB0, 0xD9B66A,
         0x8A6E2E, 0xE57373, 0xE0A458},
        {ThemeSlot::Dark, DarkLook::Warm, Brightness::Dark, 0x17120F, 0x211A15, 0x2C231C, 0x514034,
         false, true, 0xCDA84C, 0x8A6E2E, 0xF3E9DC, 0xC4B29F, 0xA59281, 0x3DCFB0, 0xD9B66A,
         0x8A6E2E, 0xE57373, 0xE0A458},
        {ThemeSlot::Dark, DarkLook::Oled, Brightness::Dark, 0x000000, 0x0D0A08, 0x1A1512, 0x3A2C22,
         false, true, 0xCDA84C, 0x8A6E2E, 0xF3E9DC, 0xC4B29F, 0xA59281, 0x3DCFB0, 0xD9B66A,
         0x8A6E2E, 0xE57373, 0xE0A458},
        {ThemeSlot::HighContrastLight, DarkLook::Navy, Brightness::Light, 0xFFFFFF, 0xFFFFFF,
         0xE8E8E8, 0x000000, true, false, 0x6B4E00, 0x8A6800, 0x000000, 0x262626, 0x4D4D4D,
         0x00662B, 0x0645AD, 0x3355AA, 0xB00020, 0x8A4B00},
        {ThemeSlot::HighContrastDark, DarkLook::Oled, Brightness::Dark, 0x000000, 0x000000,
         0x1A1A1A, 0xFFFFFF, true, false, 0xFFD400, 0xC9AC00, 0xFFFFFF, 0xE6E6E6, 0xBFBFBF,
         0x00E68A, 0x6DB8FF, 0x4A8FD1, 0xFF6B6B, 0xFFB000},
    };
    for (const auto& c : cases) {
        // Names the row, as slot and dark look, in the message of any check that fails within the
        // loop.
        SCOPED_TRACE(std::string(storageKey(c.slot)) + "/" + std::string(enumName(c.dark)));
        const ThemeLook l = basePaletteFor(c.slot, c.dark);
        EXPECT_EQ(l.brightness, c.brightness);
        EXPECT_EQ(l.background, opaque(c.background));
        EXPECT_EQ(l.surface, opaque(c.surface));
        EXPECT_EQ(l.surfaceHigh, opaque(c.surfaceHigh));
        EXPECT_EQ(l.border, opaque(c.border));
        EXPECT_EQ(l.highContrast, c.highContrast);
        EXPECT_EQ(l.backdropDecoration, c.backdrop);
        // No built-in palette has a glow of its own; it is an optional colour.
        EXPECT_FALSE(l.glow);
        EXPECT_EQ(l.accent, opaque(c.accent));
        EXPECT_EQ(l.accentDeep, opaque(c.accentDeep));
        EXPECT_EQ(l.textPrimary, opaque(c.text));
        EXPECT_EQ(l.textSecondary, opaque(c.textSecondary));
        EXPECT_EQ(l.textTertiary, opaque(c.textTertiary));
        EXPECT_EQ(l.live, opaque(c.live));
        EXPECT_EQ(l.link, opaque(c.link));
        EXPECT_EQ(l.linkMuted, opaque(c.linkMuted));
        EXPECT_EQ(l.danger, opaque(c.danger));
        EXPECT_EQ(l.warning, opaque(c.warning));
    }
    // The default look is the warm dark one, which other tests here rely on when they start from
    // defaultThemeLook().
    EXPECT_EQ(defaultThemeLook(), basePaletteFor(ThemeSlot::Dark, DarkLook::Warm));
}

// The role and slot keys are part of the stored format: renaming one would make colours already
// saved under it unreadable. Labels and descriptions are checked separately as display texts.
TEST(ThemeLook, EnumerationTexts) {
    // Every role's key, as stored profiles hold it, and back.
    const std::pair<ThemeColorRole, std::string_view> keys[] = {
        {ThemeColorRole::Accent, "accent"},
        {ThemeColorRole::Background, "background"},
        {ThemeColorRole::Surface, "surface"},
        {ThemeColorRole::SurfaceHigh, "surface_high"},
        {ThemeColorRole::Border, "border"},
        {ThemeColorRole::Glow, "glow"},
        {ThemeColorRole::Link, "link"},
        {ThemeColorRole::TextPrimary, "text"},
        {ThemeColorRole::TextSecondary, "text_secondary"},
        {ThemeColorRole::TextTertiary, "text_muted"},
        {ThemeColorRole::Live, "live"},
        {ThemeColorRole::Warning, "warning"},
        {ThemeColorRole::Danger, "danger"},
    };
    for (const auto& [role, key] : keys) {
        EXPECT_EQ(storageKey(role), key);
        EXPECT_EQ(themeColorRoleFromKey(key), role) << key;
    }
    // The key does not always follow the enumerator: TextPrimary is stored as "text" and
    // TextTertiary as "text_muted", so the name one might expect is unknown and gives none.
    EXPECT_EQ(themeColorRoleFromKey("text_primary"), std::nullopt);
    EXPECT_EQ(label(ThemeColorRole::Surface), "Card surface");
    EXPECT_EQ(description(ThemeColorRole::Glow), "The soft sheen on the felt. Follows the accent");
    EXPECT_EQ(storageKey(ThemeSlot::HighContrastDark), "hc_dark");
    EXPECT_EQ(label(ThemeSlot::HighContrastLight), "High contrast (light)");
    EXPECT_EQ(label(DarkLook::Oled), "OLED");
}

TEST(Color, FromHexAndToHex) {
    struct Case {
        std::optional<std::string_view> text;
        Argb expected;
    };
    // Six digits get the alpha FF, eight digits keep their leading pair as alpha, and the hash is
    // optional. Spaces at either end are ignored. Any other length gives the fallback, including
    // the three-digit short form, which is not expanded, and so do missing text and letters that
    // are not hex digits.
    const Case cases[] = {
        {"#cda84c", 0xFFCDA84C},
        {"80CDA84C", 0x80CDA84C},
        {"#ffffff  ", 0xFFFFFFFF},
        {"  #ffffff", 0xFFFFFFFF},
        {"cda84", kDefaultHexFallback},
        {"", kDefaultHexFallback},
        {std::nullopt, kDefaultHexFallback},
        {"#gggggg", kDefaultHexFallback},
        {"#F00", kDefaultHexFallback},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(colorFromHex(c.text), c.expected) << c.text.value_or("(none)");
    }
    // A fallback given by the caller takes the place of the default one.
    EXPECT_EQ(colorFromHex("zz", 0xFF123456), 0xFF123456u);
    // Writing drops the alpha, so 0x80CDA84C does not survive a trip through text: read again it
    // would be 0xFFCDA84C.
    EXPECT_EQ(colorToHex(0x80CDA84C), "#cda84c");
    EXPECT_EQ(colorToHex(0xFF000000), "#000000");
    // The arguments of argb are alpha, red, green and blue: 255, 128 and 0 become ff, 80 and 00.
    EXPECT_EQ(rgbToHex(argb(255, 255, 128, 0)), "#ff8000");
}

TEST(ThemeLook, AccentShadesFollowTheAccent) {
    // A shade keeps the hue and takes the lightness it is given, while pure red's saturation comes
    // down from 1 to 0.55. The tolerances leave room for rounding to eight-bit channels.
    const Hsl red = toHsl(accentShade(0xFFFF0000, 0.3));
    EXPECT_NEAR(red.saturation, 0.55, 0.01);
    EXPECT_NEAR(red.lightness, 0.3, 0.01);
    EXPECT_NEAR(red.hue, 0, 0.5);

    const Argb gold = 0xFFCDA84C;
    // On a dark look the link gets the lighter shade, 0.55, and the muted link the darker one,
    // 0.3.
    const ThemeLook dark = defaultThemeLook().withAccent(gold);
    EXPECT_EQ(dark.accent, gold);
    EXPECT_EQ(dark.accentDeep, accentShade(gold, 0.3));
    EXPECT_EQ(dark.link, accentShade(gold, 0.55));
    EXPECT_EQ(dark.linkMuted, accentShade(gold, 0.3));
    const ThemeLook light = basePaletteFor(ThemeSlot::Light).withAccent(gold);
    // On a light look the two shades change places, so the link is the darker one and stands out
    // from a light background.
    EXPECT_EQ(light.link, accentShade(gold, 0.3));
    EXPECT_EQ(light.linkMuted, accentShade(gold, 0.55));
    // Setting an accent does not switch a glow on.
    EXPECT_FALSE(light.glow);
}

TEST(ThemeLook, LerpSwitchesFlagsHalfWay) {
    const ThemeLook from = defaultThemeLook();
    const ThemeLook to = basePaletteFor(ThemeSlot::HighContrastLight);
    // Colours move gradually, but brightness and the flags cannot: below 0.5 they come from the
    // starting look, and from exactly 0.5 on they come from the target.
    const ThemeLook before = from.lerp(to, 0.49);
    EXPECT_EQ(before.brightness, Brightness::Dark);
    EXPECT_FALSE(before.highContrast);
    EXPECT_TRUE(before.backdropDecoration);
    // The warm background has red 0x17 = 23 and the target 255. A straight mix gives 23 + 232 *
    // 0.49 = 136.68 and the expression here 136.22, which the tolerance of 1 covers.
    EXPECT_NEAR(redOf(before.background), (0x17 + 0xFF) * 0.49, 1.0);
    const ThemeLook after = from.lerp(to, 0.5);
    EXPECT_EQ(after.brightness, Brightness::Light);
    EXPECT_TRUE(after.highContrast);
    EXPECT_FALSE(after.backdropDecoration);
    // With no glow on either side, none appears on the way.
    EXPECT_FALSE(after.glow);

    ThemeLook glowing = from;
    glowing.glow = 0xFF0000FF;
    // A glow moving to a look without one heads for that look's accent. The result at 1.0
    // therefore still has a glow and is not equal to the target look.
    EXPECT_EQ(glowing.lerp(to, 1.0).glow, to.accent);
    // At 0 the starting look comes back unchanged, without rounding differences.
    EXPECT_EQ(from.lerp(to, 0.0), from);

    ThemeLook other = from;
    other.backdropDecoration = false;
    // Equality takes in the flags too, not only the colours.
    EXPECT_NE(other, from);
}

// Unlike colorFromHex, this gives none for text it cannot read, so a caller can tell a bad colour
// from a real one.
TEST(ThemeProfiles, ParseProfileColor) {
    struct Case {
        std::string_view text;
        std::optional<Argb> color;
    };
    // The alpha pair is checked but not kept: "#80FF0000" becomes 0xFFFF0000, while "#zz0000ff" is
    // refused although only its first pair is wrong. Just one hash is taken off, so "##ff0000"
    // fails.
    const Case cases[] = {
        {"#80FF0000", 0xFFFF0000}, {"FF0000", 0xFFFF0000},     {"#ff0000", 0xFFFF0000},
        {" #ff0000 ", 0xFFFF0000}, {"#F00", std::nullopt},     {"#zz0000ff", std::nullopt},
        {"red", std::nullopt},     {"##ff0000", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseProfileColor(c.text), c.color) << c.text;
}

TEST(ThemeProfiles, JsonFormAndBackAgain) {
    const ThemeProfiles empty;
    EXPECT_EQ(encodeThemeProfiles(empty), R"({"version":1,"profiles":{}})");

    const auto dark = ThemeProfile().withColor(ThemeColorRole::Accent, 0x80CDA84C);
    // withProfile returns a new value and leaves the one it is called on as it was, which is why
    // later steps can go on using profiles and dark.
    const auto profiles = empty.withProfile(ThemeSlot::Dark, dark);
    EXPECT_EQ(dark.color(ThemeColorRole::Accent), 0xFFCDA84Cu);  // stored opaque
    EXPECT_EQ(encodeThemeProfiles(profiles),
              R"({"version":1,"profiles":{"dark":{"colors":{"accent":"#cda84c"}}}})");

    // Slots and roles are written in their declaration order whatever order they were set in.
    const auto ordered =
        profiles
            .withProfile(ThemeSlot::HighContrastDark, ThemeProfile().withBackdropDecoration(false))
            .withProfile(ThemeSlot::Light, ThemeProfile()
                                               .withColor(ThemeColorRole::Danger, 0xFF010203)
                                               .withColor(ThemeColorRole::Background, 0xFFFFFFFF));
    // The dark slot comes along from profiles, which ordered was built on. Parts that were not set
    // are left out: the last slot has only its flag and so no "colors" object.
    EXPECT_EQ(
        encodeThemeProfiles(ordered),
        R"({"version":1,"profiles":{"light":{"colors":{"background":"#ffffff","danger":"#010203"}},)"
        R"("dark":{"colors":{"accent":"#cda84c"}},"hc_dark":{"backdropDecoration":false}}})");
    // Equal values after a round trip show that neither the colours nor a flag set to false get
    // lost.
    EXPECT_EQ(decodeThemeProfiles(encodeThemeProfiles(ordered)), ordered);

    // Removing the last colour removes the slot.
    const auto removed =
        profiles.withProfile(ThemeSlot::Dark, dark.withColor(ThemeColorRole::Accent, std::nullopt));
    // A profile left with nothing in it is not kept, so resetting the last setting of a slot
    // brings back the state of never having changed it.
    EXPECT_TRUE(removed.isEmpty());
}

TEST(ThemeProfiles, ReadingSkipsWhatItDoesNotKnow) {
    // Reading does not fail: empty text, broken JSON, a root that is no object and a "profiles"
    // that is no object all give empty profiles.
    EXPECT_TRUE(decodeThemeProfiles("").isEmpty());
    EXPECT_TRUE(decodeThemeProfiles("{not json").isEmpty());
    EXPECT_TRUE(decodeThemeProfiles("[1,2]").isEmpty());
    EXPECT_TRUE(decodeThemeProfiles(R"({"profiles":[]})").isEmpty());
    // The unfamiliar version number does not stop the reading. Within the dark slot the short
    // colour, the unknown role, the number and the text given as a flag are skipped one by one,
    // and the good link colour stays. The unknown slot and the empty light slot leave no entry,
    // hence one slot with one colour.
    const auto read = decodeThemeProfiles(
        R"({"version":7,"profiles":{"dark":{"colors":{"accent":"#F00","link":"#00ff00","bogus":"#000000","text":5},"backdropDecoration":"yes"},"sepia":{"colors":{"accent":"#ffffff"}},"light":{}}})");
    EXPECT_EQ(read.profilesBySlot().size(), 1u);
    const auto dark = read.profileFor(ThemeSlot::Dark);
    EXPECT_EQ(dark.colors().size(), 1u);
    EXPECT_EQ(dark.color(ThemeColorRole::Link), 0xFF00FF00u);
    EXPECT_FALSE(dark.backdropDecoration());
}

TEST(ThemeProfiles, HighContrastAccentMigration) {
    const auto migrated = migrateHighContrastAccent("#123456");
    EXPECT_EQ(migrated.profileFor(ThemeSlot::HighContrastLight).color(ThemeColorRole::Accent),
              0xFF123456u);
    EXPECT_EQ(migrated.profileFor(ThemeSlot::HighContrastDark).color(ThemeColorRole::Accent),
              0xFF123456u);
    // Only the two high-contrast slots receive the accent; the ordinary ones stay without a
    // profile.
    EXPECT_TRUE(migrated.profileFor(ThemeSlot::Dark).isEmpty());
    // The alpha pair 80 is dropped, so both spellings give equal profiles.
    EXPECT_EQ(migrateHighContrastAccent("80123456"), migrated);
    EXPECT_TRUE(migrateHighContrastAccent("gold").isEmpty());
    EXPECT_TRUE(migrateHighContrastAccent(std::nullopt).isEmpty());
}

TEST(ThemeProfiles, ResolvingASlot) {
    const Argb system = 0xFF3366CC;
    // A dark profile with only an accent derives both link shades from it; a link colour of its
    // own wins over the derived one.
    auto profile = ThemeProfile().withColor(ThemeColorRole::Accent, 0xFFCDA84C);
    auto profiles = ThemeProfiles().withProfile(ThemeSlot::Dark, profile);
    // A system accent is passed in as well, yet the link is derived from the profile's own accent:
    // the profile comes first.
    auto look = resolveThemeLook(profiles, ThemeSlot::Dark, DarkLook::Warm, system);
    EXPECT_EQ(look.link, accentShade(0xFFCDA84C, 0.55));
    // The new profile replaces the whole slot. It is made from profile, which still has the
    // accent, so both colours are set.
    profiles =
        profiles.withProfile(ThemeSlot::Dark, profile.withColor(ThemeColorRole::Link, 0xFF00FF00));
    look = resolveThemeLook(profiles, ThemeSlot::Dark, DarkLook::Warm, system);
    EXPECT_EQ(look.link, 0xFF00FF00u);
    // The link colour set by hand replaces only the link; the muted link is still derived from the
    // accent.
    EXPECT_EQ(look.linkMuted, accentShade(0xFFCDA84C, 0.3));

    // Without a profile accent the system's colour is the accent, except in high contrast.
    EXPECT_EQ(resolveThemeLook({}, ThemeSlot::Light, DarkLook::Warm, system).accent, system);
    // The whole look is compared, so in high contrast the system accent must not reach the derived
    // link shades either.
    EXPECT_EQ(resolveThemeLook({}, ThemeSlot::HighContrastLight, DarkLook::Warm, system),
              basePaletteFor(ThemeSlot::HighContrastLight));

    // A profile that only switches the backdrop off.
    const auto flagOnly =
        ThemeProfiles().withProfile(ThemeSlot::Light, ThemeProfile().withBackdropDecoration(false));
    EXPECT_FALSE(
        resolveThemeLook(flagOnly, ThemeSlot::Light, DarkLook::Warm, {}).backdropDecoration);
    // A flag set to false is a choice of its own and is written, even when the profile has no
    // colours.
    EXPECT_EQ(encodeThemeProfiles(flagOnly),
              R"({"version":1,"profiles":{"light":{"backdropDecoration":false}}})");
}

TEST(ThemeProfiles, CurrentLookFollowsModeContrastAndPlatform) {
    ThemeSettings settings;
    // Untouched settings follow the platform's brightness, with the warm look for dark and no high
    // contrast.
    EXPECT_EQ(currentLookFor(settings, Brightness::Dark), defaultThemeLook());
    EXPECT_EQ(currentLookFor(settings, Brightness::Light), basePaletteFor(ThemeSlot::Light));
    settings.mode = ThemeMode::Dark;
    settings.darkLook = DarkLook::Oled;
    // A fixed mode wins over the platform: it reports light, and the dark slot is used all the
    // same.
    EXPECT_EQ(currentLookFor(settings, Brightness::Light),
              basePaletteFor(ThemeSlot::Dark, DarkLook::Oled));
    settings.mode = ThemeMode::System;
    settings.highContrast = true;
    settings.systemAccent = 0xFF3366CC;
    // High contrast picks between its own two slots by the same brightness. The dark look is still
    // Oled and a system accent is set, but neither changes the result.
    EXPECT_EQ(currentLookFor(settings, Brightness::Light),
              basePaletteFor(ThemeSlot::HighContrastLight));
    EXPECT_EQ(systemAccentFromText("#112233"), 0xFF112233u);
    // Unreadable text still gives a colour, 0xFFCDA84C, while empty or missing text means that the
    // system has none.
    EXPECT_EQ(systemAccentFromText("oops"), 0xFFCDA84Cu);
    EXPECT_FALSE(systemAccentFromText(""));
    EXPECT_FALSE(systemAccentFromText(std::nullopt));
}

TEST(ThemeData, FontFallbacks) {
    const auto twemoji = buildTextTheme(std::nullopt, "twemoji", 0xFF000000);
    // The order is part of what is tested, since fallbacks are tried from first to last: the
    // chosen emoji family leads, other emoji families follow, and the text and symbol families
    // come last.
    const std::vector<std::string> expected = {
        "Twemoji Mozilla",  "Twitter Color Emoji",  "Noto Color Emoji", "Apple Color Emoji",
        "Segoe UI Emoji",   "SamsungColorEmoji",    "EmojiOne Color",   "Noto Sans Arabic",
        "Noto Sans Hebrew", "Noto Sans Devanagari", "Noto Sans Thai",   "Noto Sans",
        "Noto Sans Math",   "Noto Sans Symbols 2"};
    // Every text role gets the same list, so a character missing from the main family is looked up
    // the same way in headings and body text.
    for (const auto& style : twemoji.styles) {
        EXPECT_EQ(style.fallbacks, expected);
        EXPECT_EQ(style.letterSpacing, 0);
    }
    // An empty key is none; an unknown key adds nothing before the default stack.
    const auto none = buildTextTheme(std::nullopt, std::nullopt, 0xFF000000);
    EXPECT_EQ(buildTextTheme(std::nullopt, "", 0xFF000000), none);
    EXPECT_EQ(buildTextTheme(std::nullopt, "klingon", 0xFF000000), none);
    // Without a chosen emoji family this one leads; with the key used above it stands fourth.
    EXPECT_EQ(none.style(TextRole::BodyMedium).fallbacks.front(), "Apple Color Emoji");
}

TEST(ThemeData, FontFamilies) {
    const auto defaults = buildTextTheme(std::nullopt, std::nullopt, 0xFF112233);
    EXPECT_EQ(defaults.style(TextRole::DisplayLarge).family, "Cinzel");
    // The heading family ends here: medium titles still use it, and small titles already take the
    // body family.
    EXPECT_EQ(defaults.style(TextRole::TitleMedium).family, "Cinzel");
    EXPECT_EQ(defaults.style(TextRole::TitleSmall).family, "Jost");
    EXPECT_EQ(defaults.style(TextRole::LabelSmall).family, "Jost");
    EXPECT_EQ(defaults.style(TextRole::BodyLarge).color, 0xFF112233u);

    // A family the catalogue lacks gives exactly the default; a direct family is used as named.
    EXPECT_EQ(buildTextTheme("No Such Font", std::nullopt, 0xFF112233), defaults);
    const auto dyslexic = buildTextTheme("OpenDyslexic", std::nullopt, 0xFF112233);
    // A chosen family replaces both defaults, so headings and body text no longer differ in
    // family.
    for (const auto& style : dyslexic.styles) EXPECT_EQ(style.family, "OpenDyslexic");
    const auto inter = buildTextTheme("Inter", std::nullopt, 0xFF112233);
    EXPECT_EQ(inter.style(TextRole::DisplayLarge).family, "Inter");
}

TEST(ThemeData, ColourSchemeAndComponentStyles) {
    const ThemeLook warm = defaultThemeLook();
    const ThemeData data = themeDataForLook(warm);
    EXPECT_EQ(data.scheme.primary, warm.accent);
    EXPECT_EQ(data.scheme.secondary, warm.live);
    EXPECT_EQ(data.scheme.tertiary, warm.link);
    // The text colour on the accent depends on the look: nearly black on this gold, and nearly
    // white on the dark accent of the high-contrast light look below.
    EXPECT_EQ(data.scheme.onPrimary, 0xFF1A1200u);
    // The scheme's error colour is a value of its own and not the look's danger colour, which is
    // 0xFFE57373 here.
    EXPECT_EQ(data.scheme.error, 0xFFCF6679u);
    EXPECT_EQ(data.scheme.surfaceContainerHighest, warm.surfaceHigh);
    EXPECT_EQ(data.scheme.surfaceDim, warm.background);
    // The container colour is the accent at 15 percent opacity laid over the surface, so it
    // changes with either of them.
    EXPECT_EQ(data.scheme.primaryContainer,
              alphaBlend(withOpacity(warm.accent, 0.15), warm.surface));
    EXPECT_EQ(data.appBarTitle.size, 18);
    EXPECT_EQ(data.appBarTitle.letterSpacing, 2.0);
    EXPECT_EQ(data.cardBorderWidth, 1);
    EXPECT_EQ(data.dividerThickness, 1);
    EXPECT_EQ(data.focusColor, warm.accent);
    // Building the theme without arguments must equal building it from the default look; the
    // comparison covers the whole value.
    EXPECT_EQ(data, buildAppTheme());

    const ThemeData hc = themeDataForLook(basePaletteFor(ThemeSlot::HighContrastLight));
    // High contrast doubles the width of card borders and dividers from 1 to 2.
    EXPECT_EQ(hc.cardBorderWidth, 2);
    EXPECT_EQ(hc.dividerThickness, 2);
    EXPECT_EQ(hc.scheme.onPrimary, 0xFFFFFBEEu);
    // Here the focus colour is the raised surface, not the accent as in the ordinary looks.
    EXPECT_EQ(hc.focusColor, hc.look.surfaceHigh);
}

}  // namespace
}  // namespace tambrel::shell
