#pragma once

#include <QtCore/QRectF>
#include <QtGui/QColor>
#include <QtGui/QImage>

class QPainter;
class QPainterPath;

namespace tambrel::widgets {

// Three box blurs of `radius` in a row along the rows and then the columns of a premultiplied
// ARGB32 picture; together they come close to a normal blur. Beyond the edges lies transparency.
void boxBlur(QImage& image, int radius);

// The box radius whose three passes spread as far as a normal blur of `sigma`.
[[nodiscard]] int boxRadiusForSigma(double sigma);

// Fills `path` with `color` under a normal blur of `sigma`, as far as it reaches into `clip`
// (in the painter's coordinates). Only the part of the shape near `clip` is drawn and blurred,
// so a very tall shape costs no more than the strip being painted.
void fillBlurredPath(QPainter& painter, const QPainterPath& path, const QColor& color, double sigma,
                     const QRectF& clip);

}  // namespace tambrel::widgets
