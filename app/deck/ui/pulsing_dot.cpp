/*
 * Paints a round dot with a soft glow that breathes. An endless animation runs plain progress up
 * and down; each step goes through markerPulseAt to setPulse, which stores m_v, retints the shadow
 * effect and repaints. The widget's size stays fixed, as only opacities depend on the pulse.
 */
#include "deck/ui/pulsing_dot.h"

#include <QtCore/QEasingCurve>
#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <algorithm>
#include <cmath>

#include "widgets/look.h"

namespace tambrel::deck::ui {

DotGlow pulsingDotGlow(PulsingDotSize size, double v) {
    if (size == PulsingDotSize::Large) return {10, 0.6 * v, 8, 2};
    return {9, 0.55 * v, 6, 1};
}

// Leg 0 gives 0.45, leg 0.5 gives 0.45 + 0.55 * 0.5 = 0.725 and leg 1 gives 1; progress outside
// that range is clamped. The curve is built once, on the first call.
double markerPulseAt(double leg) {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return kPulseLow + (1.0 - kPulseLow) * curve.valueForProgress(std::clamp(leg, 0.0, 1.0));
}

void startMarkerPulse(QVariantAnimation& animation) {
    // The animation only runs each leg's progress (0 .. 1 .. 0); markerPulseAt eases it.
    animation.setDuration(2 * kPulseLegMs);
    animation.setStartValue(0.0);
    // The turn comes at 1600 of 3200 ms. An easing curve set on the animation would bend the whole
    // round trip instead of each way.
    animation.setKeyValueAt(0.5, 1.0);
    animation.setEndValue(0.0);
    animation.setLoopCount(-1);
    if (!widgets::lookNotifier().reducedMotion()) animation.start();
}

PulsingDot::PulsingDot(PulsingDotSize size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent),
      m_size(size),
      m_color(std::move(color)),
      m_shadow(new QGraphicsDropShadowEffect(this)),
      m_pulse(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = int(std::ceil(pulsingDotGlow(size, 1).diameter));
    setFixedSize(side, side);
    m_shadow->setOffset(0, 0);
    setGraphicsEffect(m_shadow);
    connect(m_pulse, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setPulse(markerPulseAt(v.toDouble())); });
    connect(&widgets::lookNotifier(), &widgets::LookNotifier::lookChanged, this, [this] {
        applyGlow();
        update();
    });
    startMarkerPulse(*m_pulse);
    // Setting up the animation already gave its first value: without motion the dot rests lit.
    if (m_pulse->state() != QAbstractAnimation::Running) m_v = 1.0;
    applyGlow();
}

// The accent is looked up on each call, so a look change needs no stored colour updated, just a
// new glow and a repaint.
QColor PulsingDot::color() const {
    return m_color ? *m_color : widgets::toQColor(widgets::currentThemeLook().accent);
}

void PulsingDot::setPulse(double v) {
    m_v = std::clamp(v, 0.0, 1.0);
    applyGlow();
    update();
}

void PulsingDot::applyGlow() {
    const DotGlow g = glow();
    QColor c = color();
    // Replaces the colour's own alpha. At pulse 0.45 the large dot's shadow gets 0.6 * 0.45 =
    // 0.27, with a blur of 8 + 2 * 2 = 12.
    c.setAlphaF(float(g.shadowOpacity));
    m_shadow->setColor(c);
    // The shadow has no spread of its own: a wider blur stands in for it.
    m_shadow->setBlurRadius(g.blur + 2 * g.spread);
}

void PulsingDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = color();
    c.setAlphaF(float(m_v));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const double d = glow().diameter;
    p.drawEllipse(QRectF((width() - d) / 2, (height() - d) / 2, d, d));
}

}  // namespace tambrel::deck::ui
