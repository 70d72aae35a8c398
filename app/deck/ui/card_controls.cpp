/*
 * Paints a round three-dot button and turns its clicks into a callback carrying a global point.
 * Emphasis changes drive m_glow, either at once or through an animation, and each step schedules a
 * repaint. Painting reads m_glow for the halo but m_emphasized for the dots, so the dots change
 * colour without fading.
 */
#include "deck/ui/card_controls.h"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "widgets/look.h"

namespace tambrel::deck::ui {

CardMoreButton::CardMoreButton(std::function<void(QPoint)> onPressed, QWidget* parent)
    : QAbstractButton(parent), m_onPressed(std::move(onPressed)) {
    setFixedSize(kSize, kSize);
    setToolTip(tr("More actions"));
    setAccessibleName(tr("More actions"));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The anchor is worked out at click time, so it follows a button that has moved; an empty
        // callback is allowed.
        if (const auto anchor = menuAnchor(); anchor && m_onPressed) m_onPressed(*anchor);
    });
}

std::optional<QPoint> CardMoreButton::menuAnchor() const {
    if (!isVisible() || width() <= 0 || height() <= 0) return std::nullopt;
    return mapToGlobal(QPoint(0, height()));
}

void CardMoreButton::setEmphasized(bool emphasized) {
    if (emphasized == m_emphasized) return;
    m_emphasized = emphasized;
    const double to = emphasized ? 1.0 : 0.0;
    // Stopped before the reduced-motion branch, or a running fade would overwrite the value set
    // there.
    if (m_glowAnimation != nullptr) m_glowAnimation->stop();
    if (widgets::lookNotifier().reducedMotion()) {
        m_glow = to;
        update();
        return;
    }
    if (m_glowAnimation == nullptr) {
        m_glowAnimation = new QVariantAnimation(this);
        m_glowAnimation->setDuration(kGlowMs);
        connect(m_glowAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_glow = v.toDouble();
            update();
        });
    }
    // Starting from the current glow lets a reversal halfway, say at 0.4, continue without a jump.
    m_glowAnimation->setStartValue(m_glow);
    m_glowAnimation->setEndValue(to);
    m_glowAnimation->start();
}

void CardMoreButton::paintEvent(QPaintEvent*) {
    const shell::ThemeLook& look = widgets::currentThemeLook();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    if (m_glow > 0) {
        QColor glow = widgets::toQColor(look.accent);
        glow.setAlphaF(static_cast<float>(kGlowOpacity * m_glow / 3));
        // Pens 6, 4 and 2 wide overlap on one outline, so the translucent colour builds up towards
        // it.
        for (int i = 3; i >= 1; --i) {
            painter.setPen(QPen(glow, kGlowSpread * i));
            painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        }
    }
    QColor fill = widgets::toQColor(look.surfaceHigh);
    fill.setAlphaF(0.7F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(box);
    painter.setBrush(widgets::toQColor(m_emphasized ? look.accent : look.textSecondary));
    // With kIconSize 14 the radius is 2 and centres lie 5 apart, so the dots span exactly 14.
    const double dot = kIconSize / 7.0;
    const QPointF c = box.center();
    for (int i = -1; i <= 1; ++i)
        painter.drawEllipse(QPointF(c.x() + i * 2.5 * dot, c.y()), dot, dot);
}

}  // namespace tambrel::deck::ui
