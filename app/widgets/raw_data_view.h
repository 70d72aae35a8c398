#pragma once

#include <nlohmann/json_fwd.hpp>

#include <QtCore/QMargins>
#include <QtWidgets/QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "widgets/json_printer.h"

class QLabel;
class QListView;

namespace tambrel {
class Clock;
}

namespace tambrel::widgets {

class CopyJsonButton;

// The most lines a raw view builds; longer content ends in one "… truncated" line.
inline constexpr size_t kRawViewMaxLines = 20000;

// A text that starts with "{" or "[" (after trimming) and decodes as JSON, decoded; anything
// else none (the caller keeps the text).
[[nodiscard]] std::optional<nlohmann::ordered_json> tryDecodeJsonText(const std::string& text);

// What a raw view shows of a value: its lines (at most maxLines), whether more were left out,
// and the text its copy button copies (a text as it is, anything else as JSON indented by two
// blanks). A JSON text value that decodes is shown as the decoded value; other texts line by
// line in the plain colour.
struct RawDataContent {
    std::vector<JsonLine> lines;
    bool truncated = false;
    std::string copyText;
};
[[nodiscard]] RawDataContent rawDataContent(const nlohmann::ordered_json& value,
                                            const JsonHighlightPalette& palette,
                                            size_t maxLines = kRawViewMaxLines);

// The read-only monospace block of a raw value (a map, a list, a JSON text, a plain text, any
// scalar). The lazy form is a scrolling list that lays out only the rows on screen, with a copy
// button floating at its top right; the other form is a selectable column, framed with its own
// copy button or bare.
//
// The value is held as given; the look is read when the view is built.
class RawDataView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool lazy = false;
        bool framed = true;
        QMargins listMargins{};
    };

    // Requires: `clock` outlives the view (the copy button's reset runs on it).
    RawDataView(const nlohmann::ordered_json& value, Options options, Clock& clock,
                QWidget* parent = nullptr);
    RawDataView(const nlohmann::ordered_json& value, Options options, QWidget* parent = nullptr);
    ~RawDataView() override;

    [[nodiscard]] const RawDataContent& content() const { return m_content; }
    // The copy button; null for the bare column.
    [[nodiscard]] CopyJsonButton* copyButton() const { return m_copy; }
    // The lazy list, or the column's label.
    [[nodiscard]] QListView* list() const { return m_list; }
    [[nodiscard]] QLabel* column() const { return m_column; }

    // The lines drawn, with the "… truncated" line when there is one.
    [[nodiscard]] int rowCount() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCopyButton();

    Options m_options;
    RawDataContent m_content;
    QListView* m_list = nullptr;
    QLabel* m_column = nullptr;
    QWidget* m_frame = nullptr;
    CopyJsonButton* m_copy = nullptr;
};

// The monospaced style of raw views: Consolas, then Menlo, then Courier New, at 12.
[[nodiscard]] QFont rawViewFont();
inline constexpr double kRawViewLineHeight = 12 * 1.4;

}  // namespace tambrel::widgets
