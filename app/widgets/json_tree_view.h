#pragma once

#include <QtWidgets/QLabel>
#include <vector>

#include "core/json.h"

namespace tambrel::widgets {

// What a piece of a JSON line is, for its colour.
enum class JsonTreeRole { Punctuation, Key, Text, Number, Literal };

struct JsonTreeSpan {
    QString text;
    JsonTreeRole role = JsonTreeRole::Punctuation;
};

// One line of the tree: its depth and its pieces, left to right.
struct JsonTreeLine {
    int depth = 0;
    std::vector<JsonTreeSpan> spans;

    // The line as plain text, indented two blanks per depth.
    [[nodiscard]] QString plainText() const;
};

// At most this many lines are shown; the rest gives way to one "… truncated" line.
inline constexpr int kJsonTreeLineLimit = 20000;

// The lines of `value`: objects and arrays open a line, list their entries one level deeper
// and close on a line of their own; a text is split at its line breaks (a bare text shows as it
// is, a text inside an object or array keeps its quotes). Past `limit` lines the rest is cut.
[[nodiscard]] std::vector<JsonTreeLine> jsonTreeLines(const Json& value,
                                                      int limit = kJsonTreeLineLimit);

// Any JSON value as an indented tree of monospaced, coloured lines, laid out inline (its
// height is its lines'). The text can be selected and copied.
class JsonTreeView : public QLabel {
    Q_OBJECT
public:
    explicit JsonTreeView(const Json& value, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<JsonTreeLine>& lines() const { return m_lines; }

private:
    std::vector<JsonTreeLine> m_lines;
};

}  // namespace tambrel::widgets
