#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/text_scale.h"
#include "shell/theme_look.h"

namespace tambrel::shell {

// ---- Fonts ------------------------------------------------------------------------------------

// The key of the default emoji stack in `emoji_font_family` and in emojiFontStack().
inline constexpr std::string_view kDefaultEmojiStackKey = "default";

// The emoji families of a stack key ("apple", "noto", "segoe", "samsung", "twemoji", "emojione"
// or the default key), in order; none for an empty or unknown key.
[[nodiscard]] std::optional<std::vector<std::string>> emojiFontStack(std::string_view key);

// Families the toolkit gets by name, without the catalogue: the app ships them itself.
[[nodiscard]] bool isDirectFontFamily(std::string_view family);

// The font catalogue: the families whose files the font service can fetch, by the name a user
// picks, with the family name the toolkit knows them by. "Cinzel", "NotoSansMath" and
// "NotoSansSymbols2" are always there.
class FontCatalogue {
public:
    virtual ~FontCatalogue() = default;
    // The family's name for the toolkit, or none when the catalogue does not hold it.
    [[nodiscard]] virtual std::optional<std::string> family(std::string_view name) const = 0;
};
[[nodiscard]] const FontCatalogue& defaultFontCatalogue();

// The catalogue's names of "NotoSansMath" and "NotoSansSymbols2", those it has, in that order.
[[nodiscard]] std::vector<std::string> symbolFallbackFamilies(const FontCatalogue& catalogue);

// The installed family that stands in for one the looks name but no Debian package ships
// ("Jost": "URW Gothic", "Cinzel": "EB Garamond", "Geist": "Inter", "Cormorant Garamond":
// "EB Garamond", "Twemoji Mozilla": "Noto Color Emoji"); none for the others. The widgets' fonts
// list it right after the family it stands in for, so the named family still wins where it is
// installed; the styles themselves keep the names.
[[nodiscard]] std::optional<std::string_view> standInFamily(std::string_view family);

// Every style's fallback list: the emoji families (when given), the default emoji stack, five
// Noto Sans families for other scripts, then the symbol families; no name twice.
[[nodiscard]] std::vector<std::string> fontFallbacks(
    const std::optional<std::vector<std::string>>& emojiFamilies, const FontCatalogue& catalogue);

// ---- Text styles ------------------------------------------------------------------------------

// The fifteen styles of a text theme, in this order.
enum class TextRole {
    DisplayLarge,
    DisplayMedium,
    DisplaySmall,
    HeadlineLarge,
    HeadlineMedium,
    HeadlineSmall,
    TitleLarge,
    TitleMedium,
    TitleSmall,
    BodyLarge,
    BodyMedium,
    BodySmall,
    LabelLarge,
    LabelMedium,
    LabelSmall,
};
inline constexpr size_t kTextRoleCount = 15;

struct TextStyle {
    std::string family;  // empty: the platform font
    std::vector<std::string> fallbacks;
    double size = 14;  // logical pixels
    int weight = 400;  // 100..900
    double letterSpacing = 0;
    Argb color = 0xFF000000;

    bool operator==(const TextStyle&) const = default;
};

struct TextTheme {
    std::array<TextStyle, kTextRoleCount> styles;
    [[nodiscard]] const TextStyle& style(TextRole role) const {
        return styles[static_cast<size_t>(role)];
    }
    bool operator==(const TextTheme&) const = default;
};

// The text theme for a font choice: a direct family as it is; a catalogue family through the
// catalogue; otherwise (no family, or one the catalogue lacks) "Cinzel" headings (display,
// headline, title large and medium) over "Jost" for the rest. Every style gets `color`, letter
// spacing 0 and the fallback list.
[[nodiscard]] TextTheme buildTextTheme(const std::optional<std::string>& fontFamily,
                                       const std::optional<std::string>& emojiFont, Argb color,
                                       const FontCatalogue& catalogue = defaultFontCatalogue());

// ---- Theme data -------------------------------------------------------------------------------

// The colour scheme the toolkit's own controls draw with.
struct ColorScheme {
    Brightness brightness = Brightness::Dark;
    Argb primary = 0, onPrimary = 0, secondary = 0, onSecondary = 0, tertiary = 0;
    Argb error = 0, onError = 0, background = 0, onBackground = 0;
    Argb surface = 0, onSurface = 0, onSurfaceVariant = 0, outline = 0, outlineVariant = 0;
    Argb surfaceTint = 0, primaryContainer = 0, secondaryContainer = 0, tertiaryContainer = 0;
    Argb onPrimaryContainer = 0, onSecondaryContainer = 0, onTertiaryContainer = 0;
    Argb surfaceDim = 0, surfaceContainerLowest = 0, surfaceContainerLow = 0, surfaceContainer = 0;
    Argb surfaceBright = 0, surfaceContainerHigh = 0, surfaceContainerHighest = 0;

    bool operator==(const ColorScheme&) const = default;
};

// One look turned into what the widgets need: the scheme, the text theme and the few component
// styles that differ from the toolkit's, with the look itself attached.
struct ThemeData {
    ThemeLook look;
    ColorScheme scheme;
    TextTheme text;
    Argb appBarBackground = 0;
    Argb appBarForeground = 0;
    TextStyle appBarTitle;  // title large, textPrimary, 18, letter spacing 2
    Argb cardColor = 0;
    double cardRadius = 12;
    Argb cardBorder = 0;
    double cardBorderWidth = 1;  // 2 in a high-contrast look
    Argb dividerColor = 0;
    double dividerThickness = 1;  // 2 in a high-contrast look
    Argb iconColor = 0;
    Argb progressColor = 0;
    Argb scaffoldBackground = 0;
    Argb focusColor = 0;

    // How text sizes are scaled (the user's zoom; OpenDyslexic's smaller sizes).
    TextScaler textScaler;
    bool operator==(const ThemeData&) const = default;
};

// Pure: the same inputs give the same theme data.
[[nodiscard]] ThemeData themeDataForLook(const ThemeLook& look,
                                         const std::optional<std::string>& fontFamily = {},
                                         const std::optional<std::string>& emojiFont = {},
                                         const FontCatalogue& catalogue = defaultFontCatalogue());

// The theme of the start-failure screen: the built-in warm dark look and the default fonts,
// whatever the user chose.
[[nodiscard]] ThemeData buildAppTheme();

}  // namespace tambrel::shell
