/*
 * Turns an arc by a timer that runs only while the widget is shown: each tick moves the angle on
 * and asks for a repaint.
 */
#include "widgets/small_spinner.h"

#include <QtGui/QPainter>

#include "widgets/look.h"
#include "widgets/tool_painters.h"

namespace tambrel::widgets {

SmallSpinner::SmallSpinner(int side, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("smallSpinner"));
    setFixedSize(side, side);
    setAccessibleName(tr("Working"));
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 30 steps of 12 degrees make a full turn, about one second at 33 ms a tick.
        m_degrees = (m_degrees + 12) % 360;
        update();
    });
}

void SmallSpinner::setColor(std::optional<QColor> color) {
    m_color = std::move(color);
    update();
}

void SmallSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Read at each show, so a changed setting takes effect the next time the spinner appears.
    if (!lookNotifier().reducedMotion()) m_timer.start();
}

void SmallSpinner::hideEvent(QHideEvent* event) {
    m_timer.stop();
    QWidget::hideEvent(event);
}

void SmallSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(m_degrees);
    p.translate(-width() / 2.0, -height() / 2.0);
    LoadingArcPainter(m_color.value_or(toQColor(currentThemeLook().accent)))
        .paint(p, QSizeF(size()));
}

}  // namespace tambrel::widgets
