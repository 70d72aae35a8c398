/*
 * Turns buckets of graph nodes or changes into tinted, marked cells, draws them as a strip or a
 * rail, and turns drags, wheels and pinches into callbacks. The free functions hold the
 * arithmetic; the widget keeps the data last given to setData and the state of the gesture under
 * way. Painting and the scrub fraction both start from cellArea, so what is drawn and what is
 * reported share one geometry. Input does not move the position line: reportScrub and reportPinch
 * only call out, and the line moves when setData brings a new position.
 */
#include "fronts/ui/front_bucket_column.h"

#include <QtCore/QLineF>
#include <QtGui/QMouseEvent>
#include <QtGui/QNativeGestureEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cmath>

#include "fronts/ui/front_glyphs.h"
#include "widgets/look.h"

namespace tambrel::fronts::ui {

// An empty bucket still gets 0.08, so its cell stays faintly visible. A count of 2 gives 0.08 +
// 0.4 × 0.5 = 0.28, and from 4 on the result stays at 0.48.
double bucketOpacity(size_t count) {
    return 0.08 + 0.4 * std::min(1.0, static_cast<double>(count) / 4.0);
}

BucketMark bucketMark(const std::vector<FrontGraphKind>& kinds) {
    BucketMark mark = BucketMark::None;
    for (const FrontGraphKind k : kinds) {
        // Nothing outranks a merge, so the search can stop here. A split has to wait for the rest
        // of the list: {Split, Merge} must give Merge.
        if (k == FrontGraphKind::Merge) return BucketMark::Merge;
        if (k == FrontGraphKind::Split) mark = BucketMark::Split;
    }
    return mark;
}

std::vector<BucketCell> compassCells(const FrontGraph& graph,
                                     const std::vector<CompassBucket>& buckets) {
    std::vector<BucketCell> out;
    out.reserve(buckets.size());
    std::vector<FrontGraphKind> kinds;
    for (const CompassBucket& b : buckets) {
        kinds.clear();
        // The indices are not checked, so the buckets must come from this same graph. Empty
        // buckets still give a cell, which keeps cell and bucket indices equal.
        for (const uint32_t i : b.nodes) kinds.push_back(graph.nodes[i].kind);
        out.push_back({b.nodes.size(), bucketMark(kinds)});
    }
    return out;
}

std::vector<BucketCell> railCells(const std::vector<std::vector<FrontGraphKind>>& buckets) {
    std::vector<BucketCell> out;
    out.reserve(buckets.size());
    for (const auto& kinds : buckets) out.push_back({kinds.size(), bucketMark(kinds)});
    return out;
}

double positionLineTop(double fraction, double height) {
    // For a height of 100, fraction 0.5 gives 50 and 1.0 gives 98, so the 2 px line stays whole at
    // the bottom. The inner max keeps the upper bound at 0 or more when the height is under 2,
    // because std::clamp needs ordered bounds.
    return std::clamp(fraction * height, 0.0, std::max(0.0, height - 2));
}

// Only the side of 1 counts, not the distance: 1.01 and 3 both give 1.05.
std::optional<double> pinchZoomFactor(double scale) {
    if (scale > 1) return 1.05;
    if (scale < 1) return 0.95;
    return std::nullopt;
}

FrontBucketColumn::FrontBucketColumn(Style style, std::function<void(double)> onScrub,
                                     std::function<void(double)> onZoom, QWidget* parent)
    : QWidget(parent), m_style(style), m_onScrub(std::move(onScrub)), m_onZoom(std::move(onZoom)) {
    setObjectName(style == Style::Compass ? QStringLiteral("compassStrip")
                                          : QStringLiteral("frontHistoryRail"));
    setAccessibleName(style == Style::Compass ? tr("Front history strip")
                                              : tr("Front history density"));
    // Without this attribute Qt sends the widget no touch events, and the two-finger branch in
    // event() would not run.
    setAttribute(Qt::WA_AcceptTouchEvents);
    setCursor(Qt::SizeVerCursor);
}

void FrontBucketColumn::setData(std::vector<BucketCell> cells, shell::Argb color, double position) {
    // Setting the same data again costs no repaint.
    if (cells == m_cells && color == m_color && position == m_position) return;
    m_cells = std::move(cells);
    m_color = color;
    m_position = position;
    update();
}

QRectF FrontBucketColumn::cellArea() const {
    if (m_style == Style::Compass) return QRectF(rect());
    return QRectF(rect()).adjusted(8, 12, -8, -12);
}

QRectF FrontBucketColumn::cellRect(size_t index) const {
    const QRectF area = cellArea();
    // Returning here avoids dividing by zero cells. With four cells, a rail 200 high has an area
    // of 176, so each share is 44 and each bar 42 after the inset.
    if (m_cells.empty()) return {};
    const double h = area.height() / static_cast<double>(m_cells.size());
    QRectF cell(area.left(), area.top() + h * static_cast<double>(index), area.width(), h);
    if (m_style == Style::Rail) cell.adjust(8, 1, -8, -1);
    return cell;
}

QRectF FrontBucketColumn::positionLine() const {
    const QRectF area = cellArea();
    return QRectF(area.left(), area.top() + positionLineTop(m_position, area.height()),
                  area.width(), 2);
}

void FrontBucketColumn::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = widgets::currentThemeLook();
    const QRectF area = cellArea();
    if (m_style == Style::Rail) {
        QColor fill = widgets::toQColor(look.surfaceHigh);
        fill.setAlphaF(0.55);
        QColor edge = widgets::toQColor(look.border);
        edge.setAlphaF(0.4);
        QPainterPath box;
        box.addRoundedRect(area, 20, 20);
        p.fillPath(box, fill);
        p.setPen(QPen(edge, 1));
        p.drawPath(box);
    }
    const QColor accent = widgets::toQColor(look.accent);
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const QRectF cell = cellRect(i);
        QColor fill = widgets::toQColor(m_color);
        fill.setAlphaF(bucketOpacity(m_cells[i].count));
        if (m_style == Style::Rail) {
            QPainterPath bar;
            bar.addRoundedRect(cell, 3, 3);
            p.fillPath(bar, fill);
        } else {
            p.fillRect(cell, fill);
        }
        const double markSize = std::min(10.0, cell.height() - 2);
        // The mark keeps 2 px free and is at most 10. A cell 8 high gets a mark of 6; a cell under
        // 6 high gets none, since the mark would be too small to draw.
        if (markSize < 4) continue;
        if (m_cells[i].mark == BucketMark::Merge) {
            paintMergeMark(p, cell.center(), markSize, accent);
        } else if (m_cells[i].mark == BucketMark::Split) {
            paintSplitMark(p, cell.center(), markSize, accent);
        }
    }
    // Drawn last, so the line lies over the cells and their marks.
    p.fillRect(positionLine(), accent);
}

void FrontBucketColumn::reportScrub(double y) {
    const QRectF area = cellArea();
    if (area.height() <= 0 || !m_onScrub) return;
    // In a rail 224 high the area runs from 12 to 212, so y = 62 reports 0.25 and y = 2 reports
    // -0.05.
    m_onScrub((y - area.top()) / area.height());
}

void FrontBucketColumn::reportPinch(double scale) {
    m_pinchScale = scale;
    if (const auto factor = pinchZoomFactor(scale); factor && m_onZoom) m_onZoom(*factor);
}

void FrontBucketColumn::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_dragging = false;
    m_pressY = event->position().y();
    event->accept();
}

void FrontBucketColumn::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressed) return QWidget::mouseMoveEvent(event);
    const double y = event->position().y();
    // Small vertical moves are ignored, so a plain click scrubs nothing. Once m_dragging is set,
    // moves back near the press point are reported too.
    if (!m_dragging && std::abs(y - m_pressY) < QApplication::startDragDistance()) return;
    m_dragging = true;
    reportScrub(y);
    event->accept();
}

void FrontBucketColumn::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = m_dragging = false;
    event->accept();
}

void FrontBucketColumn::wheelEvent(QWheelEvent* event) {
    // On a desktop, Ctrl + wheel (or a trackpad's pinch sent as one) stands for the pinch.
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        return QWidget::wheelEvent(event);
    }
    // The pixel delta is preferred when the device gives one; only the sign of y is used below.
    const QPoint d = !event->pixelDelta().isNull() ? event->pixelDelta() : event->angleDelta();
    if (d.y() != 0) reportPinch(d.y() > 0 ? 1.1 : 0.9);
    event->accept();
}

bool FrontBucketColumn::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::NativeGesture: {
            auto* e = static_cast<QNativeGestureEvent*>(event);
            if (e->gestureType() == Qt::BeginNativeGesture) m_pinchScale = 1;
            if (e->gestureType() == Qt::ZoomNativeGesture)
                reportPinch(m_pinchScale * (1 + e->value()));
            if (e->gestureType() == Qt::EndNativeGesture) m_pinchScale = 1;
            return true;
        }
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel: {
            auto* e = static_cast<QTouchEvent*>(event);
            const auto& points = e->points();
            if (points.size() < 2 || event->type() == QEvent::TouchEnd ||
                event->type() == QEvent::TouchCancel) {
                // Forgetting the start distance makes the next pair of fingers measure from its
                // own spacing. A lone finger is left to the base class.
                m_touchStart.reset();
                if (points.size() < 2) return QWidget::event(event);
                return true;
            }
            const double d = QLineF(points[0].position(), points[1].position()).length();
            if (!m_touchStart) {
                // The first event with two fingers only stores their distance. Fingers that start
                // 100 px apart and reach 150 then give a scale of 1.5; a start distance of 0 is
                // never divided by.
                m_touchStart = d;
            } else if (*m_touchStart > 0) {
                reportPinch(d / *m_touchStart);
            }
            event->accept();
            return true;
        }
        default:
            break;
    }
    return QWidget::event(event);
}

}  // namespace tambrel::fronts::ui
