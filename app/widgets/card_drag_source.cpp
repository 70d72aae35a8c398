/*
 * Turns mouse events on a child widget into a tap, a menu or a drag. Events arrive through the
 * event filter or the source's own handlers and meet in handleMouse. A left press can arm the menu
 * timer and the pick-up recognizer side by side, and whichever acts first stops the other. Once a
 * drag runs, moves go to the drop-zone layer and the picture instead of the recognizer, and
 * finishDrag closes it for a drop and a cancel alike. m_pressed and m_dragging decide which of
 * these paths an event takes.
 */
#include "widgets/card_drag_source.h"

#include <QtGui/QMouseEvent>
#include <algorithm>
#include <cmath>
#include <utility>

#include "widgets/drag_feedback.h"
#include "widgets/drop_zone_layer.h"

namespace tambrel::widgets {

CardDragSource::CardDragSource(QWidget* child, Options options, DragSettings settings, Clock& clock,
                               QWidget* parent)
    : QWidget(parent),
      m_child(child),
      m_options(std::move(options)),
      m_settings(settings),
      m_clock(clock),
      m_recognizer(
          clock, [this](bool haptic) { startDrag(haptic); }, [this] { stopMenuTimer(); }) {
    if (m_child != nullptr) {
        m_child->setParent(this);
        m_child->installEventFilter(this);
        m_child->show();
    }
    m_ghost = new DragSourceGhost(this);
    m_ghost->hide();
}

// finishDrag is not run here, so neither the menu nor dragEnded is called; the layer is only told
// that the drag is over.
CardDragSource::~CardDragSource() {
    stopMenuTimer();
    if (m_dragging && m_layer) m_layer->dragCancelled();
    delete m_feedback.data();
}

void CardDragSource::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_child != nullptr) m_child->setGeometry(rect());
    m_ghost->setGeometry(rect());
}

DragFeedback* CardDragSource::feedback() const { return m_feedback.data(); }

// A container ignores its instant test, which also keeps it draggable while dragging is switched
// off.
bool CardDragSource::instantGrabApplies() const {
    return static_cast<bool>(m_options.instantTest) && !m_options.container;
}

bool CardDragSource::isDraggable() const {
    return !(instantGrabApplies() && !m_settings.draggingEnabled);
}

bool CardDragSource::eventFilter(QObject* watched, QEvent* event) {
    // Watch without taking: the child still gets its own events.
    if (watched == m_child) handleMouse(event);
    return QWidget::eventFilter(watched, event);
}

// Events the child ignores reach the source as well (and, once the source took a press, the
// moves and the release come straight to it): each event is handled once, wherever it is seen.
void CardDragSource::mousePressEvent(QMouseEvent* event) {
    handleMouse(event);
    event->accept();
}

void CardDragSource::mouseMoveEvent(QMouseEvent* event) {
    handleMouse(event);
    event->accept();
}

void CardDragSource::mouseReleaseEvent(QMouseEvent* event) {
    handleMouse(event);
    event->accept();
}

void CardDragSource::handleMouse(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
        type != QEvent::MouseButtonRelease) {
        return;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const SeenEvent seen{type, mouse->timestamp(), mouse->globalPosition(), mouse->buttons()};
    // An event the child ignores passes the filter and then reaches the source's own handler.
    // Without this check one right click would open two menus.
    if (m_lastSeen && *m_lastSeen == seen) return;
    m_lastSeen = seen;
    if (type == QEvent::MouseButtonPress) {
        onPress(mouse);
    } else if (type == QEvent::MouseMove) {
        onMove(mouse);
    } else {
        onRelease(mouse);
    }
}

bool CardDragSource::onPress(QMouseEvent* event) {
    const QPointF global = event->globalPosition();
    // A forced kind counts for one press and is used up even if that press is a right click.
    m_kind = m_forcedKind.value_or(pointerKindOf(event->pointingDevice()));
    m_forcedKind.reset();
    ++m_generation;
    stopMenuTimer();
    if (event->button() == Qt::RightButton) {
        openMenu(global.toPoint());
        return true;
    }
    if (event->button() != Qt::LeftButton) return false;
    m_pressed = true;
    m_pressGlobal = global;
    m_lastGlobal = global;
    m_largestDistance = 0;
    m_pressSize = QSizeF(size());
    const QPointF local = mapFromGlobal(global);
    if (auto grab = grabPointOf(local, m_pressSize)) m_grabPoint = grab;
    m_layer = DropZoneLayer::of(this);

    const int64_t delay = m_options.delayMs.value_or(m_settings.pickupDelayMs);
    const bool draggable = isDraggable();
    // A finger's long press starts the drag; only a mouse's opens the menu, unless the source
    // cannot be dragged at all, when every kind of pointer's does.
    if (m_options.menu && m_options.longPressMenu && (!draggable || isMouseLike(m_kind))) {
        const uint64_t generation = m_generation;
        QPointer<CardDragSource> self(this);
        // The wait is the pick-up delay but at least kMinMenuPressMs, so a short delay does not
        // open the menu early. Once the timer has fired, clearing m_pressed makes onMove and
        // onRelease ignore the rest of the gesture: no drag and no tap follow the menu.
        m_menuTimer = m_clock.startTimer(std::max(delay, kMinMenuPressMs), [self, generation] {
            if (!self || self->m_generation != generation) return;
            self->m_menuTimer.reset();
            if (!self->m_pressed || self->m_dragging) return;
            self->m_recognizer.reset();
            self->m_pressed = false;
            self->openMenu(self->m_pressGlobal.toPoint());
        });
    }
    // The recognizer is not given this press, so it can end only in the menu or a tap.
    if (!draggable) return true;
    const bool instant = instantGrabApplies();
    PickUpInputs inputs{
        .kind = m_kind,
        .delayMs = delay,
        .hasInstantTest = instant,
        .pressInInstantZone = instant && m_options.instantTest(global),
        .carriesContainer = m_options.container,
        .sidewaysSetting =
            instant ? std::optional<bool>(m_settings.sidewaysInstantPickup) : std::nullopt,
        .touchSlop = std::nullopt};
    m_recognizer.press(planPickUp(inputs), global);
    return true;
}

bool CardDragSource::onMove(QMouseEvent* event) {
    if (!m_pressed) return false;
    const QPointF global = event->globalPosition();
    m_lastGlobal = global;
    const QPointF d = global - m_pressGlobal;
    // Keeps the farthest travel, not the current one: 9 pixels out and back to the start still
    // count as 9 when finishDrag decides on the menu.
    m_largestDistance = std::max(m_largestDistance, std::hypot(d.x(), d.y()));
    if (m_dragging) {
        if (m_layer) {
            m_layer->updatePointer(global);
            m_layer->dragMoved(global);
        }
        if (m_feedback) m_feedback->followPointer(global);
        return true;
    }
    if (m_largestDistance > pickUpSlop(m_kind)) stopMenuTimer();
    m_recognizer.move(global);
    return true;
}

bool CardDragSource::onRelease(QMouseEvent* event) {
    if (!m_pressed) return false;
    m_pressed = false;
    stopMenuTimer();
    if (m_dragging) {
        finishDrag(event->globalPosition());
        return true;
    }
    m_recognizer.release();
    m_recognizer.reset();
    // A press whose long-press menu has opened does not get here, as its m_pressed is already
    // false.
    if (m_options.tap && event->button() == Qt::LeftButton &&
        rect().contains(mapFromGlobal(event->globalPosition()).toPoint())) {
        m_options.tap();
    }
    return true;
}

// Called by the recognizer. The layer opens the drag at the press point and then gets the latest
// pointer position, so it need not wait for the next move to learn where the pointer is. Without a
// payload nothing starts and m_dragging stays false.
void CardDragSource::startDrag(bool haptic) {
    stopMenuTimer();
    if (!m_options.payload) return;
    m_dragging = true;
    Carried carried = m_options.payload();
    if (m_layer) {
        m_layer->startDrag(carried, m_pressGlobal);
        if (haptic) m_layer->pulse(HapticKind::ZoneChange);
    }
    QWidget* host = m_layer ? qobject_cast<QWidget*>(m_layer->parent()) : nullptr;
    if (host == nullptr) host = window();
    const std::optional<QSizeF> cardSize = (m_pressSize.width() > 0 && m_pressSize.height() > 0)
                                               ? std::optional(m_pressSize)
                                               : std::nullopt;
    QPixmap picture;
    if (m_options.feedbackPicture) {
        picture = m_options.feedbackPicture();
    } else if (m_child != nullptr) {
        picture = m_child->grab();
    }
    m_feedback = new DragFeedback(host, m_layer, carried.kind, std::move(picture), cardSize,
                                  m_grabPoint.value_or(QPointF(0, 0)), carried.action);
    m_feedback->followPointer(m_lastGlobal);
    m_ghost->setGeometry(rect());
    m_ghost->raise();
    m_ghost->show();
    emit dragStarted();
    if (m_layer) {
        m_layer->updatePointer(m_lastGlobal);
        m_layer->dragMoved(m_lastGlobal);
    }
}

// Takes the release point for a drop and nothing for a cancel. The state is cleared and the
// picture removed before the layer acts, because members may be touched after the drop only if
// `self` still stands.
void CardDragSource::finishDrag(std::optional<QPointF> releasedAt) {
    QPointer<CardDragSource> self(this);
    m_dragging = false;
    m_recognizer.reset();
    m_ghost->hide();
    delete m_feedback.data();
    bool completed = false;
    if (m_layer) {
        if (releasedAt) {
            m_layer->updatePointer(*releasedAt);
            completed = m_layer->dragReleased(*releasedAt);
        } else {
            m_layer->dragCancelled();
        }
    }
    // The drop may have rebuilt the view that held this source.
    if (!self) return;
    // A travel equal to the limit still counts as not moved. The menu opens before dragEnded is
    // called.
    if (m_largestDistance <= kMenuAfterDragMaxTravel && m_options.menu && m_options.longPressMenu) {
        openMenu(m_pressGlobal.toPoint());
    }
    if (m_options.dragEnded) m_options.dragEnded(completed);
}

// m_pressed is cleared too, so the button's later release is ignored and not taken for a tap.
void CardDragSource::cancelDrag() {
    if (!m_dragging) return;
    m_pressed = false;
    finishDrag(std::nullopt);
}

void CardDragSource::openMenu(QPoint global) {
    if (m_options.menu) m_options.menu(global);
}

void CardDragSource::stopMenuTimer() {
    if (m_menuTimer) m_clock.cancelTimer(*m_menuTimer);
    m_menuTimer.reset();
}

}  // namespace tambrel::widgets
