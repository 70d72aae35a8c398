#pragma once

// The text-level rules of the rich-text views: what the markdown engine is handed, the size
// suffix of picture addresses, the argument readers of MFM functions and the chip labels of card
// links. Plain functions of their inputs; any thread.

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <string>

#include "core/preferences/setting_enums.h"
#include "graph/card_ref.h"
#include "shell/color.h"

namespace tambrel::richtext::ui {

// The marks the markdown source carries through the engine: characters the engine keeps as
// text (punctuation, or white space for the line-break mark) that the document pass then
// replaces. A source character equal to one of them is read as U+FFFD.
inline constexpr char16_t kUnderlineOpenMark = u'\u2E2A';
inline constexpr char16_t kUnderlineCloseMark = u'\u2E2B';
inline constexpr char16_t kMentionOpenMark = u'\u2E2C';
inline constexpr char16_t kMentionCloseMark = u'\u2E2D';
inline constexpr char16_t kLineBreakMark = u'\u2007';

// The text handed to the markdown engine for a flavour (never Mfm): every bare "http://" or
// "https://" address (ending before white space, "<", ">", "*", "_" or a backtick) that does not
// follow "(" or "<" put in angle brackets, its trailing ".,!?;:)]}" characters moved after the
// closing bracket, so that the engine reads it as an autolink; the
// flavour's underline runs ("++" in every flavour, may stand inside a word; "__" in gfm and
// simplyPlural, never inside a word) turned into underline marks in pairs; every bare
// "tambrel:" link (not after "<" or "(") put between mention marks, its punctuation escaped and
// any ".,!?;:" it ends with left after it;
// a picture without alt text given one (the engine drops those); a "<" that could open an HTML
// tag escaped; in simplyPlural a line-break
// mark at the end of every line that another follows. Code spans, fenced code and link targets
// are left as written.
//
// Read as `Preview` (the text being written, shown as markdown): bare web addresses are left to
// the engine's own autolinks and bare "tambrel:" links stay text, so the writer sees what the
// source says; `flavor` may be Mfm there, read with hard line breaks and no underline runs.
enum class MarkdownReading { View, Preview };
[[nodiscard]] QString markdownSource(const QString& text, MarkdownFlavor flavor,
                                     MarkdownReading reading = MarkdownReading::View);

// A picture address with its size suffix ("#" width "x" height, or "#" width) taken off. Parts
// count only when they read as numbers above 0; with none counting the address keeps its "#".
struct ImageAddress {
    QString url;
    std::optional<double> width;
    std::optional<double> height;
    bool operator==(const ImageAddress&) const = default;
};
[[nodiscard]] ImageAddress splitImageSize(const QString& address);

// An MFM colour argument: none given is opaque red; three, four (the last is the alpha) or six
// hex digits; anything else gives none.
[[nodiscard]] std::optional<shell::Argb> parseMfmColor(const std::optional<QString>& value);
// An MFM duration argument: a decimal number followed by "s", in seconds; anything else none.
[[nodiscard]] std::optional<double> parseMfmSeconds(const std::optional<QString>& value);

// The light and dark shades of a border colour for the bevelled border styles: the colour
// itself on the side it already is (luminance above 0.5 is light), else a third of the way
// towards white or black. Opaque.
struct BorderShades {
    shell::Argb light = 0;
    shell::Argb dark = 0;
    bool operator==(const BorderShades&) const = default;
};
[[nodiscard]] BorderShades borderShades(shell::Argb color);

// The text of an MFM "unixtime" function: a whole number of seconds since 1970 as local
// "yyyy-MM-dd HH:mm:ss.zzz"; empty for anything else or beyond the representable range.
[[nodiscard]] QString mfmUnixTimeText(const QString& seconds);

// The label a card link shows when no member names it: a prefix by kind ("@", "#",
// "custom-front:", "entry:", "event:", "media:", none) and the id cut to 8 characters.
[[nodiscard]] QString cardLinkLabel(const graph::CardRef& ref);

// The address with a zero-width space between its characters, so it can wrap anywhere.
[[nodiscard]] QString breakAnywhere(const QString& text);

// The address percent-decoded, or as written when that fails.
[[nodiscard]] QString safeDecodeUri(const QString& text);

}  // namespace tambrel::richtext::ui
