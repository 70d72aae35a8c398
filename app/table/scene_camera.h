#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtCore/QString>

namespace tambrel::table {

// The camera limits: no camera the table makes draws the canvas smaller or larger than this.
inline constexpr double kMinCameraScale = 0.08;
inline constexpr double kMaxCameraScale = 2.5;

// The view of the table's canvas: which canvas point stands at the centre of the viewport
// (`focus`, in canvas units) and how large the canvas is drawn (`scale`, viewport pixels per
// canvas unit; at 1.0 a canvas unit is a logical pixel). A canvas point p is drawn at
// (viewport size ÷ 2) + (p − focus) × scale.
//
// An immutable value: every operation returns a new camera. Equal when both fields are.
struct SceneCamera {
    QPointF focus{0, 0};
    double scale = 1.0;

    bool operator==(const SceneCamera&) const = default;

    // "SceneCamera(focus: (x, y), scale: 1.000)": the scale with exactly three decimals.
    [[nodiscard]] QString toText() const;

    // Where the canvas point `p` is drawn in a viewport of `viewport`, and back.
    [[nodiscard]] QPointF toViewport(QPointF p, QSizeF viewport) const;
    [[nodiscard]] QPointF toCanvas(QPointF viewportPoint, QSizeF viewport) const;
    [[nodiscard]] QRectF toViewport(const QRectF& r, QSizeF viewport) const;

    // The canvas follows a pointer that moved by `screenDelta`: focus − delta ÷ scale.
    [[nodiscard]] SceneCamera panBy(QPointF screenDelta) const;
    // Zooms to `newScale` (clamped to the limits) keeping the canvas point under the viewport
    // point `focal` where it is.
    [[nodiscard]] SceneCamera zoomAbout(QPointF focal, QSizeF viewport, double newScale) const;
    // Between `from` (t = 0) and `to` (t = 1): the focus linearly, the scale geometrically, so a
    // zoom runs at an even pace.
    [[nodiscard]] static SceneCamera lerp(const SceneCamera& from, const SceneCamera& to, double t);
};

// "(x, y)" with one decimal each: the text form of a canvas point.
[[nodiscard]] QString pointText(QPointF p);

[[nodiscard]] double clampCameraScale(double scale);

// The camera that shows `rect` whole in `viewport`, `margin` pixels kept free on each side, at
// most `maxScale`: centred on the rectangle. An empty rectangle or a viewport without area gives
// scale 1.0 at the rectangle's centre.
[[nodiscard]] SceneCamera fitCamera(const QRectF& rect, QSizeF viewport, double margin = 0,
                                    double maxScale = 1.0);

// True when the size has no area (a side not above 0).
[[nodiscard]] inline bool hasNoArea(QSizeF s) { return !(s.width() > 0 && s.height() > 0); }

}  // namespace tambrel::table
