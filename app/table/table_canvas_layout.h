#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <string>
#include <vector>

#include "table/scene_camera.h"

namespace tambrel::table {

// Where one container stands on the canvas: the arrangement entry's id and its rectangle in
// canvas units. What the frame draws belongs to the view.
struct TableLayoutEntry {
    std::string id;
    QRectF rect;

    bool operator==(const TableLayoutEntry&) const = default;
};

// Gap between two neighbouring containers, in canvas units.
inline constexpr double kEntryGap = 72;

// Each container is as large as the viewport, kEntryGap from its neighbours, so fitting one of
// them shows it at scale 1.0. Up to three stand in one row; more wrap into rows of
// tableColumns(count), about as many rows as columns, so that the overview, which fits them
// all into the viewport, draws them large enough to read.
[[nodiscard]] size_t tableColumns(size_t count);
// Entry `index` of a row: index × (W + 72) … + W by 0 … H.
[[nodiscard]] QRectF tableEntryRect(size_t index, QSizeF viewport);
// Entry `index` in rows of `columns`: column × (W + 72) … + W by row × (H + 72) … + H.
[[nodiscard]] QRectF tableEntryRect(size_t index, QSizeF viewport, size_t columns);
// One entry per id, in order, laid out by tableEntryRect in rows of tableColumns.
[[nodiscard]] std::vector<TableLayoutEntry> layoutEntries(const std::vector<std::string>& ids,
                                                          QSizeF viewport);
// The union of the rectangles; the empty rectangle at the origin when there are none.
[[nodiscard]] QRectF entryBounds(const std::vector<TableLayoutEntry>& entries);
// Half-open containment: left ≤ x < right and top ≤ y < bottom.
[[nodiscard]] bool rectContains(const QRectF& r, QPointF p);

// How far the background grid is shifted against the canvas: (focus − bounds centre) × scale ×
// 0.08, each side within ±kGridOverscan; zero for empty bounds. The grid is drawn on a box
// 2 × kGridOverscan larger than the viewport, moved by minus this, so its edge never shows.
inline constexpr double kGridOverscan = 96;
[[nodiscard]] QPointF gridParallax(const SceneCamera& camera, const QRectF& bounds);

// The part of the canvas the viewport shows.
[[nodiscard]] QRectF visibleCanvasRect(const SceneCamera& camera, QSizeF viewport);
// Whether a frame at `rect` overlaps what the viewport shows (strict on every side).
[[nodiscard]] bool frameOnScreen(const QRectF& rect, const SceneCamera& camera, QSizeF viewport);

// The preview card's title size in canvas units: 13 ÷ scale within 22 … 64; when the platform's
// text scaling (`textScale`) would make it more than a twelfth of the frame's height, it is
// brought back so that the scaled size is exactly that twelfth.
[[nodiscard]] double previewTitleSize(double scale, double frameHeight, double textScale = 1.0);
// The faint icon of a preview without items: 40 ÷ scale within 64 … 170.
[[nodiscard]] double previewIconSize(double scale);
// A parked container's card keeps this width to height, centred in its frame.
inline constexpr double kParkedCardAspect = 0.72;
[[nodiscard]] QRectF parkedCardRect(const QRectF& frame);

}  // namespace tambrel::table
