/*
 * Builds a QTextDocument from markdown or MFM and returns the links it holds; anchors in the
 * document carry indexes into that list. Markdown goes through Qt's reader, after which
 * replaceMarks turns left-over marks into underlines, chips and line breaks and styleMarkdown lays
 * the theme over the result. MFM is parsed into nodes, which MfmWriter walks once, inserting at a
 * single cursor. Blur, motion, borders and ruby readings are stored in format properties for the
 * view to draw. Both paths edit in one block and install the object handlers last.
 */
#include "richtext/ui/rich_text_document.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextFrame>
#include <QtGui/QTextTable>
#include <algorithm>
#include <variant>

#include "graph/card_ref.h"
#include "richtext/mfm_parser.h"
#include "richtext/sollet_tokens.h"
#include "richtext/ui/mfm_border.h"
#include "richtext/ui/mfm_motion.h"
#include "richtext/ui/rich_text_markup.h"
#include "richtext/ui/rich_text_objects.h"
#include "shell/app_links.h"
#include "widgets/look.h"

namespace tambrel::richtext::ui {

namespace {

// The markdown reader's (md4c) flag that turns "_" emphasis into an underline; part of
// QTextDocument::MarkdownDialectGitHub, with no name of its own in Qt.
constexpr int kReaderUnderlineFeature = 0x4000;

using shell::TextRole;
using widgets::toQColor;

constexpr double kLineHeight = 170;  // percent of the font's height
// In pixels, and the same wherever code stands, even inside enlarged text.
constexpr int kCodeSize = 12;

QColor withAlpha(shell::Argb c, double opacity) {
    QColor q = toQColor(c);
    // Scales the colour's own alpha instead of replacing it: 0.5 at opacity 0.5 gives 0.25.
    q.setAlphaF(q.alphaF() * opacity);
    return q;
}

void setStyle(QTextCharFormat& f, const shell::TextStyle& style) {
    const QFont font = widgets::fontFor(style);
    f.setFontFamilies(font.families());
    // Stored in pixels, the unit pixelSizeOf reads back and the MFM size functions calculate in.
    f.setProperty(QTextFormat::FontPixelSize, static_cast<int>(std::lround(style.size)));
    f.setFontWeight(style.weight);
}

int pixelSizeOf(const QTextCharFormat& f, int fallback) {
    // A format need not state a size; the caller then says what to assume.
    return f.hasProperty(QTextFormat::FontPixelSize) ? f.intProperty(QTextFormat::FontPixelSize)
                                                     : fallback;
}

void setCodeFont(QTextCharFormat& f) {
    QFont code = widgets::codeFont();
    QStringList families = code.families();
    // Puts Consolas first unless the code font already lists it, which avoids a duplicate.
    if (!families.contains(QStringLiteral("Consolas")))
        families.prepend(QStringLiteral("Consolas"));
    f.setFontFamilies(families);
    f.setFontFixedPitch(true);
    f.setProperty(QTextFormat::FontPixelSize, kCodeSize);
}

QTextCharFormat baseFormat(const RichTextContext& ctx) {
    QTextCharFormat f;
    setStyle(f, ctx.theme.text.style(TextRole::BodyMedium));
    f.setForeground(toQColor(ctx.theme.look.textPrimary));
    return f;
}

int addLink(std::vector<RichTextLink>& links, RichTextLink::Kind kind, const QString& target) {
    // Links are only ever appended: the index handed back is written into anchors, so moving or
    // removing an entry would make them point at the wrong link.
    links.push_back({kind, target});
    return static_cast<int>(links.size() - 1);
}

void setAnchor(QTextCharFormat& f, int index) {
    f.setAnchor(true);
    // The index goes in twice, as an href such as rt:3 and as an integer property that needs no
    // parsing.
    f.setAnchorHref(QStringLiteral("rt:%1").arg(index));
    f.setProperty(kLinkIndexProperty, index);
}

void setLinkLook(QTextCharFormat& f, const RichTextContext& ctx) {
    f.setForeground(toQColor(ctx.theme.look.accent));
    f.setFontUnderline(true);
    f.setUnderlineColor(toQColor(accentShadeOf(ctx.theme.look)));
}

// A card-link chip: a dot, then the member's name or the link's label; dimmed and inert when the
// card cannot be opened from here.
void insertChip(QTextCursor& cursor, const QString& link, const graph::CardRef& ref,
                QTextCharFormat base, const RichTextContext& ctx,
                std::vector<RichTextLink>& links) {
    const shell::ThemeLook& look = ctx.theme.look;
    QString label;
    std::optional<shell::Argb> dotColor;
    // The member list may be null, and other kinds of card are not looked up; both fall through to
    // the generic label.
    if (ref.kind == graph::CardKind::Member && ctx.members) {
        for (const graph::Member& m : *ctx.members) {
            if (m.id != ref.id) continue;
            // An empty display name counts as none, so the plain name is used.
            label = QString::fromStdString(m.displayName && !m.displayName->empty() ? *m.displayName
                                                                                    : m.name);
            if (m.hasColor) dotColor = m.color;
            break;
        }
    }
    // Also reached when the id is not in the list or the member found has no name.
    if (label.isEmpty()) label = cardLinkLabel(ref);
    const shell::CardRouteResult route = shell::cardDetailRoute(ref, ctx.activePkSystemId);
    const bool openable = std::holds_alternative<shell::CardRoute>(route);

    // The format may come from inside a link or a blur, whose anchor would otherwise make the chip
    // lead there. It has to be cleared before the chip gets an index of its own.
    base.setAnchor(false);
    base.setAnchorHref({});
    base.clearProperty(kLinkIndexProperty);
    base.setFontUnderline(false);
    // Marks dot and label as a chip; styleMarkdown skips runs that carry it.
    base.setProperty(kChipProperty, link);
    if (openable) {
        setAnchor(base, addLink(links, RichTextLink::Kind::Chip, link));
    } else {
        const QString why =
            std::holds_alternative<shell::CardOtherSystem>(route)
                ? QObject::tr("%1, in another system and cannot be opened here").arg(label)
                : QObject::tr("%1, this link cannot be opened").arg(label);
        base.setToolTip(why);
    }
    // One object character stands for the dot, which is drawn from its format. An openable chip
    // uses the member's colour for it, or the accent when there is none.
    cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                      chipDotFormat(base, openable ? toQColor(dotColor.value_or(look.accent))
                                                   : withAlpha(look.textTertiary, 0.55)));
    // Copied after the anchor or tool tip is set, so the label and the dot behave as one.
    QTextCharFormat text = base;
    if (openable) {
        text.setForeground(toQColor(look.accent));
        text.setFontWeight(500);
        text.setFontUnderline(true);
        text.setUnderlineColor(withAlpha(look.accent, 0.4));
    } else {
        text.setForeground(withAlpha(look.textTertiary, 0.55));
    }
    cursor.insertText(label, text);
}

// The chip for a link text, or the text itself when it is no card link.
void insertCardLinkOrText(QTextCursor& cursor, const QString& link, const QTextCharFormat& base,
                          const RichTextContext& ctx, std::vector<RichTextLink>& links) {
    if (const auto ref = graph::parseCardLink(link.toStdString())) {
        insertChip(cursor, link, *ref, base, ctx, links);
    } else {
        cursor.insertText(link, base);
    }
}

// ---- markdown ---------------------------------------------------------------------------------

QTextCursor markCursor(QTextDocument& doc, int pos) {
    // Selects one mark. Qt moves a cursor along with edits made before it, so marks gathered in
    // one pass stay correct while others are removed.
    QTextCursor c(&doc);
    c.setPosition(pos);
    c.setPosition(pos + 1, QTextCursor::KeepAnchor);
    return c;
}

// Turns the marks markdownSource left in the text into underlines, chips and line breaks.
void replaceMarks(QTextDocument& doc, const RichTextContext& ctx,
                  std::vector<RichTextLink>& links) {
    // Marks are gathered first and edited afterwards, since removing one during the scan would
    // shift the positions still to be read. Open underlines form a stack, so a close pairs with
    // the nearest unpaired open before it.
    std::vector<QTextCursor> opens;
    std::vector<std::pair<QTextCursor, QTextCursor>> underlines;
    std::optional<QTextCursor> mentionOpen;
    std::vector<std::pair<QTextCursor, QTextCursor>> mentions;
    std::vector<QTextCursor> strays;
    std::vector<QTextCursor> breaks;
    const int count = doc.characterCount();
    for (int pos = 0; pos < count; ++pos) {
        const char16_t ch = doc.characterAt(pos).unicode();
        if (ch == kUnderlineOpenMark) {
            opens.push_back(markCursor(doc, pos));
        } else if (ch == kUnderlineCloseMark) {
            if (opens.empty()) {
                strays.push_back(markCursor(doc, pos));
            } else {
                underlines.emplace_back(opens.back(), markCursor(doc, pos));
                opens.pop_back();
            }
        } else if (ch == kMentionOpenMark) {
            // Mentions do not nest: a second open makes the first a stray.
            if (mentionOpen) strays.push_back(*mentionOpen);
            mentionOpen = markCursor(doc, pos);
        } else if (ch == kMentionCloseMark) {
            if (mentionOpen) {
                mentions.emplace_back(*mentionOpen, markCursor(doc, pos));
                mentionOpen.reset();
            } else {
                strays.push_back(markCursor(doc, pos));
            }
        } else if (ch == kLineBreakMark) {
            breaks.push_back(markCursor(doc, pos));
        }
    }
    if (mentionOpen) strays.push_back(*mentionOpen);
    strays.insert(strays.end(), opens.begin(), opens.end());

    for (auto& [open, close] : underlines) {
        QTextCursor range(&doc);
        // The range lies between the two marks and is formatted before they go; merging keeps
        // bold, italics and size in the text.
        range.setPosition(open.selectionEnd());
        range.setPosition(close.selectionStart(), QTextCursor::KeepAnchor);
        QTextCharFormat u;
        u.setFontUnderline(true);
        u.setUnderlineColor(QColor());  // the text's own colour
        range.mergeCharFormat(u);
        open.removeSelectedText();
        close.removeSelectedText();
    }
    for (auto& [open, close] : mentions) {
        QTextCursor range(&doc);
        range.setPosition(open.selectionEnd());
        range.setPosition(close.selectionStart(), QTextCursor::KeepAnchor);
        // The text and its format are read while still there; then the selection is widened to
        // take in both marks, and the chip or plain text replaces it at that place.
        const QString link = range.selectedText();
        QTextCharFormat base = range.charFormat();
        range.setPosition(open.selectionStart());
        range.setPosition(close.selectionEnd(), QTextCursor::KeepAnchor);
        range.removeSelectedText();
        insertCardLinkOrText(range, link, base, ctx, links);
    }
    for (QTextCursor& c : strays) c.removeSelectedText();
    for (QTextCursor& c : breaks) {
        const int at = c.selectionStart();
        // A mark and the space after it become one line separator, a new line inside the same
        // paragraph. A mark with no space after it is just removed.
        if (doc.characterAt(at + 1) == u' ') {
            c.setPosition(at);
            c.setPosition(at + 2, QTextCursor::KeepAnchor);
            c.insertText(QString(QChar::LineSeparator));
        } else {
            c.removeSelectedText();
        }
    }
}

struct HeadingStyle {
    TextRole role;
    int weight;  // -1: the role's own
    shell::Argb color;
    double lineHeight;
};

HeadingStyle headingStyle(int level, const shell::ThemeLook& look) {
    switch (level) {
        case 1:
            return {TextRole::HeadlineSmall, -1, look.textPrimary, 130};
        case 2:
            return {TextRole::TitleLarge, -1, look.accent, 135};
        case 3:
            return {TextRole::TitleMedium, -1, accentShadeOf(look), 140};
        // From here on the sizes are those of body text, so weight and colour set the heading
        // apart.
        case 4:
            return {TextRole::BodyLarge, 600, look.textPrimary, 145};
        case 5:
            return {TextRole::BodyLarge, 600, look.textSecondary, 145};
        default:
            return {TextRole::BodyMedium, 600, look.textSecondary, 145};
    }
}

void styleTables(QTextFrame* frame, const RichTextContext& ctx) {
    // childFrames lists direct children, so the call at the end of the loop is what reaches tables
    // nested in other frames.
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            QTextTableFormat f = table->format();
            f.setBorder(1);
            f.setBorderBrush(withAlpha(ctx.theme.look.textSecondary, 0.65));
            f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            f.setBorderCollapse(true);
            f.setCellPadding(4);
            f.setCellSpacing(0);
            table->setFormat(f);
            // The first row is bold when the table declares a header or has more than one row; a
            // lone row without a header stays as it is.
            if (f.headerRowCount() > 0 || table->rows() > 1) {
                for (int col = 0; col < table->columns(); ++col) {
                    QTextTableCell cell = table->cellAt(0, col);
                    QTextCursor c = cell.firstCursorPosition();
                    // From the start to the end of the cell; merging the weight leaves links and
                    // colours alone.
                    c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                    QTextCharFormat bold;
                    bold.setFontWeight(700);
                    c.mergeCharFormat(bold);
                }
            }
        }
        styleTables(child, ctx);
    }
}

// The style sheet over the engine's document, and every link given an index.
void styleMarkdown(QTextDocument& doc, const RichTextContext& ctx,
                   std::vector<RichTextLink>& links) {
    const shell::ThemeLook& look = ctx.theme.look;
    // New formats are collected and applied after the walk, because setting one while a block's
    // fragments are being iterated could split or join them.
    struct Edit {
        int pos;
        int length;
        QTextCharFormat format;
    };
    std::vector<Edit> edits;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat bf = block.blockFormat();
        const int heading = bf.headingLevel();
        const bool code = bf.hasProperty(QTextFormat::BlockCodeLanguage) ||
                          bf.hasProperty(QTextFormat::BlockCodeFence);
        const int quote = bf.intProperty(QTextFormat::BlockQuoteLevel);
        QTextCharFormat blockChars;
        if (heading > 0) {
            const HeadingStyle h = headingStyle(heading, look);
            setStyle(blockChars, ctx.theme.text.style(h.role));
            // A weight of -1 keeps the one setStyle took from the role.
            if (h.weight > 0) blockChars.setFontWeight(h.weight);
            blockChars.setForeground(toQColor(h.color));
            bf.setLineHeight(h.lineHeight, QTextBlockFormat::ProportionalHeight);
        } else if (code) {
            setCodeFont(blockChars);
            blockChars.setForeground(toQColor(look.textPrimary));
            // The view draws the block's rounded frame and its fill.
            bf.setProperty(kCodeBlockProperty, true);
            // Added to the margin the reader gave, so an existing indent stays.
            bf.setLeftMargin(bf.leftMargin() + 8);
        } else {
            bf.setLineHeight(kLineHeight, QTextBlockFormat::ProportionalHeight);
        }
        if (quote > 0) {
            bf.setBackground(withAlpha(look.surface, 0.9));
            bf.setProperty(kQuoteDepthProperty, quote);
        }
        QTextCursor(block).setBlockFormat(bf);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            QTextCharFormat f = frag.charFormat();
            // A chip already has its look and, if it can be opened, its link index.
            if (f.hasProperty(kChipProperty)) continue;
            if (heading > 0 || code) {
                // The block's style wins; bold and italics inside a heading stay.
                const int weight = f.fontWeight();
                const bool italic = f.fontItalic();
                f.merge(blockChars);
                // A bold word (700) in a level 4 heading (600) stays 700, while lighter text is
                // raised to 600.
                if (heading > 0 && weight > blockChars.fontWeight()) f.setFontWeight(weight);
                f.setFontItalic(italic);
            } else if (f.fontFixedPitch()) {
                // Inline code is recognised by the fixed pitch the reader gave it.
                setCodeFont(f);
                f.setForeground(toQColor(look.textPrimary));
                f.setBackground(toQColor(look.surface));
            } else if (f.fontItalic()) {
                f.setForeground(toQColor(look.textSecondary));
            }
            if (f.isImageFormat()) {
                QTextImageFormat img = f.toImageFormat();
                img.setProperty(kPictureRulesProperty, static_cast<int>(PictureRules::Markdown));
                f = img;
            } else if (f.isAnchor() && !f.anchorHref().isEmpty()) {
                // addLink runs first and saves the address before setAnchor overwrites it with the
                // index. A link cut into several runs by formatting gets one entry per run.
                setAnchor(f, addLink(links, RichTextLink::Kind::Link, f.anchorHref()));
                setLinkLook(f, ctx);
            }
            if (f != frag.charFormat()) edits.push_back({frag.position(), frag.length(), f});
        }
    }
    // Formats do not change the length of the text, so positions noted during the walk are still
    // right.
    for (const Edit& e : edits) {
        QTextCursor c(&doc);
        c.setPosition(e.pos);
        c.setPosition(e.pos + e.length, QTextCursor::KeepAnchor);
        c.setCharFormat(e.format);
    }
    // After the edits, which replace whole formats and would wipe the bold of the first row.
    styleTables(doc.rootFrame(), ctx);
}

// ---- MFM --------------------------------------------------------------------------------------

QString propText(const graph::MfmNode& n, const char* key) {
    if (!n.props) return {};
    const auto it = n.props->find(key);
    if (it == n.props->end() || !it->second.is_string()) return {};
    return QString::fromStdString(it->second.get<std::string>());
}

// None means the argument is absent; a boolean or null gives empty text instead. Other values give
// their JSON text, so the number 2 becomes "2".
std::optional<QString> fnArg(const graph::MfmNode& n, const char* key) {
    if (!n.props) return std::nullopt;
    const auto args = n.props->find("args");
    if (args == n.props->end() || !args->second.is_object()) return std::nullopt;
    const auto it = args->second.find(key);
    if (it == args->second.end()) return std::nullopt;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    if (it->is_boolean() || it->is_null()) return QString();
    return QString::fromStdString(it->dump());
}

std::map<QString, QString> fnArgs(const graph::MfmNode& n) {
    std::map<QString, QString> out;
    if (!n.props) return out;
    const auto args = n.props->find("args");
    if (args == n.props->end() || !args->second.is_object()) return out;
    for (const auto& [key, value] : args->second.items()) {
        out[QString::fromStdString(key)] = fnArg(n, key.c_str()).value_or(QString());
    }
    return out;
}

// Walks the node tree once and inserts at m_cursor. Character formats are passed down by reference
// and copied where a node changes them, so a style ends with its node; paragraph style lives in
// m_block instead. Paragraphs are opened late: m_needBlock asks for one and the next content opens
// it. The writer keeps references to the context and the link list, which must outlive it.
class MfmWriter {
public:
    MfmWriter(QTextDocument& doc, const RichTextContext& ctx, std::vector<RichTextLink>& links)
        : m_cursor(&doc), m_ctx(ctx), m_links(links) {
        m_base = baseFormat(ctx);
        // An empty document already has one paragraph, so that one is styled instead of adding
        // another.
        m_cursor.setBlockFormat(blockFormat());
        m_cursor.setCharFormat(m_base);
    }

    // One edit block: the document is laid out once at the end, not after every insertion.
    void write(const std::vector<graph::MfmNode>& nodes) {
        m_cursor.beginEditBlock();
        run(nodes, m_base);
        m_cursor.endEditBlock();
    }

private:
    struct Block {
        int quoteDepth = 0;
        bool centred = false;
    };

    [[nodiscard]] QTextBlockFormat blockFormat() const {
        QTextBlockFormat bf;
        bf.setLineHeight(kLineHeight, QTextBlockFormat::ProportionalHeight);
        bf.setAlignment(m_block.centred ? Qt::AlignHCenter : Qt::AlignLeft);
        if (m_block.quoteDepth > 0) {
            bf.setBackground(withAlpha(m_ctx.theme.look.surface, 0.85));
            // 14 pixels per level: depth 2 is indented by 28.
            bf.setLeftMargin(14.0 * m_block.quoteDepth);
            bf.setProperty(kQuoteDepthProperty, m_block.quoteDepth);
            bf.setTopMargin(2);
            bf.setBottomMargin(2);
        }
        return bf;
    }

    // Starts a new paragraph in the current block style (or restyles the empty first one).
    void startBlock(QTextBlockFormat bf) {
        // An empty paragraph is restyled, not followed by a second one: a quote that begins inside
        // a centred part takes over the paragraph just opened and leaves no blank line.
        if (m_hasContent) {
            m_cursor.insertBlock(bf, m_base);
        } else {
            m_cursor.setBlockFormat(bf);
        }
        m_hasContent = false;
        m_needBlock = false;
    }

    void text(QString s, const QTextCharFormat& f) {
        if (s.isEmpty()) return;
        // Opening the paragraph only when text arrives keeps a block at the very end from leaving
        // an empty one behind.
        if (m_needBlock) startBlock(blockFormat());
        // A line separator breaks the line without ending the paragraph and its style.
        s.replace(u'\n', QChar::LineSeparator);
        // Blur is tested before motion, so text with both is left to the blur while m_ctx.blurred
        // is on, and falls to the motion case when it is off.
        if (m_ctx.blurred && f.boolProperty(kBlurProperty)) {
            // The text takes its place but is drawn by the view, through the blur.
            QTextCharFormat hidden = f;
            // The real colour is saved before the foreground is made transparent, which overwrites
            // it.
            hidden.setProperty(kBlurColorProperty, f.foreground().color());
            hidden.setForeground(QColor(Qt::transparent));
            m_cursor.insertText(s, hidden);
        } else if (f.hasProperty(kMotionProperty)) {
            // Laid out in place, drawn by the view turned, moved or coloured.
            QTextCharFormat hidden = f;
            hidden.setProperty(kMotionColorProperty, f.foreground().color());
            hidden.setForeground(QColor(Qt::transparent));
            m_cursor.insertText(s, hidden);
        } else {
            m_cursor.insertText(s, f);
        }
        m_hasContent = true;
    }

    void run(const std::vector<graph::MfmNode>& nodes, const QTextCharFormat& f) {
        for (const graph::MfmNode& n : nodes) node(n, f);
    }
    void children(const graph::MfmNode& n, const QTextCharFormat& f) {
        if (n.children) run(*n.children, f);
    }

    // A block kind: its own paragraphs in `inner`, then back to the surrounding style.
    template <typename F>
    void block(Block inner, F&& body) {
        // Nested blocks restore what they found, so text after a quote inside a centred part is
        // centred again, in a new paragraph.
        const Block saved = m_block;
        m_block = inner;
        startBlock(blockFormat());
        body();
        m_block = saved;
        m_needBlock = true;
    }

    [[nodiscard]] int sizeOf(const QTextCharFormat& f) const {
        // Falls back to the base text's size, and to 22 if that has none.
        return pixelSizeOf(f, pixelSizeOf(m_base, 22));
    }

    void node(const graph::MfmNode& n, const QTextCharFormat& f) {
        const std::string& t = n.type;
        const shell::ThemeLook& look = m_ctx.theme.look;
        if (t == "text") {
            text(propText(n, "text"), f);
        } else if (t == "plain") {
            QString all;
            if (n.children) {
                for (const graph::MfmNode& c : *n.children) all += propText(c, "text");
            }
            text(all, f);
        } else if (t == "unicodeEmoji") {
            text(propText(n, "emoji"), f);
        } else if (t == "mathInline") {
            text(propText(n, "formula"), f);
        } else if (t == "mathBlock") {
            block(m_block, [&] { text(propText(n, "formula"), f); });
        } else if (t == "bold") {
            QTextCharFormat b = f;
            b.setFontWeight(700);
            children(n, b);
        } else if (t == "italic") {
            QTextCharFormat i = f;
            i.setFontItalic(true);
            children(n, i);
        } else if (t == "small") {
            QTextCharFormat s = f;
            // Relative to the text around it, so nesting shrinks further: 20 becomes 16, then 13.
            // It stops at 1 pixel.
            s.setProperty(QTextFormat::FontPixelSize,
                          std::max(1, static_cast<int>(std::lround(sizeOf(f) * 0.8))));
            s.setForeground(toQColor(look.textSecondary));
            children(n, s);
        } else if (t == "strike") {
            QTextCharFormat s = f;
            s.setFontStrikeOut(true);
            children(n, s);
        } else if (t == "center") {
            Block inner = m_block;
            inner.centred = true;
            block(inner, [&] { children(n, f); });
        } else if (t == "quote") {
            Block inner = m_block;
            inner.quoteDepth += 1;
            // A quote starts left-aligned even inside a centred part, and the centring returns
            // after it.
            inner.centred = false;
            block(inner, [&] { children(n, f); });
        } else if (t == "blockCode") {
            const Block saved = m_block;
            // Starts from the current paragraph style, so code in a quote keeps its depth: 14 + 8
            // = 22 pixels of left margin at depth 1.
            QTextBlockFormat bf = blockFormat();
            // The view draws the block's rounded frame and its fill.
            bf.setProperty(kCodeBlockProperty, true);
            bf.setLineHeight(100, QTextBlockFormat::ProportionalHeight);
            bf.setLeftMargin(bf.leftMargin() + 8);
            bf.setTopMargin(4);
            bf.setBottomMargin(4);
            startBlock(bf);
            QTextCharFormat code = f;
            setCodeFont(code);
            code.setForeground(toQColor(look.textPrimary));
            text(propText(n, "code"), code);
            m_block = saved;
            m_needBlock = true;
        } else if (t == "inlineCode") {
            QTextCharFormat code = f;
            setCodeFont(code);
            code.setForeground(toQColor(look.textPrimary));
            code.setBackground(toQColor(look.surface));
            text(propText(n, "code"), code);
        } else if (t == "search") {
            // A paragraph of its own; the search button does nothing: it is drawn, never a link.
            block(m_block, [&] {
                m_cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                                    searchBoxFormat(f, propText(n, "query"), look));
                m_hasContent = true;
            });
        } else if (t == "url") {
            const QString url = propText(n, "url");
            QTextCharFormat l = f;
            setAnchor(l, addLink(m_links, RichTextLink::Kind::Link, url));
            setLinkLook(l, m_ctx);
            text(breakAnywhere(safeDecodeUri(url)), l);
        } else if (t == "link") {
            const QString url = propText(n, "url");
            QTextCharFormat l = f;
            setAnchor(l, addLink(m_links, RichTextLink::Kind::Link, url));
            setLinkLook(l, m_ctx);
            l.setToolTip(url);
            // Children inherit the anchor through the format, so bold text inside the link still
            // belongs to it.
            children(n, l);
        } else if (t == "hashtag") {
            QTextCharFormat h = f;
            h.setForeground(toQColor(accentShadeOf(look)));
            text(breakAnywhere(QStringLiteral("#") + propText(n, "hashtag")), h);
        } else if (t == "mention") {
            QTextCharFormat m = f;
            m.setForeground(toQColor(look.link));
            // The link stores the username, while the text shows the acct value.
            setAnchor(m, addLink(m_links, RichTextLink::Kind::Mention, propText(n, "username")));
            text(breakAnywhere(propText(n, "acct")), m);
        } else if (t == "emojiCode") {
            emojiCode(propText(n, "name"), f);
        } else if (t == "fn") {
            function(n, f);
        } else {
            children(n, f);
        }
    }

    void emojiCode(const QString& name, const QTextCharFormat& f) {
        const auto token = decodeSolletPlaceholder(name.toStdString());
        if (!token) {
            text(QStringLiteral(":%1:").arg(name), f);
            return;
        }
        const QString payload = QString::fromStdString(token->payload);
        switch (token->kind) {
            case SolletMfmTokenKind::Underline: {
                QTextCharFormat u = f;
                u.setFontUnderline(true);
                u.setUnderlineColor(toQColor(accentShadeOf(m_ctx.theme.look)));
                text(payload, u);
                return;
            }
            case SolletMfmTokenKind::Image: {
                // Pictures and mentions do not go through text(), so they open the awaited
                // paragraph and set m_hasContent themselves.
                if (m_needBlock) startBlock(blockFormat());
                QTextImageFormat img;
                img.setName(payload);
                img.setProperty(kPictureRulesProperty, static_cast<int>(PictureRules::Mfm));
                img.setVerticalAlignment(QTextCharFormat::AlignMiddle);
                m_cursor.insertImage(img);
                m_hasContent = true;
                return;
            }
            case SolletMfmTokenKind::Mention:
                if (m_needBlock) startBlock(blockFormat());
                insertCardLinkOrText(m_cursor, payload, f, m_ctx, m_links);
                m_hasContent = true;
                return;
        }
    }

    void function(const graph::MfmNode& n, const QTextCharFormat& f) {
        const QString name = propText(n, "name");
        const int s = sizeOf(f);
        QTextCharFormat c = f;
        if (name == QLatin1String("x2") || name == QLatin1String("x3") ||
            name == QLatin1String("x4")) {
            // x2 and x3 multiply the current size, x4 the base size: with both at 14 they give 28,
            // 56 and 84. Inside an x2, x4 still gives 84.
            const int size = name == QLatin1String("x2")   ? 2 * s
                             : name == QLatin1String("x3") ? 4 * s
                                                           : 6 * pixelSizeOf(m_base, 22);
            c.setProperty(QTextFormat::FontPixelSize, size);
        } else if (name == QLatin1String("fg")) {
            const auto arg = fnArg(n, "color");
            // An absent colour and an unreadable one end in the same default, unlike bg below,
            // where an absent one has a default of its own.
            const auto color = arg ? parseMfmColor(arg) : std::nullopt;
            c.setForeground(toQColor(color.value_or(0xFFF44336u)));
        } else if (name == QLatin1String("bg")) {
            const auto arg = fnArg(n, "color");
            const auto color = arg ? parseMfmColor(arg).value_or(0xFFF44336u) : 0xFFFF0000u;
            c.setBackground(toQColor(color));
        } else if (name == QLatin1String("border")) {
            const MfmBorder border = readMfmBorder(fnArgs(n), accentShadeOf(m_ctx.theme.look));
            // The running number keeps two neighbouring borders with equal settings apart, as
            // their formats would otherwise be the same.
            c.setProperty(
                kBorderProperty,
                QVariantList{++m_borders, static_cast<int>(border.style), border.width,
                             static_cast<uint>(border.color), border.radius, border.clip});
            // Room for the frame and its padding on either side of the run: one thin space
            // stretched or narrowed to the frame's inset. Above and below, the frame reaches
            // past the line by as much, so the paragraph leaves that room too.
            const double inset = borderInset(border);
            QTextCharFormat roomFormat = c;
            roomFormat.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            // Letter spacing adds to the character's advance: an inset of 10 over a thin space 3
            // wide needs 7, and an inset below 3 gives a negative value.
            roomFormat.setFontLetterSpacing(
                inset - QFontMetricsF(c.font()).horizontalAdvance(QChar(0x2009)));
            const QString room(QChar(0x2009));
            text(room, roomFormat);
            children(n, c);
            text(room, roomFormat);
            // Comes after the content, since it changes the paragraph the cursor is in now.
            leaveRoomAround(inset);
            return;
        } else if (const auto motion = readMfmMotion(name, fnArgs(n))) {
            // A factor of 0 leaves nothing to see, so nothing is inserted and no space is taken.
            if (motion->kind == MfmMotionKind::Scale && (motion->x == 0 || motion->y == 0)) return;
            if (motion->kind == MfmMotionKind::Tada) {
                // The larger size is part of the layout, not of the transform: 14 becomes 21.
                c.setProperty(QTextFormat::FontPixelSize, static_cast<int>(std::lround(1.5 * s)));
            }
            // Begins with the motions already around this text and adds the new one last, which
            // gives the outermost-first order. Text without the property yields an empty stack.
            MfmMotionStack stack = f.property(kMotionProperty).value<MfmMotionStack>();
            stack.motions.emplace_back(++m_motions, *motion);
            c.setProperty(kMotionProperty, QVariant::fromValue(stack));
        } else if (name == QLatin1String("blur")) {
            c.setProperty(kBlurProperty, true);
            // A link entry with no target; a real link inside the blur sets its own anchor over
            // it.
            setAnchor(c, addLink(m_links, RichTextLink::Kind::BlurToggle, {}));
        } else if (name == QLatin1String("unixtime")) {
            QString seconds;
            // Reads just the first child; anything but text there leaves seconds empty for
            // mfmUnixTimeText to deal with.
            if (n.children && !n.children->empty() && n.children->front().type == "text") {
                seconds = propText(n.children->front(), "text");
            }
            text(mfmUnixTimeText(seconds), f);
            return;
        } else if (name == QLatin1String("ruby")) {
            ruby(n, f);
            return;
        }
        // font and unknown functions draw their content as it is.
        children(n, c);
    }

    // The base in the text; the reading rides on it for the view to draw above it, small. The
    // paragraph gets room above for it, and a base narrower than its reading is spaced out.
    void ruby(const graph::MfmNode& n, const QTextCharFormat& f) {
        if (!n.children || n.children->empty()) return;
        const auto& kids = *n.children;
        QString reading;
        QTextCharFormat base = f;
        // Takes a new number and a blank reading; the reading is filled in once it is known.
        base.setProperty(kRubyProperty, QVariantList{++m_rubies, QString()});
        // Sees reading by reference, so that must be assigned before the call. A reading 30 wide
        // over a 2-letter base 20 wide adds (30 - 20) / 2 = 5 to each letter.
        const auto withReading = [&](QTextCharFormat format, const QString& baseText) {
            format.setProperty(kRubyProperty, QVariantList{m_rubies, reading});
            const QFontMetricsF baseMetrics(format.font());
            const double baseWidth = baseMetrics.horizontalAdvance(baseText);
            const double readingWidth =
                QFontMetricsF(rubyFont(format.font())).horizontalAdvance(reading);
            const qsizetype letters = baseText.size();
            if (readingWidth > baseWidth && letters > 0) {
                format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                format.setFontLetterSpacing((readingWidth - baseWidth) / letters);
            }
            return format;
        };
        const int first = m_cursor.position();
        QString baseText;
        if (kids.size() == 1) {
            if (kids[0].type != "text") return;
            // One text child holds both, parted by a space: "base top" gives the base "base" and
            // the reading "top". value() returns empty text where there is no second part.
            const QStringList parts = propText(kids[0], "text").split(u' ');
            reading = parts.value(1);
            baseText = parts.value(0);
            text(baseText, withReading(base, baseText));
        } else {
            // With several children the last one is the reading and is not drawn in the line; the
            // ones before it are the base.
            if (kids.back().type == "text") reading = propText(kids.back(), "text").trimmed();
            for (size_t i = 0; i + 1 < kids.size(); ++i) node(kids[i], base);
            // The reading on every run of the base.
            QTextCursor runs(m_cursor.document());
            runs.setPosition(first);
            runs.setPosition(m_cursor.position(), QTextCursor::KeepAnchor);
            QTextCharFormat mark;
            mark.setProperty(kRubyProperty, QVariantList{m_rubies, reading});
            runs.mergeCharFormat(mark);
        }
        if (reading.isEmpty()) return;
        leaveRoomAbove(QFontMetricsF(rubyFont(base.font())).height());
    }

    // Margins are raised where they are too small and never lowered, so the largest need in a
    // paragraph wins. Room on the root frame stays with the document, which is why
    // buildMfmDocument resets it.
    void leaveRoomAbove(double room) {
        // The first paragraph's own top margin is not laid out: the text's is.
        if (m_cursor.block() == m_cursor.document()->begin()) {
            QTextFrameFormat ff = m_cursor.document()->rootFrame()->frameFormat();
            if (ff.topMargin() < room) {
                ff.setTopMargin(room);
                m_cursor.document()->rootFrame()->setFrameFormat(ff);
            }
        } else if (QTextBlockFormat bf = m_cursor.blockFormat(); bf.topMargin() < room) {
            bf.setTopMargin(room);
            m_cursor.setBlockFormat(bf);
        }
    }

    void leaveRoomAround(double room) {
        leaveRoomAbove(room);
        if (QTextBlockFormat bf = m_cursor.blockFormat(); bf.bottomMargin() < room) {
            bf.setBottomMargin(room);
            m_cursor.setBlockFormat(bf);
        }
    }

    QTextCursor m_cursor;
    const RichTextContext& m_ctx;
    std::vector<RichTextLink>& m_links;
    QTextCharFormat m_base;
    Block m_block;
    bool m_hasContent = false;
    // Set after a block kind ends: what follows belongs in a new paragraph.
    bool m_needBlock = false;
    // These counters only go up, so a number is handed out once per document.
    int m_borders = 0;
    int m_motions = 0;
    int m_rubies = 0;
};

}  // namespace

QFont rubyFont(QFont base) {
    // A font set in points reports no pixel size; 4/3 converts points to pixels at 96 dots per
    // inch, so 12 points is 16 pixels and its reading 8.
    const double size = base.pixelSize() > 0 ? base.pixelSize() : base.pointSizeF() * 4 / 3;
    // Half the base size, but at least 6: a base of 10 gives 6, not 5.
    base.setPixelSize(std::max(6, static_cast<int>(std::lround(size / 2))));
    // The base may be spread out to fit its reading; the reading must not inherit that.
    base.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return base;
}

shell::Argb accentShadeOf(const shell::ThemeLook& look) {
    return shell::accentShade(look.accent, 0.3);
}

std::vector<RichTextLink> buildMarkdownDocument(QTextDocument& doc, const QString& text,
                                                MarkdownFlavor flavor,
                                                const RichTextContext& context,
                                                MarkdownReading reading) {
    doc.clear();
    QFont body = widgets::fontFor(context.theme.text.style(TextRole::BodyMedium));
    doc.setDefaultFont(body);
    // Qt's GitHub dialect includes the markdown reader's underline extension, which draws
    // "_word_" underlined; here a single underscore is emphasis as in every flavour, and
    // underlines come only from the marks markdownSource leaves ("++", and "__" where the
    // flavour underlines).
    int features = flavor == MarkdownFlavor::CommonMark ? QTextDocument::MarkdownDialectCommonMark
                                                        : QTextDocument::MarkdownDialectGitHub;
    features &= ~kReaderUnderlineFeature;
    // MarkdownNoHTML is added to either dialect, so tags in the text are not read as formatting.
    doc.setMarkdown(markdownSource(text, flavor, reading),
                    QTextDocument::MarkdownFeatures(features | QTextDocument::MarkdownNoHTML));
    std::vector<RichTextLink> links;
    // One edit block: the document is laid out once at the end, not after every change.
    QTextCursor batch(&doc);
    batch.beginEditBlock();
    // Marks go first: chips must exist for styleMarkdown to skip them, and it notes positions that
    // removing marks would shift.
    replaceMarks(doc, context, links);
    styleMarkdown(doc, context, links);
    batch.endEditBlock();
    // Only now: a layout made earlier would lay the text out again after every edit.
    installRichTextObjects(doc);
    return links;
}

std::vector<RichTextLink> buildMfmDocument(QTextDocument& doc, const QString& text,
                                           const RichTextContext& context) {
    doc.clear();
    // A ruby of an earlier text may have left room above the text.
    QTextFrameFormat root = doc.rootFrame()->frameFormat();
    root.setTopMargin(doc.documentMargin());
    doc.rootFrame()->setFrameFormat(root);
    doc.setDefaultFont(widgets::fontFor(context.theme.text.style(TextRole::BodyMedium)));
    // The parser is given a view straight onto the string's UTF-16 data, which stays alive as long
    // as text does.
    const std::vector<graph::MfmNode> nodes =
        convertSolletNodes(MfmParser().parse(std::u16string_view(
            reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()))));
    std::vector<RichTextLink> links;
    MfmWriter(doc, context, links).write(nodes);
    // Only now: a layout made earlier would lay the text out again after every edit.
    installRichTextObjects(doc);
    return links;
}

}  // namespace tambrel::richtext::ui
