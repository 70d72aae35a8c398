/*
 * Paints the badge by hand and drives its glow through a drop shadow effect on the widget. The
 * animation feeds setPulse(), which stores the value in m_v; applyGlow() then turns m_v into
 * shadow colour and blur. paintEvent() reads only the badge colour, so the pulse never alters the
 * bead itself.
 */
#include "deck/ui/sparkle_badge.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QRadialGradient>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <algorithm>

#include "widgets/look.h"

namespace tambrel::deck::ui {

// Linear in v: 0 gives opacity 0.5 and blur 8, 1 gives 0.9 and 12. The spread stays at 0.5.
SparkleGlow sparkleBadgeGlow(double v) { return {0.4 * v + 0.5, 4 * v + 8, 0.5}; }

QPainterPath sparkleIconPath(QPointF c, double size) {
    // Four long points and four pinched waists: the usual sparkle glyph.
    const double r = size / 2;
    // Sets how far the waists stand off the centre: size 10 gives r 5, w 1.4 and control points
    // 0.56 out on each axis.
    const double w = r * 0.28;
    QPainterPath p;
    p.moveTo(c.x(), c.y() - r);
    p.quadTo(c.x() + w * 0.4, c.y() - w * 0.4, c.x() + r, c.y());
    p.quadTo(c.x() + w * 0.4, c.y() + w * 0.4, c.x(), c.y() + r);
    p.quadTo(c.x() - w * 0.4, c.y() + w * 0.4, c.x() - r, c.y());
    p.quadTo(c.x() - w * 0.4, c.y() - w * 0.4, c.x(), c.y() - r);
    p.closeSubpath();
    return p;
}

SparkleBadge::SparkleBadge(QColor color, QWidget* parent)
    : QWidget(parent),
      m_color(std::move(color)),
      m_shadow(new QGraphicsDropShadowEffect(this)),
      m_pulse(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(int(kSparkleBadgeSide), int(kSparkleBadgeSide));
    m_shadow->setOffset(0, 0);
    setGraphicsEffect(m_shadow);
    connect(m_pulse, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setPulse(v.toDouble()); });
    // The glow rises once as the badge appears and stays (at once when animations are off).
    m_pulse->setDuration(kSparkleRiseMs);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    if (widgets::lookNotifier().reducedMotion()) {
        m_v = 1.0;
        applyGlow();
    } else {
        // m_v defaults to 1, so it is lowered before the first frame; otherwise the glow would
        // start at full strength.
        m_v = 0.0;
        applyGlow();
        m_pulse->start();
    }
}

void SparkleBadge::setPulse(double v) {
    m_v = std::clamp(v, 0.0, 1.0);
    applyGlow();
    update();
}

void SparkleBadge::applyGlow() {
    const SparkleGlow g = glow();
    QColor c = m_color;
    c.setAlphaF(float(std::clamp(g.shadowOpacity, 0.0, 1.0)));
    m_shadow->setColor(c);
    // The effect has no spread setting, so the spread widens the blur on both sides: 9 at v = 0,
    // 13 at v = 1.
    m_shadow->setBlurRadius(g.blur + 2 * g.spread);
}

void SparkleBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, kSparkleBadgeSide, kSparkleBadgeSide);
    QRadialGradient g(r.center(), kSparkleBadgeSide / 2);
    QColor white(255, 255, 255);
    white.setAlphaF(0.95f);
    QColor mid = m_color;
    mid.setAlphaF(0.85f);
    QColor clear = m_color;
    clear.setAlphaF(0);
    g.setColorAt(0, white);
    g.setColorAt(0.4, mid);
    g.setColorAt(1.0, clear);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(r);
    p.setBrush(Qt::white);
    p.drawPath(sparkleIconPath(r.center(), kSparkleIconSize));
}

}  // namespace tambrel::deck::ui
