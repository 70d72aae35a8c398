/*
 * Turns a JSON value into coloured lines and shows them as a list that paints rows on demand, as
 * one rich-text label, or as that label in a frame. The RawDataView constructor has rawDataContent
 * build the lines and the copy text once, and the widgets are then made from m_content. The list's
 * model keeps a reference to that content and its delegate one to the model, so the content must
 * stay in place and unchanged while the list is in use. The copy button of the list and framed
 * forms floats outside the layout and is placed anew on every resize.
 */
#include "widgets/raw_data_view.h"

#include <QtCore/QAbstractListModel>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QVBoxLayout>
#include <cmath>

#include "core/errors.h"
#include "core/json.h"
#include "widgets/copy_json_button.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// Adding a half before the cut rounds to the nearest pixel: 16.8 would give 17.
constexpr int kLineHeightPx = static_cast<int>(kRawViewLineHeight + 0.5);
constexpr int kFramePadding = 12;
// Extra space to the right of the framed text, so that long lines do not run under the copy
// button.
constexpr int kCopyRoom = 36;

// Spelled out so that the result does not depend on the locale and a negative char, as in UTF-8
// text, is no problem; std::isspace gives neither.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits at each newline, so the text has one line more than it has newlines: an empty text gives
// one empty line and "a\n" gives two. `truncated` is set but never cleared here, so the caller
// passes it in as false.
std::vector<JsonLine> textLines(const std::string& text, shell::Argb color, size_t maxLines,
                                bool& truncated) {
    std::vector<JsonLine> lines;
    size_t start = 0;
    while (true) {
        // Reached only while text is left, so a text that fits exactly is not marked: with a limit
        // of 2, "a\nb" ends at the break below, while "a\nb\nc" stops here after b.
        if (lines.size() == maxLines) {
            truncated = true;
            break;
        }
        const size_t end = text.find('\n', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos
                                                                         : end - start);
        // Takes off the carriage return that a Windows line ending leaves.
        if (!piece.empty() && piece.back() == '\r') piece.pop_back();
        JsonLine line;
        // A blank line gets no run but still counts as a row.
        if (!piece.empty()) line.push_back(JsonRun{std::move(piece), color, {}, false});
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

QString runHtml(const JsonRun& run) {
    QString style = QStringLiteral("color:%1;").arg(toQColor(run.color).name(QColor::HexArgb));
    if (run.weight) style += QStringLiteral("font-weight:%1;").arg(*run.weight);
    if (run.italic) style += QStringLiteral("font-style:italic;");
    // Both values go into one arg() call, so a "%1" inside the text is not taken for a place to
    // fill. Escaping keeps "<" and "&" as characters instead of markup.
    return QStringLiteral("<span style=\"%1\">%2</span>")
        .arg(style, QString::fromStdString(run.text).toHtmlEscaped());
}

// The rows of the lazy form: one per line, the "… truncated" line last.
class RawLinesModel final : public QAbstractListModel {
public:
    RawLinesModel(const RawDataContent& content, shell::Argb tertiary, QObject* parent)
        : QAbstractListModel(parent), m_content(content), m_tertiary(tertiary) {}

    int rowCount(const QModelIndex& parent) const override {
        // A flat list: rows have no children.
        if (parent.isValid()) return 0;
        return static_cast<int>(m_content.lines.size()) + (m_content.truncated ? 1 : 0);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
        if (const JsonLine* l = line(index.row())) return QString::fromStdString(lineText(*l));
        return QStringLiteral("… truncated");
    }
    // The line of a row, or null for a row past the lines. data() and the delegate both take null
    // as the sign to show the "… truncated" row.
    [[nodiscard]] const JsonLine* line(int row) const {
        if (row >= 0 && static_cast<size_t>(row) < m_content.lines.size())
            return &m_content.lines[static_cast<size_t>(row)];
        return nullptr;
    }
    [[nodiscard]] shell::Argb tertiary() const { return m_tertiary; }

private:
    const RawDataContent& m_content;
    shell::Argb m_tertiary;
};

// Draws one line's runs; only rows on screen are ever painted.
class RawLineDelegate final : public QStyledItemDelegate {
public:
    RawLineDelegate(const RawLinesModel& model, QObject* parent)
        : QStyledItemDelegate(parent), m_model(model) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        p->save();
        // The base class's painting is not called, so the selection has to be drawn here. It goes
        // under the text as a faint tint, which leaves the colours of the runs readable.
        if (option.state & QStyle::State_Selected) {
            QColor sel = toQColor(currentThemeLook().accent);
            sel.setAlphaF(0.22);
            p->fillRect(option.rect, sel);
        }
        const QFont base = rawViewFont();
        const QFontMetricsF metrics(base);
        // Centres the font's height in the row: with a row of 17, a height of 14 and an ascent of
        // 11, the baseline lies 1.5 + 11 = 12.5 below the top.
        const double baseline =
            option.rect.top() + (option.rect.height() - metrics.height()) / 2 + metrics.ascent();
        double x = option.rect.left();
        auto drawRun = [&](const QString& text, shell::Argb color, std::optional<int> weight,
                           bool italic) {
            QFont f = base;
            if (weight) f.setWeight(QFont::Weight(*weight));
            f.setItalic(italic);
            p->setFont(f);
            p->setPen(toQColor(color));
            p->drawText(QPointF(x, baseline), text);
            // Measured with the run's own font, since a bold run can be wider than the base font
            // says and the next run would overlap it.
            x += QFontMetricsF(f).horizontalAdvance(text);
        };
        if (const JsonLine* line = m_model.line(index.row())) {
            for (const auto& run : *line)
                drawRun(QString::fromStdString(run.text), run.color, run.weight, run.italic);
        } else {
            drawRun(QStringLiteral("… truncated"), m_model.tertiary(), {}, false);
        }
        p->restore();
    }
    // One fixed height for all rows, as the list's uniform item sizes require.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(1, kLineHeightPx);
    }

private:
    const RawLinesModel& m_model;
};

// The lazy list; Ctrl+C copies the selected lines.
class RawLinesView final : public QListView {
public:
    using QListView::QListView;
    // setViewportMargins is protected in Qt; this opens it to RawDataView.
    void setLineMargins(const QMargins& margins) { setViewportMargins(margins); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            QModelIndexList rows = selectionModel()->selectedRows();
            // The selection lists rows in no promised order; sorting makes the copy read from top
            // to bottom, also when row 5 was picked before row 2.
            std::sort(rows.begin(), rows.end(),
                      [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
            QStringList texts;
            for (const auto& row : rows) texts << row.data().toString();
            QGuiApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
            event->accept();
            // Returning here matters: the base class answers the copy key by putting the current
            // item alone on the clipboard.
            return;
        }
        QListView::keyPressEvent(event);
    }
};

}  // namespace

// The families are tried in order, and the style hint asks for another fixed-width font if none is
// installed. The list and the label share this font.
QFont rawViewFont() {
    QFont f;
    f.setFamilies({QStringLiteral("Consolas"), QStringLiteral("Menlo"),
                   QStringLiteral("Courier New")});
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(12);
    return f;
}

// Decodes a text that holds a JSON object or array. Texts such as 42 or true are valid JSON too,
// but they start with neither bracket and stay plain text.
std::optional<Json> tryDecodeJsonText(const std::string& text) {
    size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    if (first == text.size() || (text[first] != '{' && text[first] != '[')) return std::nullopt;
    try {
        return parseJson(text);
    } catch (const Error&) {
        // A text may open with a bracket and still not be JSON, such as "[draft] notes"; it is
        // then shown as it is.
        return std::nullopt;
    }
}

// Builds the lines to show and the text to copy. `maxLines` limits only the lines; the copy text
// stays whole.
RawDataContent rawDataContent(const Json& value, const JsonHighlightPalette& palette,
                              size_t maxLines) {
    RawDataContent out;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Decodes one level: a string inside the decoded value that holds JSON itself is printed
        // as a string.
        if (auto decoded = tryDecodeJsonText(text)) {
            PrintedJson printed = printJsonLines(*decoded, palette, maxLines);
            out.lines = std::move(printed.lines);
            out.truncated = printed.truncated;
        } else {
            out.lines = textLines(text, palette.plain, maxLines, out.truncated);
        }
        // A text is copied as it stands, also when it was shown decoded.
        out.copyText = text;
        return out;
    }
    PrintedJson printed = printJsonLines(value, palette, maxLines);
    out.lines = std::move(printed.lines);
    out.truncated = printed.truncated;
    // Indents by 2 and keeps non-ASCII characters as they are. With the replace handler, invalid
    // UTF-8 becomes the replacement character, where the default handler would throw.
    out.copyText = value.dump(2, ' ', false, Json::error_handler_t::replace);
    return out;
}

RawDataView::RawDataView(const Json& value, Options options, QWidget* parent)
    : RawDataView(value, options, systemClock(), parent) {}

RawDataView::RawDataView(const Json& value, Options options, Clock& clock, QWidget* parent)
    : QWidget(parent), m_options(options) {
    setObjectName(QStringLiteral("rawDataView"));
    const auto& look = currentThemeLook();
    // Filled before any widget is made, because the model refers to it and the label's HTML is
    // built from it.
    m_content = rawDataContent(value, JsonHighlightPalette::fromLook(look));
    // Reads the content through `this` when called, so the button that holds it must not outlive
    // the view; as its child it does not.
    auto copyText = [this] { return QString::fromStdString(m_content.copyText); };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    if (m_options.lazy) {
        auto* model = new RawLinesModel(m_content, look.textTertiary, this);
        auto* list = new RawLinesView(this);
        list->setObjectName(QStringLiteral("rawDataLines"));
        list->setModel(model);
        list->setItemDelegate(new RawLineDelegate(*model, list));
        list->setUniformItemSizes(true);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setFrameShape(QFrame::NoFrame);
        list->setLineMargins(m_options.listMargins);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        list->viewport()->setAutoFillBackground(false);
        m_list = list;
        layout->addWidget(list);
        m_copy = new CopyJsonButton(copyText, clock, this);
        m_copy->raise();
        // Lazy wins over framed: with both set, no frame is made.
        return;
    }

    QString html = QStringLiteral("<div style=\"white-space:pre; line-height:140%;\">");
    for (size_t i = 0; i < m_content.lines.size(); ++i) {
        // Breaks go between lines, so none follows the last one.
        if (i) html += QStringLiteral("<br/>");
        for (const auto& run : m_content.lines[i]) html += runHtml(run);
    }
    if (m_content.truncated) {
        // With no lines above it, the note needs no break before it.
        if (!m_content.lines.empty()) html += QStringLiteral("<br/>");
        html += runHtml(JsonRun{"… truncated", look.textTertiary, {}, false});
    }
    html += QStringLiteral("</div>");
    m_column = new QLabel;
    m_column->setObjectName(QStringLiteral("rawDataColumn"));
    m_column->setTextFormat(Qt::RichText);
    m_column->setText(html);
    m_column->setFont(rawViewFont());
    m_column->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The bare form ends here without a copy button, which is why placeCopyButton checks for one.
    if (!m_options.framed) {
        layout->addWidget(m_column);
        return;
    }
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("rawDataFrame"));
    // The id selector keeps the border and background off the label inside the frame.
    frame->setStyleSheet(QStringLiteral("#rawDataFrame { background:%1; border:%2px solid %3; "
                                        "border-radius:10px; }")
                             .arg(cssColor(look.surfaceHigh))
                             .arg(look.highContrast ? 2 : 1)
                             .arg(cssColor(look.border)));
    auto* inner = new QVBoxLayout(frame);
    // On the right the text keeps 12 + 36 = 48 pixels of distance.
    inner->setContentsMargins(kFramePadding, kFramePadding, kFramePadding + kCopyRoom,
                              kFramePadding);
    inner->addWidget(m_column);
    m_frame = frame;
    layout->addWidget(frame);
    m_copy = new CopyJsonButton(copyText, clock, this);
    m_copy->raise();
}

RawDataView::~RawDataView() = default;

// Counts as the list's model does, in all forms: 100 lines that were cut give 101 rows.
int RawDataView::rowCount() const {
    return static_cast<int>(m_content.lines.size()) + (m_content.truncated ? 1 : 0);
}

void RawDataView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the button, so it would stay at its old place when the view's width
    // changes.
    placeCopyButton();
}

void RawDataView::placeCopyButton() {
    if (!m_copy) return;
    const QSize size = m_copy->sizeHint();
    m_copy->resize(size);
    // Over the top right corner: inside the lazy list's margins, or the frame's border.
    const int inset = m_options.lazy ? 4 : 2;
    const int right = m_options.lazy ? m_options.listMargins.right() : 0;
    const int top = m_options.lazy ? m_options.listMargins.top() : 0;
    // In a list 400 wide with a right margin of 8, a button 28 wide goes to x = 400 - 8 - 4 - 28 =
    // 360; in a frame of that width, to 400 - 2 - 28 = 370.
    m_copy->move(width() - right - inset - size.width(), top + inset);
    m_copy->raise();
}

}  // namespace tambrel::widgets
