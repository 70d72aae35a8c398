#pragma once

// The rules by which a press on a card becomes a pick-up, per kind of pointer, and the touch
// grab zones of a deck card. Pure functions and one small state machine driven by a Clock, so
// the rules are tested without widgets.

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/clock.h"

class QPointingDevice;

namespace tambrel::widgets {

enum class PointerKind { Mouse, Trackpad, Touch, Stylus, InvertedStylus, Unknown };

// The pointer kind of an input device (none: a mouse).
[[nodiscard]] PointerKind pointerKindOf(const QPointingDevice* device);
[[nodiscard]] inline bool isMouseLike(PointerKind kind) {
    return kind == PointerKind::Mouse || kind == PointerKind::Trackpad;
}

inline constexpr double kMouseSlop = 1.0;
inline constexpr double kDefaultTouchSlop = 18.0;
// Mouse long presses that open the menu never take less than this, whatever the pick-up delay.
inline constexpr int64_t kMinMenuPressMs = 500;
// A drag that ends within this distance of its press counts as a long press without a move.
inline constexpr double kMenuAfterDragMaxTravel = 8.0;

// How far a pointer may move before it counts as moving: 1 for a mouse; the platform's touch
// slop (18 when it gives none) for every other kind, trackpads included.
[[nodiscard]] double pickUpSlop(PointerKind kind, std::optional<double> touchSlop = std::nullopt);

enum class PickUpMode {
    Immediate,    // mouse and trackpad: picked up as soon as the pointer moves past the slop
    InstantZone,  // a press in the instant zone: at once on a move, or when the timer fires
    Delayed,      // held still for the delay
};

struct PickUpInputs {
    PointerKind kind = PointerKind::Mouse;
    int64_t delayMs = 500;
    // The instant-zone test of the draggable (none: it has none) and its answer for the press.
    bool hasInstantTest = false;
    bool pressInInstantZone = false;
    bool carriesContainer = false;
    // The "sideways_instant_pickup" setting; none when the draggable has no source for it.
    std::optional<bool> sidewaysSetting = std::nullopt;
    std::optional<double> touchSlop = std::nullopt;
};

struct PickUpPlan {
    PickUpMode mode = PickUpMode::Immediate;
    // In the instant zone: only a move more sideways than vertical picks up; others give up.
    bool sideways = false;
    int64_t delayMs = 0;
    double slop = kMouseSlop;

    bool operator==(const PickUpPlan&) const = default;
};

[[nodiscard]] PickUpPlan planPickUp(const PickUpInputs& inputs);

// One press's way to a pick-up. press() arms it with a plan; move() and the plan's timer decide.
// onPickUp(haptic) runs once when the card is picked up (haptic is false only for an instant
// move pick-up); onGiveUp once when the press becomes something else (a scroll, a tap).
//
// Requires: `clock` outlives the recognizer. UI thread only.
class PickUpRecognizer {
public:
    enum class State { Idle, Waiting, PickedUp, GaveUp };

    PickUpRecognizer(Clock& clock, std::function<void(bool haptic)> onPickUp,
                     std::function<void()> onGiveUp);
    ~PickUpRecognizer();
    PickUpRecognizer(const PickUpRecognizer&) = delete;
    PickUpRecognizer& operator=(const PickUpRecognizer&) = delete;

    void press(const PickUpPlan& plan, QPointF position);
    void move(QPointF position);
    // The pointer went up or was cancelled: a press still waiting gives up.
    void release();
    // Back to idle without a word (the drag ended).
    void reset();

    [[nodiscard]] State state() const { return m_state; }

private:
    void pickUp(bool haptic);
    void giveUp();
    void stopTimer();

    Clock& m_clock;
    std::function<void(bool)> m_onPickUp;
    std::function<void()> m_onGiveUp;
    PickUpPlan m_plan;
    QPointF m_pressPos;
    State m_state = State::Idle;
    std::optional<Clock::TimerId> m_timer;
};

// Where a press lies in a card, from (−1, −1) at the top left to (1, 1) at the bottom right;
// none when the card has no size.
[[nodiscard]] std::optional<QPointF> grabPointOf(QPointF local, QSizeF size);

// ---- Touch grab zones of a deck card ----------------------------------------------------------

inline constexpr double kGrabHandleHeight = 26.0;
inline constexpr double kGrabZoneMin = 44.0;
inline constexpr double kGrabHandleWidthShare = 0.34;
inline constexpr double kGrabHandleSideRoom = 48.0;
inline constexpr double kCenterZoneShare = 0.2;
// Moving a revealed press this far in total makes it a scroll and hides the zones again.
inline constexpr double kGrabRevealTravel = 18.0;

// The strip along the top edge from which a touch may start a drag.
[[nodiscard]] QRectF grabHandleZone(QSizeF card);
// The zone around the card's centre.
[[nodiscard]] QRectF centerGrabZone(QSizeF card);

struct GrabZones {
    bool handle = false;
    bool center = false;
    [[nodiscard]] bool any() const { return handle || center; }
};
// The zones a card offers for the two settings; the smallest card size offers none.
[[nodiscard]] GrabZones grabZonesFor(bool handleSetting, bool centerSetting, bool smallestSize);

// Whether a point in card coordinates lies in one of the zones that are on; false for a card
// without size.
[[nodiscard]] bool cardZoneHit(QPointF local, QSizeF card, GrabZones zones);

// Whether the zones show: a touch that lands outside them reveals them while it stays down and
// nearly still. Mouse and trackpad never reveal them. Each call answers whether `revealed`
// changed.
class GrabZoneReveal {
public:
    bool pointerDown(PointerKind kind, GrabZones zones, bool hitsZone);
    bool pointerMove(double distance);
    bool pointerUp();

    [[nodiscard]] bool revealed() const { return m_revealed; }

private:
    bool m_revealed = false;
    double m_travelled = 0;
};

}  // namespace tambrel::widgets
