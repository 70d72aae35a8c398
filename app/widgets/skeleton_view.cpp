/*
 * Paints placeholder shapes with a moving sheen while content loads. The subclasses compute a
 * Layout for a given width, holding panels, shapes and a total height, and the base class both
 * paints it and answers size questions from it, so drawing and height agree. The layout is worked
 * out again for each paint and nothing is cached, so layoutFor() should stay cheap and depend only
 * on the width, the constructor's values and the theme. Phase steps and look changes only ask for
 * a repaint; the phase itself is read while painting.
 */
#include "widgets/skeleton_view.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <algorithm>
#include <cmath>

#include "shell/skeleton.h"
#include "shell/theme_data.h"
#include "widgets/look.h"
#include "widgets/shimmer_scope.h"

namespace tambrel::widgets {

namespace {

// Looked up on each call, so bars sized from text follow a changed theme at the next layout.
double fontSize(shell::TextRole role) { return currentThemeData().text.style(role).size; }

}  // namespace

// ---- Painting -----------------------------------------------------------------------------

void paintSkeletonShape(QPainter& p, const SkeletonShape& shape, const shell::ThemeLook& look,
                        double phase) {
    const shell::Sheen sheen = shell::sheenFor(look, phase, shape.offset);
    const QRectF r = shape.rect;
    // Alignment (-1, -0.12) to (1, 0.12), in the shape's own box.
    QLinearGradient gradient(QPointF(r.left(), r.top() + r.height() * 0.44),
                             QPointF(r.right(), r.top() + r.height() * 0.56));
    // The axis tilts slightly: for a shape of 100 by 10 at the origin it runs from (0, 4.4) to
    // (100, 5.6). Some corners therefore lie before its start or past its end, and padding fills
    // them with the end colours.
    gradient.setSpread(QGradient::PadSpread);
    for (const shell::SheenStop& stop : sheen.stops) {
        gradient.setColorAt(stop.position, toQColor(stop.color));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    if (shape.circle) {
        p.drawEllipse(r);
        return;
    }
    const double radius = std::min(shell::skeletonRadius(shape.radius, r.height()), r.height() / 2);
    p.drawRoundedRect(r, radius, radius);
}

SkeletonView::SkeletonView(const QString& label, QWidget* parent) : QWidget(parent) {
    // The shapes are only painted and carry no text, so this label is what a screen reader gets.
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* scope = new ShimmerScope(this);
    // QWidget::update has several overloads; the empty qOverload picks the one without arguments.
    // It queues a repaint instead of painting at once, so signals in quick succession can share
    // one.
    connect(scope, &ShimmerScope::phaseChanged, this, qOverload<>(&QWidget::update));
    connect(&lookNotifier(), &LookNotifier::lookChanged, this,
            qOverload<>(&QWidget::update));
}

int SkeletonView::heightForWidth(int width) const {
    // Rounded up so that the last fraction of a pixel is not cut off: one line of cards is 96 /
    // 0.66 = 145.45 high and asks for 146.
    return static_cast<int>(std::ceil(layoutFor(width).height));
}

QSize SkeletonView::sizeHint() const { return QSize(320, heightForWidth(320)); }

void SkeletonView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = currentThemeLook();
    const Layout layout = layoutFor(width());
    // Panels go first because the shapes lie on them; the other way round the panel tint would
    // cover the shapes.
    for (const QRectF& panel : layout.panels) {
        p.setBrush(toQColor(shell::withOpacity(look.surfaceHigh, 0.55)));
        p.setPen(layout.panelBorders ? QPen(toQColor(shell::withOpacity(look.border, 0.4)), 1)
                                     : QPen(Qt::NoPen));
        // A pen 1 wide is centred on its path, so the half pixel inset keeps the whole border
        // inside the panel's rectangle.
        p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
    const ShimmerScope* scope = ShimmerScope::nearest(this);
    // With no scope to ask, the shapes are drawn at a fixed phase and simply do not move.
    const double phase = scope ? scope->phase() : shell::kStillShimmerPhase;
    for (const SkeletonShape& shape : layout.shapes) paintSkeletonShape(p, shape, look, phase);
}

// ---- Layouts ------------------------------------------------------------------------------

SkeletonLines::SkeletonLines(int lineCount, double lineHeight, double gap, double lastWidthFactor,
                             double offset, QWidget* parent)
    : SkeletonView(SkeletonView::tr("Loading"), parent),
      m_count(lineCount),
      m_lineHeight(lineHeight),
      m_gap(gap),
      m_last(lastWidthFactor),
      m_offset(offset) {}

// Appends shapes only: the height of the area is ignored and layout.height is left alone, so
// callers must add lineCount * lineHeight + (lineCount - 1) * gap themselves. Other layouts use it
// for the text inside their panels.
void SkeletonLines::addTo(Layout& layout, const QRectF& area, int lineCount, double lineHeight,
                          double gap, double lastWidthFactor, double offset) {
    for (int j = 0; j < lineCount; ++j) {
        // Only a block of two or more lines ends short. Three lines in a width of 200 with a
        // factor of 0.55 are 200, 200 and 110 wide; a single line keeps the full 200.
        const bool last = lineCount >= 2 && j == lineCount - 1;
        const double w = last ? area.width() * lastWidthFactor : area.width();
        layout.shapes.push_back(
            {QRectF(area.left(), area.top() + j * (lineHeight + gap), w, lineHeight), std::nullopt,
             offset + j * shell::kStagger * 0.4, false});
    }
}

SkeletonView::Layout SkeletonLines::layoutFor(double width) const {
    Layout layout;
    addTo(layout, QRectF(0, 0, width, 0), m_count, m_lineHeight, m_gap, m_last, m_offset);
    // Three lines of 10 with a gap of 5 give 30 + 10 = 40. The max keeps zero lines from taking
    // off a gap that was never there.
    layout.height = m_count * m_lineHeight + std::max(0, m_count - 1) * m_gap;
    return layout;
}

SkeletonTileList::SkeletonTileList(int tileCount, bool leadingSquare, bool footerBar,
                                   QWidget* parent)
    : SkeletonView(SkeletonView::tr("Loading"), parent),
      m_count(tileCount),
      m_square(leadingSquare),
      m_footer(footerBar) {}

SkeletonView::Layout SkeletonTileList::layoutFor(double width) const {
    Layout layout;
    const double pad = 12;
    const double titleHeight = 1.1 * fontSize(shell::TextRole::TitleSmall);
    const double lineHeight = 0.85 * fontSize(shell::TextRole::BodySmall);
    const double footerHeight = 0.85 * fontSize(shell::TextRole::LabelSmall);
    double y = 0;
    // y is the top of the tile and inner the depth used within it so far. With a title size of 14
    // and a body size of 12, a tile without footer is 12 + 15.4 + 8 + 20.4 + 5 + 12 = 72.8 high,
    // and the next one starts 8 below it.
    for (int j = 0; j < m_count; ++j) {
        const double offset = shell::staggerOffset(j);
        double inner = pad;
        const double innerWidth = width - 2 * pad;
        double titleLeft = pad;
        if (m_square) {
            layout.shapes.push_back(
                {QRectF(pad, y + inner + (titleHeight - 14) / 2, 14, 14), 3.0, offset, false});
            titleLeft += 14 + 8;
        }
        // Measured from the shifted title start, so the right padding holds with or without the
        // square: at a width of 320 with the square, 320 - 12 - 34 = 274 is left.
        const double rowWidth = width - pad - titleLeft;
        layout.shapes.push_back(
            {QRectF(titleLeft, y + inner, rowWidth * shell::tileTitleWidthFactor(j), titleHeight),
             std::nullopt, offset, false});
        inner += titleHeight + 8;
        SkeletonLines::addTo(layout, QRectF(pad, y + inner, innerWidth, 0), 2, lineHeight, 5, 0.55,
                             offset);
        // Two lines and one gap, matching the 2 and the 5 handed to addTo(); change them together
        // or the footer and the panel's end will be off.
        inner += 2 * lineHeight + 5;
        if (m_footer) {
            inner += 8;
            layout.shapes.push_back(
                {QRectF(pad, y + inner, 62, footerHeight), std::nullopt, offset, false});
            inner += footerHeight;
        }
        inner += pad;
        // Added last because only now is the tile's full height known. Panels have their own list,
        // so this does not affect what is painted on top.
        layout.panels.emplace_back(0, y, width, inner);
        y += inner + 8;
    }
    // Takes off the gap after the last tile; without tiles y - 8 would be negative, so the height
    // stops at 0.
    layout.height = std::max(0.0, y - 8);
    return layout;
}

SkeletonRowList::SkeletonRowList(int rowCount, double rowPadding, double avatarDiameter,
                                 bool secondLine, const QString& label, QWidget* parent)
    : SkeletonView(label, parent),
      m_count(rowCount),
      m_padding(rowPadding),
      m_avatar(avatarDiameter),
      m_second(secondLine) {}

SkeletonView::Layout SkeletonRowList::layoutFor(double width) const {
    Layout layout;
    double y = 0;
    const double textLeft = m_padding + m_avatar + 12;
    // With a padding of 8, an avatar of 40 and a width of 320, the text starts at 60 and has 252.
    // A width too small for any text gives empty bars, not negative ones.
    const double textWidth = std::max(0.0, width - textLeft - m_padding);
    for (int j = 0; j < m_count; ++j) {
        const double offset = shell::staggerOffset(j);
        const double rowHeight = m_avatar + 2 * m_padding;
        layout.shapes.push_back(
            {QRectF(m_padding, y + m_padding, m_avatar, m_avatar), std::nullopt, offset, true});
        // The text is centred on the row as one block: 27 high with a second line, 12 without, so
        // the title sits lower when it stands alone.
        const double textHeight = m_second ? 12 + 6 + 9 : 12;
        double ty = y + (rowHeight - textHeight) / 2;
        layout.shapes.push_back(
            {QRectF(textLeft, ty, textWidth * shell::rowTitleWidthFactor(j), 12), std::nullopt,
             offset, false});
        if (m_second) {
            ty += 12 + 6;
            layout.shapes.push_back(
                {QRectF(textLeft, ty, textWidth * shell::rowSubtitleWidthFactor(j), 9),
                 std::nullopt, offset, false});
        }
        // Rows touch, since their own padding is the space between them; so there is no trailing
        // gap to take off the height.
        y += rowHeight;
    }
    layout.height = y;
    return layout;
}

SkeletonCardGrid::SkeletonCardGrid(int cardCount, QWidget* parent)
    : SkeletonView(SkeletonView::tr("Loading"), parent), m_count(cardCount) {}

SkeletonView::Layout SkeletonCardGrid::layoutFor(double width) const {
    Layout layout;
    constexpr double kWidth = 96;
    constexpr double kHeight = 96 / 0.66;
    constexpr double kGap = 10;
    double x = 0, y = 0;
    for (int j = 0; j < m_count; ++j) {
        // At a width of 320 cards start at 0, 106 and 212; a fourth at 318 would end at 414, so it
        // wraps. The x > 0 test keeps a view narrower than one card from starting with an empty
        // line.
        if (x > 0 && x + kWidth > width) {
            x = 0;
            y += kHeight + kGap;
        }
        layout.shapes.push_back(
            {QRectF(x, y, kWidth, kHeight), 10.0, shell::staggerOffset(j, 0.6), false});
        x += kWidth + kGap;
    }
    // A wrap happens only just before a card is placed, so y is the top of a line that holds at
    // least one card.
    layout.height = m_count > 0 ? y + kHeight : 0;
    return layout;
}

// The column count is raised to at least 1 because layoutFor() divides by it and takes remainders
// with it.
SkeletonImageGrid::SkeletonImageGrid(int itemCount, int columnCount, QWidget* parent)
    : SkeletonView(SkeletonView::tr("Loading images"), parent),
      m_count(itemCount),
      m_columns(std::max(1, columnCount)) {}

SkeletonView::Layout SkeletonImageGrid::layoutFor(double width) const {
    Layout layout;
    constexpr double kGap = 8;
    // Three columns in a width of 320 leave (320 - 16) / 3 = 101.33 for each square cell; if the
    // gaps alone exceed the width, cells shrink to 0.
    const double cell = std::max(0.0, (width - kGap * (m_columns - 1)) / m_columns);
    for (int j = 0; j < m_count; ++j) {
        const int row = j / m_columns;
        const int col = j % m_columns;
        layout.shapes.push_back({QRectF(col * (cell + kGap), row * (cell + kGap), cell, cell), 8.0,
                                 shell::staggerOffset(j, 0.5), false});
    }
    // Rounds up so that a part-filled row counts: 7 items in 3 columns give (7 + 2) / 3 = 3 rows.
    const int rows = (m_count + m_columns - 1) / m_columns;
    layout.height = rows > 0 ? rows * cell + (rows - 1) * kGap : 0;
    return layout;
}

SkeletonForm::SkeletonForm(bool header, double avatarDiameter, int fieldCount, double outerSpacing,
                           QWidget* parent)
    : SkeletonView(SkeletonView::tr("Loading"), parent),
      m_header(header),
      m_avatar(avatarDiameter),
      m_fields(fieldCount),
      m_outer(outerSpacing) {}

SkeletonView::Layout SkeletonForm::layoutFor(double width) const {
    Layout layout;
    const double inner = std::max(0.0, width - 2 * m_outer);
    double y = m_outer;
    if (m_header) {
        layout.shapes.push_back({QRectF(m_outer + (inner - m_avatar) / 2, y, m_avatar, m_avatar),
                                 std::nullopt, 0, true});
        y += m_avatar + 12;
        layout.shapes.push_back(
            {QRectF(m_outer + (inner - 140) / 2, y, 140, 16), std::nullopt, 0.05, false});
        y += 16 + 24;
    }
    for (int j = 0; j < m_fields; ++j) {
        const double offset = shell::staggerOffset(j);
        layout.shapes.push_back(
            {QRectF(m_outer, y, shell::formLabelWidth(j), 9), std::nullopt, offset, false});
        y += 9 + 8;
        layout.shapes.push_back({QRectF(m_outer, y, inner, 34), 8.0, offset, false});
        y += 34 + 16;
    }
    // Each field leaves 16 below it, which the last one must not keep. Two fields without a header
    // and an outer spacing of 20 bring y to 20 + 2 * 67 = 154, so the height is 154 - 16 + 20 =
    // 158.
    layout.height = (m_fields > 0 ? y - 16 : y) + m_outer;
    return layout;
}

SkeletonMessages::SkeletonMessages(QWidget* parent)
    : SkeletonView(SkeletonView::tr("Loading messages"), parent) {}

SkeletonView::Layout SkeletonMessages::layoutFor(double width) const {
    Layout layout;
    layout.panelBorders = false;
    constexpr double kPad = 10;
    constexpr double kLine = 9;
    constexpr double kGap = 5;
    double y = 0;
    // j indexes both the width and the line count tables, so a higher count here needs an entry
    // for it in each.
    for (int j = 0; j < 6; ++j) {
        const double bubbleWidth = width * shell::kMessageWidthFactors[static_cast<size_t>(j)];
        const int lines = shell::kMessageLineCounts[static_cast<size_t>(j)];
        // Two lines make a bubble of 20 + 18 + 5 = 43: padding above and below, the lines, and one
        // gap fewer than there are lines.
        const double bubbleHeight = 2 * kPad + lines * kLine + (lines - 1) * kGap;
        // Bubbles alternate sides like a conversation: even ones start at the left edge, odd ones
        // end at the right edge.
        const double x = j % 2 == 0 ? 0 : width - bubbleWidth;
        layout.panels.emplace_back(x, y, bubbleWidth, bubbleHeight);
        SkeletonLines::addTo(layout, QRectF(x + kPad, y + kPad, bubbleWidth - 2 * kPad, 0), lines,
                             kLine, kGap, 0.55, shell::staggerOffset(j));
        y += bubbleHeight + 10;
    }
    // The loop has always run, so there is a trailing gap to take off and no clamp is needed.
    layout.height = y - 10;
    return layout;
}

SkeletonChart::SkeletonChart(int barCount, QWidget* parent)
    : SkeletonView(SkeletonView::tr("Loading"), parent), m_count(std::max(0, barCount)) {}

SkeletonView::Layout SkeletonChart::layoutFor(double width) const {
    Layout layout;
    constexpr double kBlock = 180;
    constexpr double kGap = 6;
    // Five bars in a width of 320 are (320 - 24) / 5 = 59.2 wide; the test avoids dividing by zero
    // when there are none.
    const double barWidth = m_count > 0 ? (width - kGap * (m_count - 1)) / m_count : 0;
    for (int j = 0; j < m_count; ++j) {
        const double h = kBlock * shell::chartBarHeightFactor(j);
        // Bars share a base line at 180 and grow upwards: a factor of 0.5 gives a top of 90 and a
        // height of 90.
        layout.shapes.push_back({QRectF(j * (barWidth + kGap), kBlock - h, barWidth, h), 4.0,
                                 shell::staggerOffset(j, 0.5), false});
    }
    // The strip under the bars is there even with no bars. It starts 8 below the base line and is
    // 8 high, which is the 16 added to the height.
    layout.shapes.push_back({QRectF(0, kBlock + 8, width, 8), std::nullopt, 0.5, false});
    layout.height = kBlock + 16;
    return layout;
}

}  // namespace tambrel::widgets
