/*
 * Wraps a text into lines, splits each line into emoji and other runs, and paints the runs at
 * computed baselines. linesAt() does the wrapping and keeps its last result; heightForWidth()
 * counts those lines and runsAt() places them, so measuring and painting agree. runsAt() also
 * decides which runs get the shadow, and paintEvent() only draws what it returns.
 */
#include "widgets/emoji_aware_text.h"

#include <QtCore/QEvent>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <cmath>

#include "core/emoji_runs.h"
#include "core/text.h"

namespace tambrel::widgets {

EmojiAwareText::EmojiAwareText(QString text, Style style, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_style(std::move(style)) {
    // Clicks pass through to the widget the label lies on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QFont EmojiAwareText::textFont() const {
    QFont f = QWidget::font();
    // A pixel size must be above 0, hence the floor of 1; a fractional size is rounded, so 13.5
    // becomes 14.
    f.setPixelSize(std::max(1, int(std::lround(m_style.size))));
    f.setWeight(QFont::Weight(m_style.weight));
    f.setItalic(m_style.italic);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    return f;
}

QStringList EmojiAwareText::linesAt(double width) const {
    // The key is width and style size only. Anything else that changes the wrapping has to reset
    // m_linesWidth, as changeEvent() does for the font.
    if (width == m_linesWidth && m_style.size == m_linesSize) return m_lines;
    QStringList out;
    m_linesWidth = width;
    m_linesSize = m_style.size;
    if (m_text.isEmpty() || width <= 0) {
        m_lines = out;
        return out;
    }
    const QFont f = textFont();
    const QFontMetricsF fm(f);
    QTextLayout layout(m_text, f);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < m_style.maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const QString part = m_text.mid(line.textStart(), line.textLength());
        const bool last = i == m_style.maxLines - 1;
        // The loop stops at maxLines, so leftover text shows as a line ending before the text
        // does. With maxLines 2 and 50 characters, a second line starting at 20 with length 18
        // ends at 38, so everything from 20 on is elided into it.
        const bool more = line.textStart() + line.textLength() < m_text.size();
        out << (last && more ? fm.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width)
                             : part.trimmed());
    }
    layout.endLayout();
    m_lines = out;
    return out;
}

std::vector<EmojiAwareText::DrawnRun> EmojiAwareText::runsAt(double width) const {
    std::vector<DrawnRun> out;
    const QFontMetricsF fm(textFont());
    const double lineStep = fm.height() * m_style.lineHeight;
    const QStringList lines = linesAt(width);
    for (int i = 0; i < lines.size(); ++i) {
        // The font's height is centred in the line step, and the ascent leads down to the
        // baseline. With height 20, ascent 16 and lineHeight 1.2 the step is 24, so baselines lie
        // at 18, 42 and so on.
        QPointF at(0, i * lineStep + (lineStep - fm.height()) / 2 + fm.ascent());
        const std::string utf8 = toUtf8(lines[i]);
        const std::vector<TextRun> runs = splitEmojiRuns(utf8);
        if (runs.size() == 1 && !runs.front().isEmoji) {
            // Plain text: one piece, so the line keeps its own shaping and kerning.
            out.push_back({lines[i], at, false, m_style.outline});
            continue;
        }
        for (const TextRun& run : runs) {
            const QString piece = toQString(run.text);
            out.push_back({piece, at, run.isEmoji, m_style.outline && !run.isEmoji});
            // Each piece starts where the previous one ends, measured in the same font that
            // paintEvent() sets.
            at.rx() += fm.horizontalAdvance(piece);
        }
    }
    return out;
}

void EmojiAwareText::changeEvent(QEvent* event) {
    // The cached lines were measured in the old font; the base class call below then asks for a
    // new layout and a repaint.
    if (event->type() == QEvent::FontChange) m_linesWidth = -1;
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

void EmojiAwareText::setSize(double size) {
    if (size == m_style.size) return;
    m_style.size = size;
    // The height follows from the size, so the layout must ask again. The cache needs no reset,
    // since linesAt() compares the size.
    updateGeometry();
    update();
}

QColor EmojiAwareText::inkColor() const {
    return m_style.color.isValid() ? m_style.color : palette().color(foregroundRole());
}

int EmojiAwareText::heightForWidth(int width) const {
    const QFontMetricsF fm(textFont());
    // Uses the same step as runsAt(): two lines of height 20 at lineHeight 1.2 give 48. An empty
    // text has no lines and takes no height.
    return int(std::ceil(linesAt(width).size() * fm.height() * m_style.lineHeight));
}

void EmojiAwareText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(textFont());
    const std::vector<DrawnRun> runs = runsAt(width());
    // Every shadow first, so no shadow falls over a neighbouring run's letters.
    p.setPen(Qt::black);
    for (const DrawnRun& run : runs) {
        if (!run.shadowed) continue;
        // The origin is a baseline point, so the four copies shift the letters one pixel
        // diagonally and leave a dark rim once the ink is drawn over them.
        for (const QPointF d : {QPointF(-1, -1), QPointF(1, -1), QPointF(-1, 1), QPointF(1, 1)})
            p.drawText(run.origin + d, run.text);
    }
    const QColor ink = inkColor();
    for (const DrawnRun& run : runs) {
        p.setPen(ink);
        p.drawText(run.origin, run.text);
    }
}

}  // namespace tambrel::widgets
