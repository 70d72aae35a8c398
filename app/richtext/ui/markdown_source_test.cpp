/*
 * Checks the line tokenizer, the format runs, the toolbar and block edits and the highlighter that
 * applies the runs to a document. Most of it is table driven: a row gives a line or a text with a
 * selection, and the expected tokens, formats or caret positions. The edits are tested as plain
 * values through SourceEdit::applied, so no field is needed. The highlighter test alone needs a
 * QTextDocument, whose block layout shows the formats that were set.
 */
#include "richtext/ui/markdown_source.h"

#include <gtest/gtest.h>

#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <functional>

namespace tambrel::richtext::ui {
namespace {

using Kind = SourceSpanKind;

// "plain", "**inner**": each token as its source text with a kind letter in front.
std::vector<QString> shapes(const QString& line) {
    std::vector<QString> out;
    for (const SourceSpan& s : tokenizeInline(line)) {
        // Indexed by the enum's value, so the letters must stay in the order Plain, Bold, Italic,
        // Strike, Code.
        const char* letter = "pbisc";
        // The parts a token does not use are empty, so one expression serves plain and marked
        // tokens. "**b**" gives "b:**b**".
        out.push_back(QChar::fromLatin1(letter[static_cast<int>(s.kind)]) + QLatin1Char(':') +
                      s.plain + s.openMarker + s.inner + s.closeMarker);
    }
    return out;
}

TEST(TokenizeInlineTest, FindsEmphasisAndCodeOnlyWhereTheyClose) {
    struct Case {
        const char* line;
        std::vector<QString> tokens;
    };
    const Case cases[] = {
        {"", {}},
        {"plain", {"p:plain"}},
        {"a **b** c", {"p:a ", "b:**b**", "p: c"}},
        {"__b__", {"b:__b__"}},
        {"~~gone~~!", {"s:~~gone~~", "p:!"}},
        {"*it*", {"i:*it*"}},
        {"x*it*y", {"p:x", "i:*it*", "p:y"}},        // an asterisk works inside words
        {"snake_case_name", {"p:snake_case_name"}},  // an underscore does not
        {"_it_ ok", {"i:_it_", "p: ok"}},
        {"`co*de*`", {"c:`co*de*`"}},  // code is not tokenised further
        {"``", {"p:``"}},              // empty code stays plain
        {"****", {"p:****"}},          // empty bold stays plain
        {"**open", {"p:**open"}},
        {"a * b", {"p:a * b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shapes(QString::fromUtf8(c.line)), c.tokens) << c.line;
    }
    // The joined form above cannot show where a marker ends and the inner text begins, so one
    // token is also compared part by part.
    const auto bold = tokenizeInline(QStringLiteral("**b**"));
    ASSERT_EQ(bold.size(), 1u);
    EXPECT_EQ(bold[0], (SourceSpan{Kind::Bold, {}, "**", "**", "b"}));
}

// The format at `at` of the line's runs.
QTextCharFormat formatAt(const std::vector<SourceRun>& runs, int at) {
    // Runs are half open: a run with start 3 and length 2 holds positions 3 and 4. If none
    // matches, the failure is recorded and an empty format returned, so the caller's remaining
    // checks still run.
    for (const SourceRun& r : runs) {
        if (at >= r.start && at < r.start + r.length) return r.format;
    }
    ADD_FAILURE() << "no run at " << at;
    return {};
}

// A run must start where the one before ended, and together they must reach `length`. This catches
// gaps, overlaps and wrong order in one pass.
void expectCovers(const std::vector<SourceRun>& runs, int length, const QString& line) {
    int at = 0;
    for (const SourceRun& r : runs) {
        EXPECT_EQ(r.start, at) << line.toStdString();
        at += r.length;
    }
    EXPECT_EQ(at, length) << line.toStdString();
}

TEST(HighlightSourceLineTest, LinePatternsStyleTheirMarkersAndText) {
    QTextCharFormat base;
    // With a base of 10 points the expected sizes are ten times the heading factors: 18.5 for one
    // hash and 10.5 for six.
    base.setFontPointSize(10);
    // The colour is opaque, so the alpha read back from a marker is the dimming factor itself.
    const QColor text(200, 200, 200);
    struct Case {
        const char* line;
        int markerAt;        // a position inside the line's marker, -1 for none
        double markerAlpha;  // its colour's opacity
        int textAt;          // a position in the text
        double textSize;     // its point size
        bool italic;
    };
    // Marker positions are chosen to show how far the marker reaches. In "###### Small" position 6
    // is the blank after the hashes, and in "12. item" position 2 is the dot; both carry the
    // marker's opacity. Rows with -1 are ordinary text that merely resembles a pattern, or has
    // none.
    const Case cases[] = {
        {"# Big", 0, 0.35, 2, 18.5, false},     {"###### Small", 6, 0.35, 8, 10.5, false},
        {"####### seven", -1, 0, 0, 10, false},  // seven hashes: no heading
        {"> quoted", 0, 0.4, 3, 10, true},      {"  - item", 2, 0.45, 5, 10, false},
        {"12. item", 2, 0.45, 5, 10, false},    {"-item", -1, 0, 0, 10, false},
        {"plain", -1, 0, 0, 10, false},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        const auto runs = highlightSourceLine(line, base, text);
        expectCovers(runs, static_cast<int>(line.size()), line);
        if (c.markerAt >= 0) {
            EXPECT_NEAR(formatAt(runs, c.markerAt).foreground().color().alphaF(), c.markerAlpha,
                        0.01)
                << c.line;
        }
        const QTextCharFormat f = formatAt(runs, c.textAt);
        EXPECT_NEAR(f.fontPointSize(), c.textSize, 0.01) << c.line;
        EXPECT_EQ(f.fontItalic(), c.italic) << c.line;
    }
    // A rule line is dimmed and spaced as a whole; heading text is bold and emphasis nests in it.
    const auto rule = highlightSourceLine(QStringLiteral("  ***  "), base, text);
    // A single run means that the blanks around the asterisks are drawn with them, and that the
    // asterisks were not taken for emphasis.
    ASSERT_EQ(rule.size(), 1u);
    EXPECT_EQ(rule[0].format.fontLetterSpacing(), 2);
    // The heading marker covers 0..3, then come "a " at 3, the opening asterisk at 5, "b" at 6 and
    // the closing one at 7. Position 5 is expected at 0.4, the opacity of inline markers, and not
    // at the 0.35 of the hashes.
    const auto heading = highlightSourceLine(QStringLiteral("## a *b*"), base, text);
    expectCovers(heading, 8, "## a *b*");
    EXPECT_EQ(formatAt(heading, 3).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt(heading, 6).fontItalic());
    EXPECT_NEAR(formatAt(heading, 5).foreground().color().alphaF(), 0.4, 0.01);  // "*" marker
}

TEST(HighlightSourceLineTest, CodeGetsATintedBackgroundWithoutATextColour) {
    // An invalid QColor stands for a style without a text colour.
    const auto runs = highlightSourceLine(QStringLiteral("a `b` c"), QTextCharFormat(), QColor());
    expectCovers(runs, 7, "a `b` c");
    const QTextCharFormat code = formatAt(runs, 3);
    // rgb() leaves out the alpha, so the tint's opacity needs a check of its own.
    EXPECT_EQ(code.background().color().rgb(), QColor(Qt::white).rgb());
    EXPECT_NEAR(code.background().color().alphaF(), 0.08, 0.01);
    // Without a colour nothing is dimmed: the markers keep the style's (absent) colour.
    EXPECT_FALSE(formatAt(runs, 2).hasProperty(QTextFormat::ForegroundBrush));
}

TEST(SourceEditTest, ToolbarEditsAndBlocksLandWhereTheySay) {
    struct Case {
        const char* name;
        const char* text;
        int start;
        int end;
        // Takes the text and both selection ends, so wraps, prefixes and blocks share one table;
        // the lambdas below bind the remaining arguments.
        std::function<SourceEdit(const QString&, int, int)> edit;
        const char* result;
        // Counted in the resulting text, not in the original one; equal ends mean a caret.
        int selectionStart;
        int selectionEnd;
    };
    const auto wrap = [](const char* b, const char* a) {
        return [b, a](const QString& t, int s, int e) {
            return wrapSelection(t, s, e, QString::fromUtf8(b), QString::fromUtf8(a));
        };
    };
    const auto prefix = [](const char* p) {
        return [p](const QString& t, int s, int e) {
            return insertLinePrefix(t, s, e, QString::fromUtf8(p));
        };
    };
    // The snippet is 13 characters long, which is the base of the caret positions in the block
    // rows.
    const auto block = [](const QString& t, int s, int e) {
        return insertAtCursor(t, s, e, QStringLiteral("![](asset:a1)"));
    };
    // Caret positions follow from the insertion's length. "block mid-line" adds a break on both
    // sides, so 2 + 1 + 13 + 1 = 17; "block between breaks" adds none, so 2 + 13 = 15. In "divider
    // after a letter" a break goes in front of a prefix that already begins with one: 1 + 1 + 5 =
    // 7. The last row has one negative end, which is enough for no selection, so the block goes to
    // the end.
    const Case cases[] = {
        {"bold middle word", "one two three", 4, 7, wrap("**", "**"), "one **two** three", 6, 9},
        {"bold reversed selection", "one two three", 7, 4, wrap("**", "**"), "one **two** three", 6,
         9},
        {"bold no selection", "ab", -1, -1, wrap("**", "**"), "ab****", 4, 4},
        {"code at a caret", "ab", 1, 1, wrap("`", "`"), "a``b", 2, 2},
        {"heading at line end", "text", 4, 4, prefix("## "), "text\n## ", 8, 8},
        {"heading at the start", "text", 0, 0, prefix("## "), "## text", 3, 3},
        {"heading after a break", "a\n", 2, 2, prefix("## "), "a\n## ", 5, 5},
        {"prefix mid-line splits", "abcd", 2, 2, prefix("- "), "ab\n- cd", 5, 5},
        {"prefix replaces a selection", "abcd", 1, 3, prefix("> "), "a\n> d", 4, 4},
        {"divider after a letter", "a", 1, 1, prefix("\n---\n"), "a\n\n---\n", 7, 7},
        {"prefix without selection", "a", -1, -1, prefix("1. "), "a\n1. ", 5, 5},
        {"block into empty text", "", -1, -1, block, "![](asset:a1)", 13, 13},
        {"block mid-line", "abcd", 2, 2, block, "ab\n![](asset:a1)\ncd", 17, 17},
        {"block between breaks", "a\n\nb", 2, 2, block, "a\n![](asset:a1)\nb", 15, 15},
        {"block replaces a selection", "a\nxx\nb", 2, 4, block, "a\n![](asset:a1)\nb", 15, 15},
        {"block with no selection", "ab", -1, 0, block, "ab\n![](asset:a1)", 16, 16},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        const SourceEdit edit = c.edit(text, c.start, c.end);
        EXPECT_EQ(edit.applied(text), QString::fromUtf8(c.result)) << c.name;
        EXPECT_EQ(edit.selectionStart, c.selectionStart) << c.name;
        EXPECT_EQ(edit.selectionEnd, c.selectionEnd) << c.name;
    }
}

TEST(MarkdownSourceControllerTest, ColoursWhileOnAndDrawsPlainWhenOff) {
    QTextDocument document;
    // Declared after the document so that it is destroyed first. The document is its parent and
    // would otherwise try to delete an object that lives on the stack.
    MarkdownSourceController controller(&document);
    controller.setBaseFormat(QTextCharFormat(), QColor(Qt::black));
    document.setPlainText(QStringLiteral("# Title\nplain"));
    controller.rehighlight();  // the first pass would otherwise wait for the event loop
    // Reads the layout anew at each call, since the formats change between the checks. The first
    // block is the heading; the plain line below it has no markup to colour.
    const auto formats = [&] { return document.firstBlock().layout()->formats(); };
    EXPECT_TRUE(controller.highlightSyntax());
    EXPECT_FALSE(formats().isEmpty());
    // No call to rehighlight is needed here or below, because the setter runs the pass itself
    // before it returns.
    controller.setHighlightSyntax(false);
    EXPECT_TRUE(formats().isEmpty());
    controller.setHighlightSyntax(true);
    EXPECT_FALSE(formats().isEmpty());
}

}  // namespace
}  // namespace tambrel::richtext::ui
