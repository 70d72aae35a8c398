/*
 * Checks the wording of contrast warnings, the choice and order of the pairs that warn, and the
 * mapping between settings, slots and editor modes. The contrast tests resolve a real look from a
 * small profile and pass both to contrastWarnings, as that function needs matching inputs.
 * Expected colours are mostly taken from the resolver or base palette, not written out, so palette
 * changes need fewer edits here.
 */
#include "shell/theme_editor.h"

#include <gtest/gtest.h>

namespace tambrel::shell {
namespace {

// The 4.4999 row shows why the text rounds down: rounding to nearest would print 4.5:1 beside a
// demand for at least 4.5:1. Likewise 1.05 is 10.5 tenths and shows as 1.0.
TEST(ContrastWarningText, NamesTheOtherRoleAndRoundsDown) {
    struct Case {
        ThemeColorRole row;
        ContrastWarning warning;
        const char* text;
    };
    // Used for two rows, once from each side, so the same warning must read "on" for the text role
    // and "against" for the surface.
    const ContrastWarning secondaryOnSurface{ThemeColorRole::TextSecondary, ThemeColorRole::Surface,
                                             3.27};
    const Case cases[] = {
        {ThemeColorRole::TextSecondary, secondaryOnSurface,
         "Low contrast: 3.2:1 on card surface. Text needs at least 4.5:1 (WCAG AA)."},
        {ThemeColorRole::Surface, secondaryOnSurface,
         "Low contrast: 3.2:1 against secondary text. Text needs at least 4.5:1 (WCAG AA)."},
        {ThemeColorRole::Link,
         {ThemeColorRole::Link, ThemeColorRole::Background, 3.0},
         "Low contrast: 3.0:1 on background. Text needs at least 4.5:1 (WCAG AA)."},
        {ThemeColorRole::Live,
         {ThemeColorRole::Live, ThemeColorRole::SurfaceHigh, 4.4999},
         "Low contrast: 4.4:1 on raised surface. Text needs at least 4.5:1 (WCAG AA)."},
        {ThemeColorRole::Danger,
         {ThemeColorRole::Danger, ThemeColorRole::Surface, 1.05},
         "Low contrast: 1.0:1 on card surface. Text needs at least 4.5:1 (WCAG AA)."},
    };
    for (const auto& c : cases) EXPECT_EQ(contrastWarningText(c.row, c.warning), c.text);
}

// The high-contrast light palette with every built-in pair readable, so only what a profile
// changes can warn.
class ContrastWarnings : public ::testing::Test {
protected:
    // Reads the slot at the time of the call, so a test that changes it must ask for a new look
    // afterwards.
    ThemeLook lookWith(const ThemeProfile& profile) {
        ThemeProfiles profiles = ThemeProfiles().withProfile(slot, profile);
        return resolveThemeLook(profiles, slot, DarkLook::Warm, std::nullopt);
    }
    // GoogleTest creates a new fixture object for each test, so changing this in one test does not
    // affect another.
    ThemeSlot slot = ThemeSlot::HighContrastLight;
};

TEST_F(ContrastWarnings, OnlyPairsTheProfileTouchesAreTestedLowestFirst) {
    // An empty profile touches no pair, so nothing is measured and the list is empty whatever the
    // palette holds.
    EXPECT_TRUE(contrastWarnings(ThemeProfile(), lookWith(ThemeProfile())).empty());

    // A light grey, about 1.67:1 even against pure white, set on a text role. Only pairs with that
    // role as foreground may warn.
    const ThemeProfile muted = ThemeProfile().withColor(ThemeColorRole::TextTertiary, 0xFFC8C8C8);
    const auto warnings = contrastWarnings(muted, lookWith(muted));
    // Stops the test here when the list is empty, since calling front() on an empty vector further
    // down would be undefined.
    ASSERT_FALSE(warnings.empty());
    for (size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i].foreground, ThemeColorRole::TextTertiary);
        EXPECT_LT(warnings[i].ratio, kMinimumTextContrast);
        if (i > 0) {
            EXPECT_LE(warnings[i - 1].ratio, warnings[i].ratio);
        }
    }
    const auto first = warningFor(warnings, ThemeColorRole::TextTertiary);
    ASSERT_TRUE(first.has_value());
    // The list is sorted and every entry names this role, so the first match must be the first
    // entry.
    EXPECT_EQ(*first, warnings.front());
    // The accent is in no listed pair, so asking for it gives none and not the nearest warning.
    EXPECT_FALSE(warningFor(warnings, ThemeColorRole::Accent).has_value());
}

TEST_F(ContrastWarnings, ABackgroundChangeTestsEveryTextOnItAndAnAccentTheLink) {
    // A dark card surface under the slot's dark texts: every text role on it warns.
    const ThemeProfile card = ThemeProfile().withColor(ThemeColorRole::Surface, 0xFF202020);
    const auto warnings = contrastWarnings(card, lookWith(card));
    bool primary = false;
    for (const auto& w : warnings) {
        // Only the surface is set, so a pair with another background would mean an untouched pair
        // was tested.
        EXPECT_EQ(w.background, ThemeColorRole::Surface);
        primary = primary || w.foreground == ThemeColorRole::TextPrimary;
    }
    EXPECT_TRUE(primary);

    // A deep blue accent on the dark slot: the link follows it (a mid-light blue, too dark on
    // black) and is tested though the profile does not set it.
    slot = ThemeSlot::HighContrastDark;
    // Pure blue has a luminance of 0.0722, only about 2.44:1 against black.
    const ThemeProfile accent = ThemeProfile().withColor(ThemeColorRole::Accent, 0xFF0000FF);
    bool link = false;
    for (const auto& w : contrastWarnings(accent, lookWith(accent))) {
        // The profile has no link colour of its own, so this can become true only through the rule
        // that ties the link to the accent.
        link = link || w.foreground == ThemeColorRole::Link;
    }
    EXPECT_TRUE(link);
}

// System mode takes the platform's brightness, while an explicit Light mode wins over a dark
// platform. The last check passes a light brightness to Dark mode to show that it is ignored
// there.
TEST(ThemeSlots, InUseAndEditedFollowTheSettings) {
    EXPECT_EQ(themeSlotInUse(ThemeMode::System, false, Brightness::Dark), ThemeSlot::Dark);
    EXPECT_EQ(themeSlotInUse(ThemeMode::Light, true, Brightness::Dark),
              ThemeSlot::HighContrastLight);
    EXPECT_EQ(editModeFor(ThemeSlot::HighContrastDark), ThemeEditMode::HighContrast);
    EXPECT_EQ(highContrastBrightnessFor(ThemeSlot::Dark), Brightness::Dark);
    EXPECT_EQ(highContrastBrightnessFor(ThemeSlot::Light), Brightness::Light);
    EXPECT_EQ(editedSlot(ThemeEditMode::HighContrast, Brightness::Dark),
              ThemeSlot::HighContrastDark);
    EXPECT_EQ(editedSlot(ThemeEditMode::Dark, Brightness::Light), ThemeSlot::Dark);
}

TEST(ThemeSlots, DefaultColourIgnoresTheRolesOwnOverrideButKeepsTheSystemAccent) {
    const ThemeProfile profile = ThemeProfile().withColor(ThemeColorRole::Accent, 0xFF112233);
    // The expected accent is resolved with no profiles but the same system accent, so the result
    // must not be the profile's own 0xFF112233.
    EXPECT_EQ(
        defaultRoleColor(profile, ThemeColorRole::Accent, ThemeSlot::Dark, DarkLook::Warm,
                         0xFF00AA00),
        resolveThemeLook(ThemeProfiles(), ThemeSlot::Dark, DarkLook::Warm, 0xFF00AA00).accent);
    // With no system accent either, the default falls back to the base palette of the slot.
    EXPECT_EQ(defaultRoleColor(profile, ThemeColorRole::Accent, ThemeSlot::Light, DarkLook::Warm,
                               std::nullopt),
              basePaletteFor(ThemeSlot::Light).accent);
}

}  // namespace
}  // namespace tambrel::shell
