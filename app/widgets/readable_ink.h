#pragma once

#include <QtGui/QColor>

namespace tambrel::widgets {

// The colour text or a mark is drawn in so that it stands out from `background` (opaque) by at
// least `needed` (a WCAG contrast ratio: 4.5 for body text, 3 for large text and marks): `ink`
// itself when it already does, else `ink` with its lightness moved away from the background
// (darker over light backgrounds, lighter over dark ones) by the least that reaches `needed`,
// at worst black or white. Hue, saturation and alpha are kept.
[[nodiscard]] QColor readableInk(const QColor& ink, const QColor& background, double needed);

}  // namespace tambrel::widgets
