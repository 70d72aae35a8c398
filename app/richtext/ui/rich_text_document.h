#pragma once

// Builds the document a rich-text view shows: a markdown text through Qt's markdown engine (with
// the app's underline runs, card-link chips, style sheet and safe pictures added over it), or an
// MFM text from its parsed tree. The result is an ordinary QTextDocument whose links carry
// "rt:" + an index into the returned list, so the view never hands a raw address to Qt.

#include <QtGui/QFont>
#include <QtGui/QTextDocument>
#include <QtGui/QTextFormat>
#include <memory>
#include <string>
#include <vector>

#include "core/preferences/setting_enums.h"
#include "graph/member.h"
#include "richtext/ui/rich_text_markup.h"
#include "shell/theme_data.h"

namespace tambrel::richtext::ui {

// Char and block format properties the builders set and the view reads.
inline constexpr int kLinkIndexProperty = QTextFormat::UserProperty + 1;     // int, on link text
inline constexpr int kChipProperty = QTextFormat::UserProperty + 2;          // QString card link
inline constexpr int kPictureRulesProperty = QTextFormat::UserProperty + 3;  // PictureRules
inline constexpr int kQuoteDepthProperty = QTextFormat::UserProperty + 4;    // int, on blocks
inline constexpr int kCodeBlockProperty = QTextFormat::UserProperty + 5;     // bool, on blocks
inline constexpr int kBlurProperty = QTextFormat::UserProperty + 6;          // bool, on text
// On text inside an MFM border: QVariantList of the border's number in the text, then its
// style (int), width, colour (uint ARGB), radius and clip.
inline constexpr int kBorderProperty = QTextFormat::UserProperty + 7;
// On hidden text of a blurred MFM run: the QColor it is drawn in, blurred, by the view.
inline constexpr int kBlurColorProperty = QTextFormat::UserProperty + 8;
// On text inside MFM functions that turn, move or colour their content: the MfmMotionStack.
inline constexpr int kMotionProperty = QTextFormat::UserProperty + 9;
// On hidden text inside such functions: the QColor the view draws it in, moved.
inline constexpr int kMotionColorProperty = QTextFormat::UserProperty + 10;
// On the base of an MFM ruby: QVariantList of the ruby's number in the text and its reading,
// which the view draws above the base.
inline constexpr int kRubyProperty = QTextFormat::UserProperty + 11;

// How a picture is sized: the markdown image element's rules or the MFM picture token's.
enum class PictureRules { Markdown, Mfm };

// What a tappable run of the document does.
struct RichTextLink {
    enum class Kind {
        Link,        // a markdown link, autolink, MFM link or URL: the link tap
        Chip,        // an openable card-link chip: open the card, say nothing
        Mention,     // an MFM mention: `target` is the user name
        BlurToggle,  // a blurred MFM run: reveal or hide every blurred run
    };
    Kind kind = Kind::Link;
    QString target;
    bool operator==(const RichTextLink&) const = default;
};

// What the builders draw with.
struct RichTextContext {
    shell::ThemeData theme;
    // Names chips and resolves MFM mentions; may be null.
    std::shared_ptr<const std::vector<graph::Member>> members;
    std::string activePkSystemId;  // empty when the active system has none
    bool blurred = true;           // MFM blur runs are hidden
};

// The font of a ruby's reading over a base in `base`: half its size.
[[nodiscard]] QFont rubyFont(QFont base);

// The colour the app's accent shade is: the accent at 30 % lightness.
[[nodiscard]] shell::Argb accentShadeOf(const shell::ThemeLook& look);

// Replaces the document's content with the markdown text read in `flavor` (Mfm only as a
// `Preview`, with the GitHub dialect). Raw HTML stays text. Returns the document's links, indexed
// by their "rt:" anchors.
std::vector<RichTextLink> buildMarkdownDocument(QTextDocument& doc, const QString& text,
                                                MarkdownFlavor flavor,
                                                const RichTextContext& context,
                                                MarkdownReading reading = MarkdownReading::View);

// Replaces the document's content with the MFM text, parsed and with the app's tokens turned
// into chips, underlines and pictures. Any text gives a document; nothing throws.
std::vector<RichTextLink> buildMfmDocument(QTextDocument& doc, const QString& text,
                                           const RichTextContext& context);

}  // namespace tambrel::richtext::ui
