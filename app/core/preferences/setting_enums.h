#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tambrel {

// The enumerations of stored settings. Each is stored as the text of its member name, exactly
// as listed in its names table (in declaration order); a stored text that names no member is
// treated as if nothing were stored.

enum class ThemeMode { System, Light, Dark };
enum class DarkLook { Navy, Warm, Oled };
enum class MarkdownFlavor { CommonMark, Gfm, SimplyPlural, Mfm };
enum class DeckSortMode { LastFront, Alphabetical, LongestTime, CustomOrder };
enum class CardSize { Chibi, TinyRow, Row, List, Square, Portrait, PortraitLarge, Editor };
enum class ZoneCollapseLevel { Expanded, Collapsed, SuperCollapsed };
enum class FrontActionMode { AddToFront, SetAsFront };
enum class KeyboardNavStyle { Off, Vim, Emacs };
enum class TableLayoutMode { Slide, Strip, Scroll };
enum class TimelineViewMode { Graph, Vertical, List };
enum class BetaTrack { Stable, Beta, Private };
enum class ReplayQuality { High, Medium, Low };
enum class OrchardTheme {
    Woodland,
    Plants,
    Pagan,
    Russian,
    Daoist,
    Greek,
    Tarot,
    Celestial,
    Seafaring
};
enum class SwitcherMode { Collapsed, Palette, Panel };

template <typename E>
struct EnumNames;

#define TAMBREL_ENUM_NAMES(E, ...)                                                    \
    template <>                                                                       \
    struct EnumNames<E> {                                                             \
        static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
    };

TAMBREL_ENUM_NAMES(ThemeMode, "system", "light", "dark")
TAMBREL_ENUM_NAMES(DarkLook, "navy", "warm", "oled")
TAMBREL_ENUM_NAMES(MarkdownFlavor, "commonMark", "gfm", "simplyPlural", "mfm")
TAMBREL_ENUM_NAMES(DeckSortMode, "lastFront", "alphabetical", "longestTime", "customOrder")
TAMBREL_ENUM_NAMES(CardSize, "chibi", "tinyRow", "row", "list", "square", "portrait",
                   "portraitLarge", "editor")
TAMBREL_ENUM_NAMES(ZoneCollapseLevel, "expanded", "collapsed", "superCollapsed")
TAMBREL_ENUM_NAMES(FrontActionMode, "addToFront", "setAsFront")
TAMBREL_ENUM_NAMES(KeyboardNavStyle, "off", "vim", "emacs")
TAMBREL_ENUM_NAMES(TableLayoutMode, "slide", "strip", "scroll")
TAMBREL_ENUM_NAMES(TimelineViewMode, "graph", "vertical", "list")
TAMBREL_ENUM_NAMES(BetaTrack, "stable", "beta", "private")
TAMBREL_ENUM_NAMES(ReplayQuality, "high", "medium", "low")
TAMBREL_ENUM_NAMES(OrchardTheme, "woodland", "plants", "pagan", "russian", "daoist", "greek",
                   "tarot", "celestial", "seafaring")
TAMBREL_ENUM_NAMES(SwitcherMode, "collapsed", "palette", "panel")

#undef TAMBREL_ENUM_NAMES

template <typename E>
[[nodiscard]] constexpr std::string_view enumName(E value) {
    return EnumNames<E>::names[static_cast<size_t>(value)];
}

// The member whose name equals `name` exactly, or none.
template <typename E>
[[nodiscard]] constexpr std::optional<E> enumFromName(std::string_view name) {
    for (size_t i = 0; i < EnumNames<E>::names.size(); ++i) {
        if (EnumNames<E>::names[i] == name) return static_cast<E>(i);
    }
    return std::nullopt;
}

// The member names of the system kinds, in declaration order. The kinds themselves belong to the
// system registry; settings that store kinds (the switcher's kind filter) keep these names.
inline constexpr std::array<std::string_view, 6> kSystemKindNames = {
    "userOwned", "userLockedPrivate", "touhouGen", "vocaloidGen", "ppGen", "remoteSocial"};

}  // namespace tambrel
