#pragma once

#include <QtCore/QEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "widgets/carried_card.h"
#include "widgets/pick_up.h"

class QMouseEvent;

namespace tambrel::widgets {

class DragFeedback;
class DragSourceGhost;
class DropZoneLayer;

// The settings a drag source follows (stored preferences; the owner reads them).
struct DragSettings {
    int64_t pickupDelayMs = 500;
    bool draggingEnabled = true;
    bool sidewaysInstantPickup = false;
};

// Wraps anything the user can pick up and carry: deck cards, front cards, side deck items and
// table containers. A press becomes a drag by the pick-up rules of its pointer kind; while the
// drag runs the nearest drop-zone layer knows what is carried and where the pointer is, a
// picture of the child follows the pointer with the grab point under it, and the child's own
// place is faded. A right click, a mouse long press, or a long press that ends without moving
// opens the item's menu.
//
// The child is laid over the whole source; the source watches the child's pointer events
// without taking them, so the child's own taps still work. Timers run on the given clock and
// are dropped when the press they belong to is over or the source is gone.
//
// Requires: `clock` outlives the source. UI thread only.
class CardDragSource : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // What the drag carries; read when the drag starts. Required.
        std::function<Carried()> payload;
        // A table container: no instant grab, feedback is the container tile.
        bool container = false;
        // Overrides the stored pick-up delay.
        std::optional<int64_t> delayMs;
        // The instant-grab test (a press in a grab area starts a drag at once), in global
        // coordinates.
        std::function<bool(QPointF global)> instantTest;
        // Opens the item's menu at a global point.
        std::function<void(QPoint global)> menu;
        // Whether a long press opens that menu too (a right click always does). Off for an
        // item whose own long press opens a menu of its own, so one gesture opens one menu.
        bool longPressMenu = true;
        // Called when a drag ends: true when a target took the drop.
        std::function<void(bool completed)> dragEnded;
        // Called when a left press is let go over the source without becoming a drag or opening
        // the menu. For a child that takes no taps of its own (a picture), whose release the
        // source would otherwise take from the source's parent.
        std::function<void()> tap;
        // The picture that follows the pointer; the child's picture when none.
        std::function<QPixmap()> feedbackPicture;
    };

    CardDragSource(QWidget* child, Options options, DragSettings settings,
                   Clock& clock = systemClock(), QWidget* parent = nullptr);
    ~CardDragSource() override;

    void setSettings(DragSettings settings) { m_settings = settings; }
    [[nodiscard]] const DragSettings& settings() const { return m_settings; }
    [[nodiscard]] QWidget* child() const { return m_child; }

    // The source can be carried at all (a source with an instant-grab test is not while dragging
    // is switched off).
    [[nodiscard]] bool isDraggable() const;
    [[nodiscard]] bool isDragging() const { return m_dragging; }
    // A press is down on the source (it may still become a drag or open the menu).
    [[nodiscard]] bool isPressed() const { return m_pressed; }
    [[nodiscard]] std::optional<QPointF> grabPoint() const { return m_grabPoint; }
    [[nodiscard]] double largestDistance() const { return m_largestDistance; }
    [[nodiscard]] DragFeedback* feedback() const;

    // The kinds of pointer whose press events the platform delivers as mouse events are told
    // apart by their device; tests and touch hosts may name the kind of the next press.
    void setNextPointerKind(PointerKind kind) { m_forcedKind = kind; }

    // Cancels a running drag (as a drop where nothing accepts it).
    void cancelDrag();

signals:
    void dragStarted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct SeenEvent {
        QEvent::Type type;
        quint64 timestamp;
        QPointF global;
        Qt::MouseButtons buttons;
        bool operator==(const SeenEvent&) const = default;
    };
    void handleMouse(QEvent* event);
    bool onPress(QMouseEvent* event);
    bool onMove(QMouseEvent* event);
    bool onRelease(QMouseEvent* event);
    void startDrag(bool haptic);
    void finishDrag(std::optional<QPointF> releasedAt);
    void openMenu(QPoint global);
    void stopMenuTimer();
    [[nodiscard]] bool instantGrabApplies() const;

    QWidget* m_child;
    Options m_options;
    DragSettings m_settings;
    Clock& m_clock;
    PickUpRecognizer m_recognizer;
    std::optional<PointerKind> m_forcedKind;
    std::optional<SeenEvent> m_lastSeen;
    PointerKind m_kind = PointerKind::Mouse;
    bool m_pressed = false;
    bool m_dragging = false;
    // Bumped on every press: a timer of an older press finds itself stale.
    uint64_t m_generation = 0;
    QPointF m_pressGlobal;
    QPointF m_lastGlobal;
    std::optional<QPointF> m_grabPoint;
    QSizeF m_pressSize;
    double m_largestDistance = 0;
    std::optional<Clock::TimerId> m_menuTimer;
    QPointer<DropZoneLayer> m_layer;
    QPointer<DragFeedback> m_feedback;
    DragSourceGhost* m_ghost = nullptr;
};

}  // namespace tambrel::widgets
