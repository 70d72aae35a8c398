/*
 * Turns a ThemeLook and the user's font choices into the ThemeData that widgets draw with. Font
 * names are resolved first, through fixed tables and a FontCatalogue; the resulting family and one
 * shared fallback list then fill all fifteen text styles. themeDataForLook adds the colour scheme
 * and the component styles, and it needs the text theme before it can derive the app bar title.
 * The tables are constant, so the functions keep no changing state between calls.
 */
#include "shell/theme_data.h"

#include <algorithm>

namespace tambrel::shell {

namespace {

// The views point at string literals, which live as long as the program, so an entry owns no text.
struct EmojiStack {
    std::string_view key;
    std::vector<std::string_view> families;
};

const std::vector<EmojiStack>& emojiStacks() {
    // Built on the first call and kept until exit, so the returned reference stays valid and later
    // calls allocate nothing.
    static const std::vector<EmojiStack> stacks = {
        {kDefaultEmojiStackKey,
         {"Apple Color Emoji", "Noto Color Emoji", "Segoe UI Emoji", "SamsungColorEmoji",
          "Twemoji Mozilla", "EmojiOne Color"}},
        {"apple", {"Apple Color Emoji"}},
        {"noto", {"Noto Color Emoji"}},
        {"segoe", {"Segoe UI Emoji"}},
        {"samsung", {"SamsungColorEmoji"}},
        {"twemoji", {"Twemoji Mozilla", "Twitter Color Emoji", "Noto Color Emoji"}},
        {"emojione", {"EmojiOne Color"}},
    };
    return stacks;
}

// Names are matched exactly, including case and spaces: "NotoSansMath" gives "Noto Sans Math",
// while asking for "Noto Sans Math" gives none.
class BuiltInCatalogue final : public FontCatalogue {
public:
    std::optional<std::string> family(std::string_view name) const override {
        struct Entry {
            std::string_view name;
            std::string_view family;
        };
        static constexpr Entry kEntries[] = {
            {"Cinzel", "Cinzel"},
            {"NotoSansMath", "Noto Sans Math"},
            {"NotoSansSymbols2", "Noto Sans Symbols 2"},
            {"Atkinson Hyperlegible", "Atkinson Hyperlegible"},
            {"Inter", "Inter"},
            {"Lexend", "Lexend"},
            {"Nunito", "Nunito"},
            {"Lora", "Lora"},
        };
        for (const auto& e : kEntries) {
            if (e.name == name) return std::string(e.family);
        }
        return std::nullopt;
    }
};

// The toolkit's default text theme: sizes, weights and letter spacings of its fifteen styles.
struct BaseStyle {
    double size;
    int weight;
};
// Indexed by TextRole, so the rows must keep the order of that enum. TitleLarge has value 6 and so
// takes {22, 400}; swapping two rows would silently swap two styles.
constexpr BaseStyle kBaseStyles[kTextRoleCount] = {
    {57, 400}, {45, 400}, {36, 400},  // display
    {32, 400}, {28, 400}, {24, 400},  // headline
    {22, 400}, {16, 500}, {14, 500},  // title
    {16, 400}, {14, 400}, {12, 400},  // body
    {14, 500}, {12, 500}, {11, 500},  // label
};

// Keeps the first occurrence, so a name's priority is set by whoever adds it first. The linear
// search is enough for lists of about a dozen names.
void addUnique(std::vector<std::string>& list, std::string_view name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
}

// Builds all fifteen styles with one family; only size and weight differ between roles. Each style
// holds its own copy of the fallback list, so a style can be copied or changed alone.
TextTheme themeOf(std::string_view family, Argb color, const std::vector<std::string>& fallbacks) {
    TextTheme theme;
    for (size_t i = 0; i < kTextRoleCount; ++i) {
        TextStyle& s = theme.styles[i];
        s.family = std::string(family);
        s.fallbacks = fallbacks;
        s.size = kBaseStyles[i].size;
        s.weight = kBaseStyles[i].weight;
        s.letterSpacing = 0;
        s.color = color;
    }
    return theme;
}

}  // namespace

std::optional<std::vector<std::string>> emojiFontStack(std::string_view key) {
    if (key.empty()) return std::nullopt;
    for (const auto& stack : emojiStacks()) {
        if (stack.key == key) {
            // Copies the names into strings the caller owns, which lets fontFallbacks treat them
            // like any other list.
            return std::vector<std::string>(stack.families.begin(), stack.families.end());
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> standInFamily(std::string_view family) {
    static constexpr std::pair<std::string_view, std::string_view> kStandIns[] = {
        {"Jost", "URW Gothic"},
        {"Cinzel", "EB Garamond"},
        {"Geist", "Inter"},
        {"Cormorant Garamond", "EB Garamond"},
        {"Twemoji Mozilla", "Noto Color Emoji"},
    };
    for (const auto& [named, standIn] : kStandIns) {
        if (named == family) return standIn;
    }
    return std::nullopt;
}

bool isDirectFontFamily(std::string_view family) {
    return family == "OpenDyslexic" || family == "Cormorant Garamond" || family == "Geist";
}

// One shared instance, created on first use. It serves as the default argument of the theme
// builders, so it must outlive every call that omits a catalogue.
const FontCatalogue& defaultFontCatalogue() {
    static const BuiltInCatalogue catalogue;
    return catalogue;
}

std::vector<std::string> symbolFallbackFamilies(const FontCatalogue& catalogue) {
    std::vector<std::string> out;
    for (const std::string_view name : {"NotoSansMath", "NotoSansSymbols2"}) {
        // A name the catalogue lacks is skipped, so the list can hold zero, one or two families.
        if (auto family = catalogue.family(name)) out.push_back(std::move(*family));
    }
    return out;
}

// Order is priority, earliest first. For "twemoji" the list starts with Twemoji Mozilla, Twitter
// Color Emoji and Noto Color Emoji; the default stack then adds only the four families not yet
// present, making seven before the script families.
std::vector<std::string> fontFallbacks(const std::optional<std::vector<std::string>>& emojiFamilies,
                                       const FontCatalogue& catalogue) {
    std::vector<std::string> out;
    if (emojiFamilies) {
        for (const auto& f : *emojiFamilies) addUnique(out, f);
    }
    const auto defaults = emojiFontStack(kDefaultEmojiStackKey);
    // value_or returns a vector by value here, and the loop keeps that temporary alive until it
    // ends.
    for (const auto& f : defaults.value_or(std::vector<std::string>{})) addUnique(out, f);
    for (const std::string_view f : {"Noto Sans Arabic", "Noto Sans Hebrew", "Noto Sans Devanagari",
                                     "Noto Sans Thai", "Noto Sans"}) {
        addUnique(out, f);
    }
    for (const auto& f : symbolFallbackFamilies(catalogue)) addUnique(out, f);
    return out;
}

TextTheme buildTextTheme(const std::optional<std::string>& fontFamily,
                         const std::optional<std::string>& emojiFont, Argb color,
                         const FontCatalogue& catalogue) {
    // An unset emoji font and an unknown key both end as none, so the fallbacks then begin with
    // the default stack.
    const auto emoji = emojiFont ? emojiFontStack(*emojiFont) : std::nullopt;
    const auto fallbacks = fontFallbacks(emoji, catalogue);
    // Must come before the catalogue lookup: the built-in catalogue has no "Geist", for example,
    // so that choice would otherwise end in the Cinzel and Jost pairing.
    if (fontFamily && isDirectFontFamily(*fontFamily))
        return themeOf(*fontFamily, color, fallbacks);
    if (fontFamily) {
        if (const auto family = catalogue.family(*fontFamily)) {
            return themeOf(*family, color, fallbacks);
        }
    }
    // Reached with no family or one the catalogue lacks. The Jost theme is the base; TitleSmall
    // and the body and label roles keep it.
    TextTheme body = themeOf("Jost", color, fallbacks);
    const TextTheme heading =
        themeOf(catalogue.family("Cinzel").value_or("Cinzel"), color, fallbacks);
    // Both themes share sizes, weights, colour and fallbacks, so replacing a whole style changes
    // nothing but its family.
    for (const TextRole role :
         {TextRole::DisplayLarge, TextRole::DisplayMedium, TextRole::DisplaySmall,
          TextRole::HeadlineLarge, TextRole::HeadlineMedium, TextRole::HeadlineSmall,
          TextRole::TitleLarge, TextRole::TitleMedium}) {
        body.styles[static_cast<size_t>(role)] = heading.style(role);
    }
    return body;
}

// Most colours come straight from the look. Those the look does not supply are picked from fixed
// pairs by its brightness, so a custom look changes the first group but not the second.
ThemeData themeDataForLook(const ThemeLook& look, const std::optional<std::string>& fontFamily,
                           const std::optional<std::string>& emojiFont,
                           const FontCatalogue& catalogue) {
    const bool dark = look.isDark();
    ThemeData data;
    data.look = look;

    ColorScheme& s = data.scheme;
    s.brightness = look.brightness;
    s.onPrimary = dark ? 0xFF1A1200 : 0xFFFFFBEE;
    s.onSecondary = dark ? 0xFF001A14 : 0xFFE5FFF7;
    s.error = dark ? 0xFFCF6679 : 0xFFB00020;
    s.onError = dark ? 0xFF000000 : 0xFFFFFFFF;
    s.background = dark ? 0xFF121212 : 0xFFFFFFFF;
    s.onBackground = dark ? 0xFFFFFFFF : 0xFF000000;
    s.primary = look.accent;
    s.secondary = look.live;
    s.tertiary = look.link;
    s.surface = look.surface;
    s.onSurface = look.textPrimary;
    s.onSurfaceVariant = look.textSecondary;
    s.outline = look.border;
    s.outlineVariant = look.border;
    s.surfaceTint = look.accent;
    // Container colours are computed from a role colour at opacity 0.15 and the surface, so
    // changing either one moves them.
    s.primaryContainer = alphaBlend(withOpacity(look.accent, 0.15), look.surface);
    s.secondaryContainer = alphaBlend(withOpacity(look.live, 0.15), look.surface);
    s.tertiaryContainer = alphaBlend(withOpacity(look.link, 0.15), look.surface);
    s.onPrimaryContainer = look.textPrimary;
    s.onSecondaryContainer = look.textPrimary;
    s.onTertiaryContainer = look.textPrimary;
    // The seven surface steps from here to surfaceContainerHighest use just three look colours:
    // background for the lowest two, surface for the next two, surfaceHigh for the rest.
    s.surfaceDim = look.background;
    s.surfaceContainerLowest = look.background;
    s.surfaceContainerLow = look.surface;
    s.surfaceContainer = look.surface;
    s.surfaceBright = look.surfaceHigh;
    s.surfaceContainerHigh = look.surfaceHigh;
    s.surfaceContainerHighest = look.surfaceHigh;

    data.text = buildTextTheme(fontFamily, emojiFont, look.textPrimary, catalogue);

    data.appBarBackground = look.background;
    data.appBarForeground = look.textPrimary;
    // A copy, so the changes below leave the text theme alone: TitleLarge stays at 22 while the
    // app bar title becomes 18.
    data.appBarTitle = data.text.style(TextRole::TitleLarge);
    data.appBarTitle.color = look.textPrimary;
    data.appBarTitle.size = 18;
    data.appBarTitle.letterSpacing = 2.0;

    data.cardColor = look.surface;
    data.cardRadius = 12;
    data.cardBorder = look.border;
    data.cardBorderWidth = look.highContrast ? 2 : 1;
    data.dividerColor = look.border;
    data.dividerThickness = look.highContrast ? 2 : 1;
    data.iconColor = look.textSecondary;
    data.progressColor = look.accent;
    data.scaffoldBackground = look.background;
    // A high-contrast look marks focus with the raised surface colour instead of the accent.
    data.focusColor = look.highContrast ? look.surfaceHigh : look.accent;
    return data;
}

// Leaving out the font arguments means Cinzel headings over Jost, with the default emoji stack.
ThemeData buildAppTheme() { return themeDataForLook(defaultThemeLook()); }

}  // namespace tambrel::shell
