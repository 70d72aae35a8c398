/*
 * Computes frame rectangles and drawing sizes from its arguments alone, keeping no state.
 * layoutEntries() picks the column count and places the ids row by row, and entryBounds() spans
 * the result for the camera to clamp and fit against. The other functions tell what a given camera
 * shows and how large previews and cards are drawn.
 */
#include "table/table_canvas_layout.h"

#include <algorithm>
#include <cmath>

namespace tambrel::table {

size_t tableColumns(size_t count) {
    // A square of viewport-sized frames has the viewport's own shape, so the overview fills the
    // window; a short table keeps its one row.
    constexpr size_t kOneRowUpTo = 3;
    if (count <= kOneRowUpTo) return std::max<size_t>(count, 1);
    // Four entries give a side of 2, which the next line raises to 3 columns; ten give 4.
    const auto side = static_cast<size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    return std::max(kOneRowUpTo, side);
}

QRectF tableEntryRect(size_t index, QSizeF viewport) {
    const double left = static_cast<double>(index) * (viewport.width() + kEntryGap);
    return {left, 0, viewport.width(), viewport.height()};
}

QRectF tableEntryRect(size_t index, QSizeF viewport, size_t columns) {
    // Keeps the division and remainder below from meeting zero columns. With 3 columns, index 4 is
    // column 1 of row 1: left 1072 and top 772 for a 1000 × 700 viewport.
    const size_t perRow = std::max<size_t>(columns, 1);
    const double left = static_cast<double>(index % perRow) * (viewport.width() + kEntryGap);
    const double top = static_cast<double>(index / perRow) * (viewport.height() + kEntryGap);
    return {left, top, viewport.width(), viewport.height()};
}

std::vector<TableLayoutEntry> layoutEntries(const std::vector<std::string>& ids, QSizeF viewport) {
    std::vector<TableLayoutEntry> out;
    out.reserve(ids.size());
    const size_t columns = tableColumns(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        out.push_back({ids[i], tableEntryRect(i, viewport, columns)});
    }
    return out;
}

QRectF entryBounds(const std::vector<TableLayoutEntry>& entries) {
    if (entries.empty()) return {};
    // QRectF::united skips rectangles without area; the bounds must not (a 0 × 0 viewport still
    // spreads the entries along the row).
    double left = entries.front().rect.left();
    double top = entries.front().rect.top();
    double right = entries.front().rect.right();
    double bottom = entries.front().rect.bottom();
    for (const auto& e : entries) {
        left = std::min(left, e.rect.left());
        top = std::min(top, e.rect.top());
        right = std::max(right, e.rect.right());
        bottom = std::max(bottom, e.rect.bottom());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

bool rectContains(const QRectF& r, QPointF p) {
    // The right and bottom edges are outside, unlike in QRectF::contains, so a rectangle without
    // area holds no point.
    return r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom();
}

QPointF gridParallax(const SceneCamera& camera, const QRectF& bounds) {
    if (bounds.isEmpty()) return {0, 0};
    const QPointF d = (camera.focus - bounds.center()) * camera.scale * 0.08;
    return {std::clamp(d.x(), -kGridOverscan, kGridOverscan),
            std::clamp(d.y(), -kGridOverscan, kGridOverscan)};
}

QRectF visibleCanvasRect(const SceneCamera& camera, QSizeF viewport) {
    const QSizeF size = viewport / camera.scale;
    return {camera.focus - QPointF(size.width() / 2, size.height() / 2), size};
}

bool frameOnScreen(const QRectF& rect, const SceneCamera& camera, QSizeF viewport) {
    const QRectF v = visibleCanvasRect(camera, viewport);
    // The comparisons are strict, so a frame that only touches the view's edge counts as off
    // screen.
    return v.right() > rect.left() && rect.right() > v.left() && v.bottom() > rect.top() &&
           rect.bottom() > v.top();
}

double previewTitleSize(double scale, double frameHeight, double textScale) {
    double f = std::clamp(13 / scale, 22.0, 64.0);
    const double limit = frameHeight / 12;
    // The height limit comes last and may go below 22. At scale 0.1, 13 / 0.1 is cut to 64, then
    // in a frame 700 high at text scale 1 to 700 / 12, about 58.
    if (f * textScale > limit && textScale > 0) f *= limit / (f * textScale);
    return f;
}

double previewIconSize(double scale) { return std::clamp(40 / scale, 64.0, 170.0); }

QRectF parkedCardRect(const QRectF& frame) {
    double h = frame.height();
    double w = h * kParkedCardAspect;
    // The full height is tried first; a frame too narrow for that gives the card its full width
    // instead, keeping the aspect.
    if (w > frame.width()) {
        w = frame.width();
        h = w / kParkedCardAspect;
    }
    return {frame.center().x() - w / 2, frame.center().y() - h / 2, w, h};
}

}  // namespace tambrel::table
