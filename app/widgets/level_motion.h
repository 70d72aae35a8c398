#pragma once

#include <QtCore/QEasingCurve>
#include <QtCore/QString>
#include <functional>

class QWidget;

namespace tambrel::widgets {

// Moves a look `level` of `owner` (a chip's tint, say) from `from` to `to` over `ms` on `curve`,
// calling `apply` with each level on the way, through an animation named `name` that `owner`
// holds while it runs; at once when motion is reduced or there is nothing to move. A motion of
// the same name already on its way to `to` is left going; one going elsewhere is stopped first.
void moveLevel(QWidget* owner, const QString& name, double from, double to, int ms,
               const QEasingCurve& curve, const std::function<void(double)>& apply);

}  // namespace tambrel::widgets
