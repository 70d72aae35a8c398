/*
 * Lays out a JSON value as indented lines of role-tagged spans and shows them as rich text in a
 * label. jsonTreeLines() walks the value recursively through emitValue(), which hands each
 * finished line to a LineSink. The sink enforces the limit, and once it has refused a line the
 * recursion unwinds without visiting the rest. The view keeps the lines for lines() and builds its
 * HTML from the same list, with a colour for each role.
 */
#include "widgets/json_tree_view.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QFont>

#include "core/text.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// Collects lines until the limit, then only notes that more would have followed.
class LineSink {
public:
    explicit LineSink(int limit) : m_limit(limit) {}

    void add(JsonTreeLine line) {
        // The cut is noted when a line is refused, not when the list fills up, so a value of
        // exactly m_limit lines gets no truncation mark.
        if (static_cast<int>(m_lines.size()) >= m_limit) {
            m_cut = true;
            return;
        }
        m_lines.push_back(std::move(line));
    }
    [[nodiscard]] bool full() const { return m_cut; }
    std::vector<JsonTreeLine> finish() {
        if (m_cut) {
            // The mark comes on top of the limit: a cut result has m_limit + 1 lines.
            m_lines.push_back({0,
                               {{QCoreApplication::translate("JsonTreeView", "… truncated"),
                                 JsonTreeRole::Punctuation}}});
        }
        // Moves the lines out of the sink, so this must be the last call on it.
        return std::move(m_lines);
    }

private:
    int m_limit;
    bool m_cut = false;
    std::vector<JsonTreeLine> m_lines;
};

// `lead` holds the spans that go before the value on its first line, such as a key and its colon.
// `comma` puts a comma after the value's last line, and `bare` leaves a text without quotes, which
// is meant for the outermost value.
void emitValue(LineSink& sink, const Json& value, int depth, std::vector<JsonTreeSpan> lead,
               bool comma, bool bare) {
    if (sink.full()) return;
    const auto closeWith = [comma](std::vector<JsonTreeSpan>& spans) {
        if (comma) spans.push_back({QStringLiteral(","), JsonTreeRole::Punctuation});
    };
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        const QString open = object ? QStringLiteral("{") : QStringLiteral("[");
        const QString close = object ? QStringLiteral("}") : QStringLiteral("]");
        if (value.empty()) {
            lead.push_back({open + close, JsonTreeRole::Punctuation});
            closeWith(lead);
            sink.add({depth, std::move(lead)});
            return;
        }
        lead.push_back({open, JsonTreeRole::Punctuation});
        sink.add({depth, std::move(lead)});
        // Counts down to find the last entry, which gets no comma: for two entries `left` is 1,
        // then 0.
        size_t left = value.size();
        for (auto it = value.begin(); it != value.end(); ++it) {
            --left;
            std::vector<JsonTreeSpan> childLead;
            if (object) {
                childLead.push_back(
                    {QLatin1Char('"') + toQString(it.key()) + QLatin1Char('"'), JsonTreeRole::Key});
                childLead.push_back({QStringLiteral(": "), JsonTreeRole::Punctuation});
            }
            emitValue(sink, *it, depth + 1, std::move(childLead), left > 0, false);
            if (sink.full()) return;
        }
        std::vector<JsonTreeSpan> end{{close, JsonTreeRole::Punctuation}};
        closeWith(end);
        sink.add({depth, std::move(end)});
        return;
    }
    if (value.is_string()) {
        // A text keeps its own line breaks; inside a structure it keeps its quotes.
        QStringList pieces = toQString(value.get<std::string>()).split(QLatin1Char('\n'));
        if (!bare) {
            pieces.front().prepend(QLatin1Char('"'));
            pieces.back().append(QLatin1Char('"'));
        }
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            // The key belongs to the first piece alone; later pieces start at the same depth
            // without it.
            std::vector<JsonTreeSpan> spans =
                i == 0 ? std::move(lead) : std::vector<JsonTreeSpan>{};
            QString piece = pieces[i];
            if (piece.endsWith(QLatin1Char('\r'))) piece.chop(1);
            spans.push_back({piece, JsonTreeRole::Text});
            if (i + 1 == pieces.size()) closeWith(spans);
            sink.add({depth, std::move(spans)});
        }
        return;
    }
    const JsonTreeRole role = value.is_number() ? JsonTreeRole::Number : JsonTreeRole::Literal;
    lead.push_back({toQString(value.dump()), role});
    closeWith(lead);
    sink.add({depth, std::move(lead)});
}

QString colourOf(JsonTreeRole role) {
    const shell::ThemeLook& look = currentThemeLook();
    switch (role) {
        case JsonTreeRole::Key:
            return cssColor(look.accent);
        case JsonTreeRole::Text:
            return cssColor(look.textPrimary);
        case JsonTreeRole::Number:
            return cssColor(look.warning);
        case JsonTreeRole::Literal:
            return cssColor(look.link);
        case JsonTreeRole::Punctuation:
            break;
    }
    return cssColor(look.textSecondary);
}

}  // namespace

QString JsonTreeLine::plainText() const {
    QString out(depth * 2, QLatin1Char(' '));
    for (const JsonTreeSpan& span : spans) out += span.text;
    return out;
}

std::vector<JsonTreeLine> jsonTreeLines(const Json& value, int limit) {
    // A negative limit counts as zero, which leaves nothing but the truncation mark.
    LineSink sink(std::max(0, limit));
    emitValue(sink, value, 0, {}, false, true);
    return sink.finish();
}

JsonTreeView::JsonTreeView(const Json& value, QWidget* parent)
    : QLabel(parent), m_lines(jsonTreeLines(value)) {
    setObjectName(QStringLiteral("jsonTreeView"));
    QFont font = codeFont();
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Menlo"),
                      QStringLiteral("Courier New"), codeFont().family()});
    font.setPointSizeF(12);
    setFont(font);
    QString html = QStringLiteral("<div style=\"line-height: 140%; white-space: pre;\">");
    for (size_t i = 0; i < m_lines.size(); ++i) {
        // Breaks go between lines, so no empty line follows the last one.
        if (i > 0) html += QStringLiteral("<br>");
        // No-break spaces are not collapsed by HTML; the width matches the indentation of
        // plainText().
        html += QString(m_lines[i].depth * 2, QChar(0x00A0));
        for (const JsonTreeSpan& span : m_lines[i].spans) {
            // Escaping keeps a "<" in the data from being read as a tag. Both arguments go into
            // one arg() call, so a "%1" inside the data is not taken for a placeholder.
            html += QStringLiteral("<span style=\"color: %1;\">%2</span>")
                        .arg(colourOf(span.role), span.text.toHtmlEscaped());
        }
    }
    html += QStringLiteral("</div>");
    setTextFormat(Qt::RichText);
    setText(html);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

}  // namespace tambrel::widgets
