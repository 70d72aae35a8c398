/*
 * Turns a line of Markdown source into format runs for colouring, and computes toolbar and block
 * edits as plain values. For colouring, highlightBlock hands its line to highlightSourceLine,
 * which styles a heading, rule, quote or list marker and passes the remaining text to
 * highlightInline, which calls itself for text inside emphasis. No state is carried from one line
 * to the next. The edit functions do not touch a field: they return a SourceEdit with positions in
 * the text they were given, and applySourceEdit carries it out, so the field must still hold that
 * same text.
 */
#include "richtext/ui/markdown_source.h"

#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QPlainTextEdit>
#include <algorithm>
#include <optional>

namespace tambrel::richtext::ui {

namespace {

// Letters outside ASCII do not count as word characters, so in "é_it_" the underscores still make
// "it" italic.
bool isAsciiWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
}

// The style's text colour at that opacity; a style without a colour stays without one.
QTextCharFormat dimmed(QTextCharFormat format, const QColor& textColor, double opacity) {
    if (textColor.isValid()) {
        QColor c = textColor;
        // The opacity multiplies the colour's own alpha: a colour at 0.5 dimmed by 0.4 ends at
        // 0.2.
        c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
        format.setForeground(c);
    }
    return format;
}

QTextCharFormat withWeight(QTextCharFormat format, int weight) {
    format.setFontWeight(weight);
    return format;
}

void add(std::vector<SourceRun>& out, int start, int length, const QTextCharFormat& format) {
    if (length > 0) out.push_back({start, length, format});
}

// One token of a line by position: the markers' lengths and, between them, the inner text
// (the whole token for plain text).
struct InlineToken {
    // A token spans twice markerLength plus innerLength. In "a **b**" the bold token has start 2,
    // markerLength 2 and innerLength 1.
    SourceSpanKind kind = SourceSpanKind::Plain;
    qsizetype start = 0;
    qsizetype markerLength = 0;  // each side
    qsizetype innerLength = 0;
};

// The tokens of `line`, left to right, covering it without gaps (see tokenizeInline).
void tokenize(QStringView line, std::vector<InlineToken>& out) {
    const qsizetype n = line.size();
    // Start of the plain text not yet written out; everything before it is already covered by
    // tokens. For "a **b** c" the bold token is found at 2, flush writes the plain 0..2 first, and
    // scanning resumes at 7 with plainFrom at 7.
    qsizetype plainFrom = 0;
    const auto flush = [&](qsizetype to) {
        if (to > plainFrom) out.push_back({SourceSpanKind::Plain, plainFrom, 0, to - plainFrom});
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = line[i];
        if (c == u'`') {
            const qsizetype close = line.indexOf(u'`', i + 1);
            // One comparison rejects both a missing partner (-1) and an empty pair such as "``",
            // where the partner is at i + 1. The backtick then stays in the pending plain text. A
            // match is consumed whole, so markers inside code are not seen.
            if (close > i + 1) {
                flush(i);
                out.push_back({SourceSpanKind::Code, i, 1, close - i - 1});
                i = close + 1;
                plainFrom = i;
                continue;
            }
        } else if ((c == u'*' || c == u'_' || c == u'~') && i + 1 < n && line[i + 1] == c) {
            // A doubled marker is looked for as a pair. If the pair does not close, scanning moves
            // on by one character and the second marker may still open italic: "**a*" becomes a
            // plain "*" and an italic "*a*". A lone "~" matches no branch and stays plain.
            const QChar pair[2] = {c, c};
            const qsizetype close = line.indexOf(QStringView(pair, 2), i + 2);
            if (close > i + 2) {
                flush(i);
                out.push_back({c == u'~' ? SourceSpanKind::Strike : SourceSpanKind::Bold, i, 2,
                               close - i - 2});
                i = close + 2;
                plainFrom = i;
                continue;
            }
        } else if (c == u'*' || c == u'_') {
            const qsizetype close = line.indexOf(c, i + 1);
            bool ok = close > i + 1;
            if (ok && c == u'_') {
                // Underscores inside names must not start emphasis: in "snake_case_name" the first
                // one follows "e", so it is rejected. Asterisks skip this test, and "x*it*y" has
                // an italic middle.
                const bool wordBefore = i > 0 && isAsciiWordChar(line[i - 1]);
                const bool wordAfter = close + 1 < n && isAsciiWordChar(line[close + 1]);
                ok = !wordBefore && !wordAfter;
            }
            if (ok) {
                flush(i);
                out.push_back({SourceSpanKind::Italic, i, 1, close - i - 1});
                i = close + 1;
                plainFrom = i;
                continue;
            }
        }
        ++i;
    }
    // Writes the plain tail after the last token, or the whole line if nothing closed.
    flush(n);
}

// `offset` is where `text` begins in the full line, so the runs come out in line positions at any
// depth. For "## a *b*" the text "a *b*" comes with offset 3 and gives runs at 3, 5, 6 and 7. The
// recursion ends because the inner text is shorter than its token by both markers.
void highlightInline(const QString& text, int offset, const QTextCharFormat& style,
                     const QColor& textColor, std::vector<SourceRun>& out) {
    if (text.isEmpty()) return;
    std::optional<QTextCharFormat> marker;  // made once, for the first marked token
    // The spans cover the text without gaps, so each starts where the one before ended.
    int at = offset;
    for (const SourceSpan& t : tokenizeInline(text)) {
        if (t.kind == SourceSpanKind::Plain) {
            add(out, at, static_cast<int>(t.plain.size()), style);
            at += static_cast<int>(t.plain.size());
            continue;
        }
        const int open = static_cast<int>(t.openMarker.size());
        const int inner = static_cast<int>(t.inner.size());
        const int close = static_cast<int>(t.closeMarker.size());
        // Markers follow the surrounding style but in normal weight, so they do not turn bold in a
        // heading. Their colour is taken from `textColor` itself, so in a quote it is 0.4 of that
        // colour and not of the quote's already dimmed one.
        if (!marker) marker = withWeight(dimmed(style, textColor, 0.4), QFont::Normal);
        add(out, at, open, *marker);
        // Starting from the surrounding style makes nested emphasis add up: in "**a _b_**" the "b"
        // is bold and italic.
        QTextCharFormat innerStyle = style;
        switch (t.kind) {
            case SourceSpanKind::Bold:
                innerStyle.setFontWeight(QFont::Bold);
                highlightInline(t.inner, at + open, innerStyle, textColor, out);
                break;
            case SourceSpanKind::Italic:
                innerStyle.setFontItalic(true);
                highlightInline(t.inner, at + open, innerStyle, textColor, out);
                break;
            case SourceSpanKind::Strike:
                innerStyle.setFontStrikeOut(true);
                highlightInline(t.inner, at + open, innerStyle, textColor, out);
                break;
            case SourceSpanKind::Code: {
                innerStyle.setFontFamilies(
                    {QStringLiteral("Consolas"), QStringLiteral("monospace")});
                QColor back = textColor;
                // Without a text colour the tint is made from white, so code still gets a
                // background. The alpha set next replaces the colour's own instead of scaling it.
                if (!back.isValid()) back = Qt::white;
                back.setAlphaF(0.08f);
                innerStyle.setBackground(back);
                add(out, at + open, inner, innerStyle);
                break;
            }
            // Handled before the switch, so not reached here; the case keeps the switch complete
            // over the enum.
            case SourceSpanKind::Plain:
                break;
        }
        add(out, at + open + inner, close, *marker);
        at += open + inner + close;
    }
}

// Size factors for one to six hashes, indexed by the number of hashes minus one.
inline constexpr double kHeadingFactors[] = {1.85, 1.55, 1.3, 1.18, 1.1, 1.05};

// Returns a count and not a position, so callers starting at `from` add it to their index. Tabs
// and other white space count too.
int leadingSpaces(const QString& line, int from = 0) {
    int i = from;
    while (i < line.size() && line[i].isSpace()) ++i;
    return i - from;
}

// "^\s*(---+|\*\*\*+|___+)\s*$"
bool isRuleLine(const QString& line) {
    int i = leadingSpaces(line);
    if (i >= line.size()) return false;
    const QChar mark = line[i];
    if (mark != u'-' && mark != u'*' && mark != u'_') return false;
    int count = 0;
    // The marks must be of one kind and unbroken: "--*" and "- - -" both stop before three.
    while (i < line.size() && line[i] == mark) {
        ++i;
        ++count;
    }
    i += leadingSpaces(line, i);
    return count >= 3 && i == line.size();
}

// The length of a list marker with its blank ("- ", "12. ") at `from`; 0 for none.
int listMarkerLength(const QString& line, int from) {
    if (from >= line.size()) return 0;
    const QChar c = line[from];
    if (c == u'-' || c == u'*' || c == u'+') {
        return from + 1 < line.size() && line[from + 1].isSpace() ? 2 : 0;
    }
    int i = from;
    while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') ++i;
    // The length test comes before the two reads because it guards both line[i] and line[i + 1].
    // "12." at the end of a line has no blank after it and gives 0, while "12. item" gives 4.
    if (i == from || i + 1 >= line.size() || line[i] != u'.' || !line[i + 1].isSpace()) return 0;
    return i + 2 - from;
}

}  // namespace

std::vector<SourceSpan> tokenizeInline(const QString& line) {
    std::vector<InlineToken> tokens;
    tokenize(line, tokens);
    std::vector<SourceSpan> spans;
    spans.reserve(tokens.size());
    for (const InlineToken& t : tokens) {
        if (t.kind == SourceSpanKind::Plain) {
            spans.push_back({t.kind, line.mid(t.start, t.innerLength), {}, {}, {}});
            continue;
        }
        // Both markers of a token are the same characters, so one slice serves for the two. Joined
        // in order, the parts of the spans give back the line, which highlightInline relies on
        // when it adds up their sizes.
        const QString marker = line.mid(t.start, t.markerLength);
        spans.push_back(
            {t.kind, {}, marker, marker, line.mid(t.start + t.markerLength, t.innerLength)});
    }
    return spans;
}

QTextCharFormat headingSourceStyle(const QTextCharFormat& base, int hashes) {
    QTextCharFormat style = base;
    style.setFontWeight(QFont::Bold);
    // fontPointSize is 0 when the format sets no point size; 14 is then the basis, and one hash
    // gives 14 * 1.85 = 25.9.
    const double size = base.fontPointSize() > 0 ? base.fontPointSize() : 14.0;
    // The clamp keeps the index inside the table for a count outside 1 to 6.
    style.setFontPointSize(size * kHeadingFactors[std::clamp(hashes, 1, 6) - 1]);
    return style;
}

std::vector<SourceRun> highlightSourceLine(const QString& line, const QTextCharFormat& base,
                                           const QColor& textColor) {
    std::vector<SourceRun> runs;
    const int n = static_cast<int>(line.size());
    // Heading: "^(#{1,6})(\s+)(.*)$".
    int hashes = 0;
    while (hashes < n && line[hashes] == u'#') ++hashes;
    // The hashes must start the line and be followed by a blank, so "#tag", a lone "#" and seven
    // hashes all fall through to the checks below.
    if (hashes >= 1 && hashes <= 6 && hashes < n && line[hashes].isSpace()) {
        // The blanks after the hashes belong to the marker run: "# Big" has marks 2 and its text
        // starts there.
        const int marks = hashes + leadingSpaces(line, hashes);
        const QTextCharFormat heading = headingSourceStyle(base, hashes);
        QTextCharFormat marker = withWeight(dimmed(heading, textColor, 0.35), QFont::Normal);
        add(runs, 0, marks, marker);
        highlightInline(line.mid(marks), marks, heading, textColor, runs);
        return runs;
    }
    if (isRuleLine(line)) {
        QTextCharFormat rule = dimmed(base, textColor, 0.35);
        rule.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        rule.setFontLetterSpacing(2);
        add(runs, 0, n, rule);
        return runs;
    }
    if (n > 0 && line[0] == u'>') {
        // One blank after ">" belongs to the marker, further ones to the quoted text. The length
        // test keeps a lone ">" from being read past its end.
        const int marks = n > 1 && line[1].isSpace() ? 2 : 1;
        add(runs, 0, marks, withWeight(dimmed(base, textColor, 0.4), QFont::Medium));
        QTextCharFormat quote = dimmed(base, textColor, 0.78);
        quote.setFontItalic(true);
        highlightInline(line.mid(marks), marks, quote, textColor, runs);
        return runs;
    }
    const int indent = leadingSpaces(line);
    if (const int marker = listMarkerLength(line, indent); marker > 0) {
        // The indent is part of the marker's run so that the runs begin at 0: "  - item" gives a
        // run of 4, and the text follows from 4.
        add(runs, 0, indent + marker, withWeight(dimmed(base, textColor, 0.45), QFont::DemiBold));
        highlightInline(line.mid(indent + marker), indent + marker, base, textColor, runs);
        return runs;
    }
    highlightInline(line, 0, base, textColor, runs);
    return runs;
}

// Expects the same text the edit was computed from, since `from` and `to` are positions in it.
QString SourceEdit::applied(const QString& text) const {
    QString out = text;
    out.replace(from, to - from, insertion);
    return out;
}

namespace {

// The selection ordered and inside the text; both ends at the end of the text without one.
std::pair<int, int> orderedSelection(const QString& text, int start, int end, bool& valid) {
    const int length = static_cast<int>(text.size());
    // One negative end is enough to count as no selection, so -1 and 0 give the end of the text.
    // Ends past the text are pulled back to its length, and 7, 4 comes back as 4, 7.
    valid = start >= 0 && end >= 0;
    if (!valid) return {length, length};
    start = std::min(start, length);
    end = std::min(end, length);
    return {std::min(start, end), std::max(start, end)};
}

}  // namespace

SourceEdit wrapSelection(const QString& text, int start, int end, const QString& before,
                         const QString& after) {
    bool valid = false;
    const auto [from, to] = orderedSelection(text, start, end, valid);
    const int open = static_cast<int>(before.size());
    if (!valid) {
        // Both markers go in at the end with the caret between them: "ab" with "**" becomes
        // "ab****" and the caret is at 4.
        return {from, from, before + after, from + open, from + open};
    }
    const QString selected = text.mid(from, to - from);
    // The selection is given in positions of the edited text: 4..7 wrapped in "**" becomes 6..9.
    // For a bare caret both ends fall between the markers.
    return {from, to, before + selected + after, from + open,
            from + open + static_cast<int>(selected.size())};
}

SourceEdit insertLinePrefix(const QString& text, int start, int end, const QString& prefix) {
    bool valid = false;
    const auto [from, to] = orderedSelection(text, start, end, valid);
    // Testing `from` first avoids reading before the start of the text. For "abcd" with the caret
    // at 2, "- " gives "ab\n- cd" and the caret lands at 5.
    const bool needsBreak = from > 0 && text[from - 1] != u'\n';
    const QString insertion = (needsBreak ? QStringLiteral("\n") : QString()) + prefix;
    const int caret = from + static_cast<int>(insertion.size());
    return {from, to, insertion, caret, caret};
}

SourceEdit insertAtCursor(const QString& text, int start, int end, const QString& snippet) {
    bool valid = false;
    const auto [from, to] = orderedSelection(text, start, end, valid);
    const int length = static_cast<int>(text.size());
    const bool breakBefore = from != 0 && text[from - 1] != u'\n';
    // Looks at the character after the replaced range, not at the selected text. An added break
    // counts towards the caret, which then stands at the start of the following line; where a
    // break is already there, the caret stays in front of it.
    const bool breakAfter = to != length && text[to] != u'\n';
    const QString insertion = (breakBefore ? QStringLiteral("\n") : QString()) + snippet +
                              (breakAfter ? QStringLiteral("\n") : QString());
    const int caret = from + static_cast<int>(insertion.size());
    return {from, to, insertion, caret, caret};
}

// The anchor is the larger one after a backward selection; the edit functions put the ends in
// order themselves.
std::pair<int, int> fieldSelection(const QPlainTextEdit* field) {
    const QTextCursor cursor = field->textCursor();
    return {cursor.anchor(), cursor.position()};
}

void applySourceEdit(QPlainTextEdit* field, const SourceEdit& edit) {
    QTextCursor cursor(field->document());
    // The edit block joins the removal of the old range and the insertion into one undo step.
    cursor.beginEditBlock();
    cursor.setPosition(edit.from);
    cursor.setPosition(edit.to, QTextCursor::KeepAnchor);
    cursor.insertText(edit.insertion);
    cursor.endEditBlock();
    // Set after the insertion because these positions count in the new text and may lie past the
    // end of the old one.
    cursor.setPosition(edit.selectionStart);
    cursor.setPosition(edit.selectionEnd, QTextCursor::KeepAnchor);
    field->setTextCursor(cursor);
    field->setFocus(Qt::OtherFocusReason);
}

MarkdownSourceController::MarkdownSourceController(QTextDocument* document)
    : QSyntaxHighlighter(document) {}

void MarkdownSourceController::setHighlightSyntax(bool on) {
    m_highlightSyntax = on;
    // Needed when turning off as well: the pass then sets no formats, which is what clears the
    // earlier colours.
    rehighlight();
}

void MarkdownSourceController::setBaseFormat(const QTextCharFormat& base, const QColor& textColor) {
    m_base = base;
    m_textColor = textColor;
    // While the colouring is off the values are just stored; turning it on runs a full pass that
    // picks them up.
    if (m_highlightSyntax) rehighlight();
}

void MarkdownSourceController::highlightBlock(const QString& text) {
    if (!m_highlightSyntax) return;
    // Runs in the field's own format are left as they are: only the marked-up ones are set.
    const QTextCharFormat plain;
    for (const SourceRun& run : highlightSourceLine(text, m_base, m_textColor)) {
        // `plain` is an empty format, so the skip applies to runs without a single property set. A
        // base with a size or colour makes ordinary text differ from it.
        if (run.format == plain) continue;
        setFormat(run.start, run.length, run.format);
    }
}

}  // namespace tambrel::richtext::ui
