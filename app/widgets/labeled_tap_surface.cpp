/*
 * Wraps an optional child in an area that runs one callback on a left click, Return, Enter or
 * Space. Whether it reacts is decided by active(); refresh() carries that answer into the focus
 * policy and the cursor, and the input handlers ask it again before they call. The focus events
 * keep m_focused, from which alone paintEvent() decides whether to draw the ring.
 */
#include "widgets/labeled_tap_surface.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include "widgets/focus_ring.h"
#include "widgets/look.h"

namespace tambrel::widgets {

LabeledTapSurface::LabeledTapSurface(const QString& label, QWidget* child,
                                     std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    setAccessibleName(label);
    // A surface that paints itself (a bar of the timeline, made by the hundred) needs no layout.
    if (child) {
        auto* layout = new QVBoxLayout(this);
        // A child paints over its parent, so this margin keeps the ring's accent line, which
        // covers the outer 2.5 pixels, in view.
        layout->setContentsMargins(3, 3, 3, 3);
        child->setParent(this);
        // Hits go to the surface, not to the child.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(child);
    }
    refresh();
}

void LabeledTapSurface::setRadius(double radius) {
    m_radius = radius;
    update();
}

void LabeledTapSurface::setActive(bool enabled) {
    m_enabled = enabled;
    refresh();
}

void LabeledTapSurface::refresh() {
    setFocusPolicy(active() ? Qt::StrongFocus : Qt::NoFocus);
    drawsOwnFocusRing(this);
    setCursor(active() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // An inactive surface stays enabled as far as Qt is concerned; only its focus policy, cursor
    // and handlers change.
    setEnabled(true);
    // A new focus policy does not take focus away from a widget that has it, so the ring is
    // dropped by hand.
    if (!active() && m_focused) {
        m_focused = false;
        update();
    }
}

void LabeledTapSurface::paintEvent(QPaintEvent*) {
    if (!m_focused) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const shell::Argb accent = currentThemeLook().accent;
    p.setPen(QPen(toQColor(shell::withOpacity(accent, 0.55)), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), m_radius, m_radius);
    p.setPen(QPen(toQColor(accent), 2.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(1.25, 1.25, -1.25, -1.25), m_radius, m_radius);
}

void LabeledTapSurface::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the surface before the release is no tap.
    if (event->button() == Qt::LeftButton && active() &&
        rect().contains(event->position().toPoint())) {
        m_onTap();
    }
}

void LabeledTapSurface::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
         event->key() == Qt::Key_Space) &&
        active()) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LabeledTapSurface::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (active() && !m_focused) {
        m_focused = true;
        update();
    }
}

void LabeledTapSurface::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (m_focused) {
        m_focused = false;
        update();
    }
}

}  // namespace tambrel::widgets
