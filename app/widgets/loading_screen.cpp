/*
 * Draws an open arc with a label under it; a timer advances m_angle and asks for a repaint.
 * Reduced motion is looked at once, in the constructor, and then the arc stands still.
 */
#include "widgets/loading_screen.h"

#include <QtGui/QPainter>

#include "widgets/look.h"
#include "widgets/shimmer_scope.h"

namespace tambrel::widgets {

LoadingScreen::LoadingScreen(const QString& label, QWidget* parent)
    : QWidget(parent), m_label(label) {
    setObjectName(QStringLiteral("loadingScreen"));
    setAccessibleName(label);
    setSurfaceRole(this, SurfaceRole::Background);
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 24 degrees every 50 ms makes a full turn in 15 ticks, or 750 ms.
        m_angle = (m_angle + 24) % 360;
        update();
    });
    if (!lookNotifier().reducedMotion()) m_timer.start();
}

void LoadingScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::ThemeLook& look = currentThemeLook();
    const QPointF c(width() / 2.0, height() / 2.0 - 16);
    p.setPen(QPen(toQColor(look.accent), 3, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and grow anticlockwise, so the minus sign turns the arc
    // clockwise.
    p.drawArc(QRectF(c.x() - 16, c.y() - 16, 32, 32), -m_angle * 16, 270 * 16);
    p.setPen(toQColor(look.textSecondary));
    p.setFont(fontFor(currentThemeData().text.style(shell::TextRole::BodyMedium)));
    p.drawText(QRectF(0, c.y() + 28, width(), 24), Qt::AlignHCenter | Qt::AlignTop, m_label);
}

}  // namespace tambrel::widgets
