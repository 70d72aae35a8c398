/*
 * Works out, from the present font and contents width, how much of a text can be shown, and paints
 * just that. ElidedLabel uses elidedLines() both for its height and for its painting, so the room
 * it asks for matches the lines it draws. FittedLabel first picks a font size in shownFont(), then
 * shownText() cuts the text with that font. Nothing is cached, so a new text, font or width takes
 * effect at the next call.
 */
#include "widgets/elided_text.h"

#include <QtGui/QFontInfo>
#include <QtGui/QFontMetrics>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tambrel::widgets {

QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList out;
    if (width <= 0 || maxLines <= 0 || text.isEmpty()) return out;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<std::pair<int, int>> spans;
    // The whole text is laid out, beyond maxLines too, because the number of spans tells below
    // whether anything is left over.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        spans.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    const QFontMetrics fm(font);
    for (size_t i = 0; i < spans.size() && int(i) < maxLines; ++i) {
        // With maxLines 2 and three spans, the second line (i = 1) takes the ellipsis; with
        // exactly two spans it is shown as it is.
        const bool lastShown = int(i) == maxLines - 1 && spans.size() > size_t(maxLines);
        if (lastShown) {
            // The rest of the text on one line, cut where it no longer fits.
            out << fm.elidedText(text.mid(spans[i].first).simplified(), Qt::ElideRight, width);
        } else {
            // A wrapped line's length includes the space it broke at, which trimmed() drops.
            out << text.mid(spans[i].first, spans[i].second).trimmed();
        }
    }
    return out;
}

ElidedLabel::ElidedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(text, parent), m_maxLines(std::max(1, maxLines)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ElidedLabel::shownLines() const {
    return elidedLines(text(), font(), contentsRect().width(), m_maxLines);
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    const QMargins margins = contentsMargins();
    // Asks for the whole text on one line, whatever maxLines is. The advance is rounded to whole
    // pixels, and the extra pixel keeps a width rounded down from wrapping the text at its own
    // hint.
    return QSize(fm.horizontalAdvance(text()) + margins.left() + margins.right() + 1,
                 fm.lineSpacing() + margins.top() + margins.bottom());
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for an ellipsis and a letter or two: the rest of a long name is cut, never the row.
    const QFontMetrics fm(font());
    const QMargins margins = contentsMargins();
    return QSize(fm.horizontalAdvance(QStringLiteral("W\u2026")) + margins.left() + margins.right(),
                 fm.lineSpacing() + margins.top() + margins.bottom());
}

int ElidedLabel::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const int inner = width - margins.left() - margins.right();
    const auto lines = elidedLines(text(), font(), inner, m_maxLines);
    // An empty text still counts as one line, so the row keeps its height. With 18 pixels of line
    // spacing, no margins and two shown lines the result is 36.
    return int(std::max<qsizetype>(1, lines.size())) * QFontMetrics(font()).lineSpacing() +
           margins.top() + margins.bottom();
}

// Lines are stacked from the top by the same lineSpacing() that heightForWidth() multiplies, so
// the two must change together.
void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const QRect box = contentsRect();
    const QFontMetrics fm(font());
    int y = box.top();
    for (const QString& line : shownLines()) {
        p.drawText(QRect(box.left(), y, box.width(), fm.lineSpacing()),
                   Qt::AlignLeft | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

FittedLabel::FittedLabel(int smallestPixelSize, QWidget* parent)
    : QLabel(parent), m_smallest(std::max(1, smallestPixelSize)) {}

QFont FittedLabel::shownFont() const {
    QFont shown = font();
    const double room = contentsRect().width();
    const double full = QFontMetricsF(shown).horizontalAdvance(text());
    if (full <= room || room <= 0 || text().isEmpty()) return shown;
    // pixelSize() is -1 for a font set in points; QFontInfo then gives the size in pixels that is
    // really used.
    const double size = shown.pixelSize() > 0 ? shown.pixelSize() : QFontInfo(shown).pixelSize();
    // Glyphs do not scale exactly with the size: step down until the text fits.
    for (int px = static_cast<int>(std::floor(size * room / full)); px >= m_smallest; --px) {
        shown.setPixelSize(std::min(px, static_cast<int>(size)));
        if (QFontMetricsF(shown).horizontalAdvance(text()) <= room) return shown;
    }
    // Nothing fitted, so shownText() will elide at this size. The min keeps a font already below
    // m_smallest from being enlarged.
    shown.setPixelSize(std::min(m_smallest, static_cast<int>(size)));
    return shown;
}

QString FittedLabel::shownText() const {
    return QFontMetrics(shownFont())
        .elidedText(text(), Qt::ElideRight, std::max(0, contentsRect().width()));
}

QSize FittedLabel::minimumSizeHint() const {
    const QMargins margins = contentsMargins();
    // No width is asked for the text, so a layout may squeeze the label until it shrinks or cuts.
    // The height comes from the full-size font, so the row does not change height as the text
    // shrinks.
    return QSize(margins.left() + margins.right(),
                 QFontMetrics(font()).lineSpacing() + margins.top() + margins.bottom());
}

void FittedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(shownFont());
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), static_cast<int>(alignment() | Qt::TextSingleLine), shownText());
}

}  // namespace tambrel::widgets
