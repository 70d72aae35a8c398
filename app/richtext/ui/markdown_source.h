#pragma once

// The markdown source as it is typed: the colouring of its syntax line by line, and the edits
// of the formatting toolbar and of blocks put in at the caret. Positions count UTF-16 code
// units, as the text fields do.

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QSyntaxHighlighter>
#include <QtGui/QTextCharFormat>
#include <vector>

class QPlainTextEdit;
class QTextDocument;

namespace tambrel::richtext::ui {

enum class SourceSpanKind { Plain, Bold, Italic, Strike, Code };

// One inline token of a source line: plain text, or an emphasis or code run with its markers.
struct SourceSpan {
    SourceSpanKind kind = SourceSpanKind::Plain;
    QString plain;       // Plain only
    QString openMarker;  // "**", "__", "~~", "*", "_" or "`"
    QString closeMarker;
    QString inner;
    bool operator==(const SourceSpan&) const = default;
};

// The inline tokens of one line, left to right: code between backticks, bold between "**" or
// "__", struck between "~~", italic between "*" or "_" (an underscore only outside a word),
// and plain text around them. Empty markers pairs and unclosed markers stay plain.
[[nodiscard]] std::vector<SourceSpan> tokenizeInline(const QString& line);

// A run of a line drawn in one format; `start` counts from the line's start.
struct SourceRun {
    int start = 0;
    int length = 0;
    QTextCharFormat format;
};

// The runs of one source line drawn over `base` (the field's format; `textColor` is its text
// colour, invalid for none): headings, rules, quotes and list items by their line pattern, then
// emphasis and code inside. The runs cover the line in order without gaps.
[[nodiscard]] std::vector<SourceRun> highlightSourceLine(const QString& line,
                                                         const QTextCharFormat& base,
                                                         const QColor& textColor);

// The format of heading text with `hashes` marks (1 to 6) over `base`.
[[nodiscard]] QTextCharFormat headingSourceStyle(const QTextCharFormat& base, int hashes);

// An edit of a source text: the range [from, to) replaced by `insertion`, then the selection
// (start, end; equal for a caret).
struct SourceEdit {
    int from = 0;
    int to = 0;
    QString insertion;
    int selectionStart = 0;
    int selectionEnd = 0;
    [[nodiscard]] QString applied(const QString& text) const;
    bool operator==(const SourceEdit&) const = default;
};

// A selection is valid when both ends are at least 0; the ends may come in either order.
// `wrapSelection`: the selection between `before` and `after`, still selected; without a valid
// selection the pair goes at the end with the caret between them.
[[nodiscard]] SourceEdit wrapSelection(const QString& text, int start, int end,
                                       const QString& before, const QString& after);
// `insertLinePrefix`: the prefix at the selection start (the end of the text without one),
// after a line break unless it is at the start of the text or of a line; the selection is
// replaced and the caret ends after the prefix.
[[nodiscard]] SourceEdit insertLinePrefix(const QString& text, int start, int end,
                                          const QString& prefix);
// `insertAtCursor`: the snippet as a block of its own in place of the selection (at the end of
// the text without one), with line breaks added before and after where the neighbours are not
// already line breaks; the caret ends after it.
[[nodiscard]] SourceEdit insertAtCursor(const QString& text, int start, int end,
                                        const QString& snippet);

// Does the edit in the field as one undo step, selects what it says and focuses the field.
void applySourceEdit(QPlainTextEdit* field, const SourceEdit& edit);
// The field's selection as the edits take it (anchor and position).
[[nodiscard]] std::pair<int, int> fieldSelection(const QPlainTextEdit* field);

// The source field's colouring: each line drawn by highlightSourceLine while `highlightSyntax`
// is on (the default), plain otherwise. An input method's composing text keeps its own look.
class MarkdownSourceController : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit MarkdownSourceController(QTextDocument* document);

    [[nodiscard]] bool highlightSyntax() const { return m_highlightSyntax; }
    // Turns the colouring on or off and draws the text anew, also when it did not change.
    void setHighlightSyntax(bool on);
    // The field's format and text colour that the runs are drawn over.
    void setBaseFormat(const QTextCharFormat& base, const QColor& textColor);

protected:
    void highlightBlock(const QString& text) override;

private:
    bool m_highlightSyntax = true;
    QTextCharFormat m_base;
    QColor m_textColor;
};

}  // namespace tambrel::richtext::ui
