#include "deck/ui/deck_grid_zones.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <cmath>

#include "widgets/look.h"

namespace tambrel::deck::ui {

DeckCardGrabZones::DeckCardGrabZones(QWidget* card, widgets::GrabZones zones, QColor memberColor,
                                     bool draggingEnabled, bool alwaysShown)
    : QWidget(card),
      m_card(card),
      m_zones(zones),
      m_color(std::move(memberColor)),
      m_draggingEnabled(draggingEnabled),
      m_alwaysShown(alwaysShown) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(card->rect());
    card->installEventFilter(this);
}

bool DeckCardGrabZones::areActive() const {
    return m_draggingEnabled && m_zones.any() && (m_reveal.revealed() || m_alwaysShown);
}

bool DeckCardGrabZones::hits(QPointF global) const {
    return widgets::cardZoneHit(m_card->mapFromGlobal(global), QSizeF(m_card->size()), m_zones);
}

void DeckCardGrabZones::pointerDown(widgets::PointerKind kind, QPointF local) {
    m_last = local;
    const bool inside = widgets::cardZoneHit(local, QSizeF(m_card->size()), m_zones);
    if (m_reveal.pointerDown(kind, m_zones, inside)) update();
}

void DeckCardGrabZones::pointerMoved(double distance) {
    if (m_reveal.pointerMove(distance)) update();
}

void DeckCardGrabZones::pointerUp() {
    if (m_reveal.pointerUp()) update();
}

bool DeckCardGrabZones::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_card) return false;
    switch (event->type()) {
        case QEvent::Resize:
            setGeometry(m_card->rect());
            raise();
            break;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            pointerDown(widgets::pointerKindOf(mouse->pointingDevice()), mouse->position());
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPointF d = mouse->position() - m_last;
            m_last = mouse->position();
            pointerMoved(std::hypot(d.x(), d.y()));
            break;
        }
        case QEvent::MouseButtonRelease:
            pointerUp();
            break;
        default:
            break;
    }
    return false;
}

void DeckCardGrabZones::paintEvent(QPaintEvent*) {
    if (!areActive()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF card(size());
    QColor soft = m_color;
    soft.setAlphaF(0.6F);
    if (m_zones.handle) {
        const QRectF pill((card.width() - kHandleWidth) / 2, kHandleTop, kHandleWidth,
                          kHandleHeight);
        QColor hairline = widgets::toQColor(widgets::currentThemeLook().surface);
        hairline.setAlphaF(0.5F);
        painter.setPen(QPen(hairline, 0.5));
        painter.setBrush(soft);
        painter.drawRoundedRect(pill, 4, 4);
    }
    if (m_zones.center) {
        QColor fill = m_color;
        fill.setAlphaF(0.12F);
        painter.setPen(QPen(soft, 1.5));
        painter.setBrush(fill);
        painter.drawRoundedRect(widgets::centerGrabZone(card), kCenterRadius, kCenterRadius);
    }
}

}  // namespace tambrel::deck::ui
