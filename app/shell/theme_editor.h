#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/theme_profiles.h"

namespace tambrel::shell {

// What the theme editor page works out from the settings: which slot is in use and which is
// being edited, the look of the edited slot, and the contrast warnings of its profile.

// The WCAG relative luminance of a colour (alpha ignored), 0..1.
[[nodiscard]] double relativeLuminance(Argb c);
// The WCAG contrast ratio of two colours, (L1 + 0.05) / (L2 + 0.05) with L1 the lighter; 1..21.
[[nodiscard]] double contrastRatio(Argb a, Argb b);

enum class ThemeEditMode { Light, Dark, HighContrast };

// The slot the application uses now for the settings and the platform's brightness.
[[nodiscard]] ThemeSlot themeSlotInUse(ThemeMode mode, bool highContrast, Brightness platform);
// The mode and high-contrast brightness a page opens with, from the slot in use.
[[nodiscard]] ThemeEditMode editModeFor(ThemeSlot inUse);
[[nodiscard]] Brightness highContrastBrightnessFor(ThemeSlot inUse);
// The slot a mode edits; the brightness picks between the two high-contrast slots.
[[nodiscard]] ThemeSlot editedSlot(ThemeEditMode mode, Brightness highContrastBrightness);
[[nodiscard]] bool isHighContrastSlot(ThemeSlot slot);

// One pair of roles whose colours in a look give text too little contrast (below 4.5:1).
struct ContrastWarning {
    ThemeColorRole foreground;
    ThemeColorRole background;
    double ratio;
    bool operator==(const ContrastWarning&) const = default;
};

inline constexpr double kMinimumTextContrast = 4.5;

// The warnings of `profile` in `look`, lowest ratio first. Only the pairs the profile touches
// are tested: the foreground or the background is set in it, or the foreground is the link and
// the profile sets the accent (the link follows the accent). Two built-in colours are never
// tested.
[[nodiscard]] std::vector<ContrastWarning> contrastWarnings(const ThemeProfile& profile,
                                                            const ThemeLook& look);

// The first warning (lowest ratio) that names `role` on either side.
[[nodiscard]] std::optional<ContrastWarning> warningFor(
    const std::vector<ContrastWarning>& warnings, ThemeColorRole role);

// The warning line of a role's row, e.g. "Low contrast: 3.2:1 on card surface. Text needs at
// least 4.5:1 (WCAG AA)."; "on" when the row's role is the foreground, "against" when it is the
// background. The ratio is rounded down to one decimal.
[[nodiscard]] std::string contrastWarningText(ThemeColorRole rowRole,
                                              const ContrastWarning& warning);

// The colour a role has in the look when the profile did not set it: the look resolved from the
// profile with the role removed.
[[nodiscard]] Argb defaultRoleColor(const ThemeProfile& profile, ThemeColorRole role,
                                    ThemeSlot slot, DarkLook darkLook,
                                    std::optional<Argb> systemAccent);

}  // namespace tambrel::shell
