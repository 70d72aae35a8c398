/*
 * Converts between canvas and viewport coordinates and derives new cameras for panning, zooming,
 * blending and fitting. Everything rests on one mapping, in which the focus lies at the viewport's
 * centre and distances from it are multiplied by the scale. The inverse divides by the scale, so a
 * camera's scale must not be 0.
 */
#include "table/scene_camera.h"

#include <algorithm>
#include <cmath>

namespace tambrel::table {

QString pointText(QPointF p) {
    return QStringLiteral("(%1, %2)").arg(p.x(), 0, 'f', 1).arg(p.y(), 0, 'f', 1);
}

QString SceneCamera::toText() const {
    return QStringLiteral("SceneCamera(focus: %1, scale: %2)")
        .arg(pointText(focus))
        .arg(scale, 0, 'f', 3);
}

double clampCameraScale(double scale) {
    return std::clamp(scale, kMinCameraScale, kMaxCameraScale);
}

namespace {
QPointF half(QSizeF viewport) { return {viewport.width() / 2, viewport.height() / 2}; }
}  // namespace

QPointF SceneCamera::toViewport(QPointF p, QSizeF viewport) const {
    return half(viewport) + (p - focus) * scale;
}

QPointF SceneCamera::toCanvas(QPointF viewportPoint, QSizeF viewport) const {
    return (viewportPoint - half(viewport)) / scale + focus;
}

QRectF SceneCamera::toViewport(const QRectF& r, QSizeF viewport) const {
    // The offset applies to the corner alone; a size only scales.
    return {toViewport(r.topLeft(), viewport), r.size() * scale};
}

SceneCamera SceneCamera::panBy(QPointF screenDelta) const {
    return {focus - screenDelta / scale, scale};
}

SceneCamera SceneCamera::zoomAbout(QPointF focal, QSizeF viewport, double newScale) const {
    const double s = clampCameraScale(newScale);
    const QPointF fromCentre = focal - half(viewport);
    // Finds the canvas point under `focal` at the old scale; the return line then solves the same
    // mapping for the focus at the new one.
    const QPointF under = fromCentre / scale + focus;
    return {under - fromCentre / s, s};
}

SceneCamera SceneCamera::lerp(const SceneCamera& from, const SceneCamera& to, double t) {
    return {from.focus + (to.focus - from.focus) * t,
            from.scale * std::pow(to.scale / from.scale, t)};
}

SceneCamera fitCamera(const QRectF& rect, QSizeF viewport, double margin, double maxScale) {
    const QPointF centre = rect.center();
    if (rect.left() >= rect.right() || rect.top() >= rect.bottom() || hasNoArea(viewport)) {
        return {centre, 1.0};
    }
    // Margins wider than the viewport would make this negative; 1 keeps the scale positive.
    const double w = std::max(viewport.width() - 2 * margin, 1.0);
    const double h = std::max(viewport.height() - 2 * margin, 1.0);
    const double s = std::min(w / rect.width(), h / rect.height());
    // std::clamp requires maxScale not to be below kMinCameraScale.
    return {centre, std::clamp(s, kMinCameraScale, maxScale)};
}

}  // namespace tambrel::table
