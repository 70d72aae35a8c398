/*
 * A round button that paints itself and takes clicks inside its circle only. Colours are looked up
 * while painting, so a change of look needs just the update() connected in the constructor.
 */
#include "widgets/timeline_tool_button.h"

#include <QtGui/QPainter>

#include "widgets/look.h"

namespace tambrel::widgets {

TimelineToolButton::TimelineToolButton(IconKind icon, const QString& label,
                                       std::function<void()> action,
                                       std::optional<QColor> iconColor, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_iconColor(std::move(iconColor)) {
    setObjectName(QStringLiteral("timelineToolButton"));
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    // Its focus shows as the window's ring around it: an accent edge of its own stood out too
    // little from its resting one.
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(label);
    setAccessibleName(label);
    // An empty std::function throws when called, so without an action the click stays unconnected.
    if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
    connect(&lookNotifier(), &LookNotifier::lookChanged, this, [this] { update(); });
}

QColor TimelineToolButton::iconColor() const {
    return m_iconColor.value_or(toQColor(currentThemeLook().textPrimary));
}

// Compares squared distances from the centre. At size 34 the limit is 17 * 17 = 289; the corner
// (0, 0) gives 289 + 289 = 578 and misses.
bool TimelineToolButton::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= (kSize / 2.0) * (kSize / 2.0);
}

void TimelineToolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& look = currentThemeLook();
    QColor fill = toQColor(look.surface);
    fill.setAlphaF(0.85);
    if (isDown()) fill = fill.darker(115);
    p.setBrush(fill);
    p.setPen(QPen(toQColor(look.border), 1));
    // The half-pixel inset keeps the one-pixel outline, which is centred on the path, inside the
    // widget.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const qreal dpr = devicePixelRatioF();
    const QPixmap pm = iconPixmap(m_icon, iconColor(), kIconSize, dpr);
    // Centres the icon: (34 - 18) / 2 = 8 from the left and top.
    p.drawPixmap(QPointF((kSize - kIconSize) / 2.0, (kSize - kIconSize) / 2.0), pm);
}

}  // namespace tambrel::widgets
