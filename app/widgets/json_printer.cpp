/*
 * Walks a JSON value depth first and turns it into lines of styled runs. Text passes through
 * append into a pending run, closeRun moves the run into the current line, and newLine moves that
 * line into the result and enforces the limit. Once the result is marked truncated, further
 * appends and line breaks do nothing and the recursion unwinds. A Printer serves one document,
 * because its result is moved out at the end.
 */
#include "widgets/json_printer.h"

#include <string_view>

#include "core/json.h"
#include "shell/theme_look.h"

namespace tambrel::widgets {

JsonHighlightPalette JsonHighlightPalette::fromLook(const shell::ThemeLook& look) {
    JsonHighlightPalette p;
    p.key = look.link;
    p.text = look.live;
    p.number = look.accent;
    p.literal = look.highContrast ? look.textPrimary
                                  : shell::lerpColor(look.link, look.textPrimary, 0.35);
    p.punctuation = look.textTertiary;
    p.plain = look.textSecondary;
    return p;
}

namespace {

constexpr int kKeyWeight = 600;

// Texts from files and peers may hold broken UTF-8; they are shown with replacement characters
// rather than failing the whole view.
std::string literal(const std::string& text) {
    // Dumping adds the quotes and escapes, so a line break inside a text shows as \n and never
    // splits a printed line. The false leaves characters beyond ASCII as they are. Without the
    // replace handler, broken UTF-8 would throw.
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

class Printer {
public:
    Printer(const JsonHighlightPalette& palette, size_t maxLines)
        : m_palette(palette), m_maxLines(maxLines) {}

    PrintedJson document(const Json& value) {
        print(value, 0);
        closeRun();
        // The last line has no line break after it, so it is added here. In a cut document newLine
        // has already stored the last line kept.
        if (!full() && !m_line.empty()) m_out.lines.push_back(std::move(m_line));
        return std::move(m_out);
    }

private:
    [[nodiscard]] bool full() const { return m_out.truncated; }

    void append(std::string_view text, shell::Argb color, std::optional<int> weight = {},
                bool italic = false) {
        if (full()) return;
        // The pending run must be closed before the style fields change, because closeRun stamps
        // it with them. Equal styles join: the second line of [[], 1] is the single run of indent,
        // brackets and comma.
        if (color != m_color || weight != m_weight || italic != m_italic) {
            closeRun();
            m_color = color;
            m_weight = weight;
            m_italic = italic;
        }
        m_text += text;
    }

    void closeRun() {
        if (!m_text.empty()) m_line.push_back(JsonRun{std::move(m_text), m_color, m_weight, m_italic});
        // A moved-from string has no specified content, so it is cleared before the next run.
        m_text.clear();
    }

    void newLine(int depth) {
        if (full()) return;
        closeRun();
        // The cut comes only when a line beyond the limit is asked for. [1] needs three lines: a
        // limit of 3 prints it whole, while a limit of 2 keeps the opening bracket and the 1 and
        // sets truncated.
        if (m_out.lines.size() + 1 >= m_maxLines) {
            // The current line is the last one kept.
            if (m_out.lines.size() < m_maxLines) m_out.lines.push_back(std::move(m_line));
            m_line.clear();
            m_out.truncated = true;
            return;
        }
        m_out.lines.push_back(std::move(m_line));
        m_line.clear();
        if (depth > 0) append(std::string(static_cast<size_t>(depth) * 2, ' '), m_palette.punctuation);
    }

    void print(const Json& v, int depth) {
        if (full()) return;
        const shell::Argb punct = m_palette.punctuation;
        if (v.is_object()) {
            if (v.empty()) return append("{}", punct);
            append("{", punct);
            bool first = true;
            // Checking full() here ends the loop at the limit instead of stepping through the rest
            // of a large container.
            for (auto it = v.begin(); it != v.end() && !full(); ++it) {
                // The comma goes in before the line break, so it ends the line of the entry before
                // it.
                if (!first) append(",", punct);
                first = false;
                newLine(depth + 1);
                append(literal(it.key()), m_palette.key, kKeyWeight);
                append(": ", punct);
                print(it.value(), depth + 1);
            }
            // After a cut neither this nor the bracket below has an effect, so a truncated
            // document ends without its closing brackets.
            newLine(depth);
            append("}", punct);
        } else if (v.is_array()) {
            if (v.empty()) return append("[]", punct);
            append("[", punct);
            bool first = true;
            for (auto it = v.begin(); it != v.end() && !full(); ++it) {
                if (!first) append(",", punct);
                first = false;
                newLine(depth + 1);
                print(*it, depth + 1);
            }
            newLine(depth);
            append("]", punct);
        } else if (v.is_string()) {
            append(literal(v.get_ref<const std::string&>()), m_palette.text);
        } else if (v.is_number()) {
            // A NaN or infinite number is dumped as null, yet keeps the number colour.
            append(v.dump(), m_palette.number);
        } else if (v.is_boolean()) {
            append(v.get<bool>() ? "true" : "false", m_palette.literal, {}, true);
        } else if (v.is_null()) {
            append("null", m_palette.literal, {}, true);
        } else {
            // Binary values and anything else a decoder may hand in: their text form.
            append(literal(v.dump(-1, ' ', false, Json::error_handler_t::replace)),
                   m_palette.text);
        }
    }

    // Held by reference, so the palette must outlive the printer; printJsonLines uses both within
    // one call.
    const JsonHighlightPalette& m_palette;
    size_t m_maxLines;
    PrintedJson m_out;
    JsonLine m_line;
    // The pending run's text, not yet in m_line; the three fields below are its style.
    std::string m_text;
    shell::Argb m_color = 0;
    std::optional<int> m_weight;
    bool m_italic = false;
};

}  // namespace

PrintedJson printJsonLines(const Json& value, const JsonHighlightPalette& palette,
                           size_t maxLines) {
    // Handled apart because a document without a line break, such as a lone number, would still
    // add its one line. Any value prints at least one line, so truncated is true.
    if (maxLines == 0) return PrintedJson{{}, true};
    return Printer(palette, maxLines).document(value);
}

std::string lineText(const JsonLine& line) {
    std::string out;
    for (const auto& run : line) out += run.text;
    return out;
}

}  // namespace tambrel::widgets
