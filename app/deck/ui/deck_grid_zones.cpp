/*
 * Overlays one deck card with its grab zones, using the card's own pointer events to decide when
 * they show. The event filter turns presses, moves and releases into pointer steps for m_reveal;
 * when a step reports a change, follow() compares areActive() with the opacity being shown or
 * approached and starts a fade if they differ. Highlighting runs beside this on its own two
 * emphasis values. The animations only write these doubles and request a repaint, and paintEvent
 * derives the whole look from them.
 */
#include "deck/ui/deck_grid_zones.h"

#include <QtCore/QVariantAnimation>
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
    // As a child the overlay shares the card's lifetime, and since it takes no mouse events
    // itself, this filter is its source of pointer steps.
    card->installEventFilter(this);
    // Zones that always show are there from the start.
    m_opacity = areActive() ? 1 : 0;
}

// Moves `value` to `to`, replacing whatever animation `running` holds. `value` must be a member of
// this object, because the callback keeps a reference to it after this call returns.
void DeckCardGrabZones::animate(QVariantAnimation*& running, double& value, double to, int ms) {
    if (running != nullptr) {
        running->stop();
        running->deleteLater();
        running = nullptr;
    }
    // With no duration, or while hidden, the value jumps and `running` stays null, so follow()
    // then judges by the value itself.
    if (ms <= 0 || !isVisible()) {
        value = to;
        update();
        return;
    }
    auto* animation = new QVariantAnimation(this);
    // Starting from the current value avoids a jump on reversal: a fade-in stopped at 0.6 fades
    // out from 0.6, still over the full duration.
    animation->setStartValue(value);
    animation->setEndValue(to);
    animation->setDuration(ms);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, &value](const QVariant& v) {
        value = v.toDouble();
        update();
    });
    running = animation;
    animation->start();
}

void DeckCardGrabZones::follow() {
    const double target = areActive() ? 1 : 0;
    // A finished fade stays in m_fade, so its end value still tells the target. Exact comparison
    // works because targets are only 0 or 1. Without this check, a repeated call would restart a
    // fade already heading there.
    if (m_fade != nullptr ? m_fade->endValue().toDouble() == target : m_opacity == target) {
        update();
        return;
    }
    // The fade keeps its time even with reduced motion.
    animate(m_fade, m_opacity, target, kFadeMs);
}

void DeckCardGrabZones::setHighlighted(bool handle, bool center) {
    const int ms = widgets::lookNotifier().reducedMotion() ? 0 : kChangeMs;
    // Only a changed flag starts an animation, so repeating a call leaves a running change
    // undisturbed.
    if (handle != m_handleHighlighted) {
        m_handleHighlighted = handle;
        animate(m_handleChange, m_handleEmphasis, handle ? 1 : 0, ms);
    }
    if (center != m_centerHighlighted) {
        m_centerHighlighted = center;
        animate(m_centerChange, m_centerEmphasis, center ? 1 : 0, ms);
    }
}

bool DeckCardGrabZones::areActive() const {
    return m_draggingEnabled && m_zones.any() && (m_reveal.revealed() || m_alwaysShown);
}

// Tests position only: a zone can be hit while it is not drawn.
bool DeckCardGrabZones::hits(QPointF global) const {
    return widgets::cardZoneHit(m_card->mapFromGlobal(global), QSizeF(m_card->size()), m_zones);
}

void DeckCardGrabZones::pointerDown(widgets::PointerKind kind, QPointF local) {
    // Sets the base for the first move's distance, so it must precede any move.
    m_last = local;
    const bool inside = widgets::cardZoneHit(local, QSizeF(m_card->size()), m_zones);
    if (m_reveal.pointerDown(kind, m_zones, inside)) follow();
}

void DeckCardGrabZones::pointerMoved(double distance) {
    if (m_reveal.pointerMove(distance)) follow();
}

void DeckCardGrabZones::pointerUp() {
    if (m_reveal.pointerUp()) follow();
}

bool DeckCardGrabZones::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_card) return false;
    switch (event->type()) {
        case QEvent::Resize:
            setGeometry(m_card->rect());
            // Keeps the zones above siblings added to the card later.
            raise();
            break;
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            pointerDown(widgets::pointerKindOf(mouse->pointingDevice()), mouse->position());
            break;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // Measured from the previous event, not from the press: (10, 10) to (13, 14) reports
            // 5.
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
    // Never consumes the event, so the card still handles its own clicks and drags.
    return false;
}

namespace {

// Blends linearly, alpha included: t = 0 gives `a`, t = 1 gives `b`, and alphas 0.12 and 0.22 at t
// = 0.5 give 0.17.
QColor mixed(const QColor& a, const QColor& b, double t) {
    const auto mix = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    QColor out;
    out.setRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                mix(a.alphaF(), b.alphaF()));
    return out;
}

QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

}  // namespace

void DeckCardGrabZones::paintEvent(QPaintEvent*) {
    // Checks the opacity rather than areActive(), so zones that have just become inactive are
    // still drawn while they fade out.
    if (m_opacity <= 0 || !m_draggingEnabled) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QSizeF card(size());
    const QColor accent = widgets::toQColor(widgets::currentThemeLook().accent);
    const QColor soft = withAlpha(m_color, 0.6);
    if (m_zones.handle) {
        const double t = m_handleEmphasis;
        // Grows evenly about the card's middle: at t = 0.5 the width is 39, which starts at x =
        // 30.5 on a card 100 wide.
        const double width = kHandleWidth + (kHighlightedHandleWidth - kHandleWidth) * t;
        const QRectF pill((card.width() - width) / 2, kHandleTop, width, kHandleHeight);
        const QColor fill = mixed(soft, accent, t);
        if (t > 0) {
            // The glow of a highlighted handle.
            painter.setPen(QPen(withAlpha(accent, 0.35 * t), 4));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(pill, 4, 4);
        }
        painter.setPen(
            QPen(withAlpha(widgets::toQColor(widgets::currentThemeLook().surface), 0.5), 0.5));
        painter.setBrush(fill);
        painter.drawRoundedRect(pill, 4, 4);
    }
    if (m_zones.center) {
        const double t = m_centerEmphasis;
        const QRectF zone = widgets::centerGrabZone(card);
        // The glow goes first so that the zone's outline and fill lie over it.
        if (t > 0) {
            painter.setPen(QPen(withAlpha(accent, 0.35 * t), 5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(zone, kCenterRadius, kCenterRadius);
        }
        painter.setPen(QPen(mixed(soft, accent, t), 1.5 + 0.5 * t));
        painter.setBrush(mixed(withAlpha(m_color, 0.12), withAlpha(accent, 0.22), t));
        painter.drawRoundedRect(zone, kCenterRadius, kCenterRadius);
    }
}

}  // namespace tambrel::deck::ui
