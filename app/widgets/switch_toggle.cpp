#include "widgets/switch_toggle.h"

#include <QtGui/QPainter>

#include "widgets/look.h"

namespace tambrel::widgets {

SwitchToggle::SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("switchToggle"));
    setCheckable(true);
    // Its focus shows as the window's ring around it: an edge of its own in the accent did not
    // show with an accent close to the look's surfaces.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, [this] { update(); });
}

QSize SwitchToggle::sizeHint() const { return {44, 26}; }

void SwitchToggle::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = currentThemeLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(2, 3, -2, -3);
    const double radius = track.height() / 2;
    const bool on = isChecked();
    const double opacity = isEnabled() ? 1.0 : 0.4;
    p.setOpacity(opacity);
    p.setPen(on ? Qt::NoPen : QPen(toQColor(look.border), 1));
    p.setBrush(toQColor(on ? shell::withOpacity(look.accent, 0.5) : look.surfaceHigh));
    p.drawRoundedRect(track, radius, radius);
    const double thumb = track.height() - 4;
    const double x = on ? track.right() - 2 - thumb : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(toQColor(on ? look.accent : look.textTertiary));
    p.drawEllipse(QRectF(x, track.top() + 2, thumb, thumb));
}

}  // namespace tambrel::widgets
