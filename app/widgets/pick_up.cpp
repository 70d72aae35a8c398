/*
 * Decides when a press on a card turns into a drag, and computes the touch grab zones.
 * planPickUp() condenses pointer kind, delay and settings into a plan; PickUpRecognizer::press()
 * arms that plan, and a move past the slop, the timer or a release then settles it, whichever
 * comes first. Once settled, further moves and releases do nothing until the next press(). The
 * zone functions work in card coordinates, and GrabZoneReveal separately tracks whether the zones
 * show.
 */
#include "widgets/pick_up.h"

#include <QtGui/QPointingDevice>
#include <algorithm>
#include <cmath>
#include <utility>

namespace tambrel::widgets {

PointerKind pointerKindOf(const QPointingDevice* device) {
    if (device == nullptr) return PointerKind::Mouse;
    switch (device->type()) {
        case QInputDevice::DeviceType::Mouse:
            return PointerKind::Mouse;
        case QInputDevice::DeviceType::TouchPad:
            return PointerKind::Trackpad;
        case QInputDevice::DeviceType::TouchScreen:
            return PointerKind::Touch;
        case QInputDevice::DeviceType::Stylus:
        case QInputDevice::DeviceType::Airbrush:
        case QInputDevice::DeviceType::Puck:
            return device->pointerType() == QPointingDevice::PointerType::Eraser
                       ? PointerKind::InvertedStylus
                       : PointerKind::Stylus;
        // Unknown is not mouse-like, so such a device gets the touch slop and the zone or delay
        // rules.
        default:
            return PointerKind::Unknown;
    }
}

double pickUpSlop(PointerKind kind, std::optional<double> touchSlop) {
    if (kind == PointerKind::Mouse) return kMouseSlop;
    return touchSlop.value_or(kDefaultTouchSlop);
}

PickUpPlan planPickUp(const PickUpInputs& in) {
    PickUpPlan plan;
    plan.delayMs = std::max<int64_t>(0, in.delayMs);
    plan.slop = pickUpSlop(in.kind, in.touchSlop);
    if (isMouseLike(in.kind)) {
        // The plan keeps its delay, but press() starts no timer in this mode, and sideways stays
        // false whatever the setting.
        plan.mode = PickUpMode::Immediate;
        return plan;
    }
    const bool instant = in.hasInstantTest && in.pressInInstantZone;
    const bool zeroDelay = plan.delayMs == 0;
    // Without a delay there is nothing to tell a sideways swipe from: the zone picks up at once.
    const bool sideways = !zeroDelay && in.sidewaysSetting.has_value() && in.hasInstantTest &&
                          !in.carriesContainer && *in.sidewaysSetting;
    // A touch in the zone with a 500 ms delay gets InstantZone if sideways is set and Delayed if
    // not; with a delay of 0 it gets InstantZone with sideways false.
    if (instant && (zeroDelay || sideways)) {
        plan.mode = PickUpMode::InstantZone;
        plan.sideways = sideways;
    } else {
        plan.mode = PickUpMode::Delayed;
    }
    return plan;
}

PickUpRecognizer::PickUpRecognizer(Clock& clock, std::function<void(bool)> onPickUp,
                                   std::function<void()> onGiveUp)
    : m_clock(clock), m_onPickUp(std::move(onPickUp)), m_onGiveUp(std::move(onGiveUp)) {}

PickUpRecognizer::~PickUpRecognizer() { stopTimer(); }

void PickUpRecognizer::press(const PickUpPlan& plan, QPointF position) {
    // A timer left from an earlier press would otherwise fire into this one.
    stopTimer();
    m_plan = plan;
    m_pressPos = position;
    m_state = State::Waiting;
    if (plan.mode == PickUpMode::Immediate) return;
    m_timer = m_clock.startTimer(plan.delayMs, [this] {
        // The timer is spent once it fires; forgetting its id first keeps pickUp() from cancelling
        // it.
        m_timer.reset();
        if (m_state == State::Waiting) pickUp(true);
    });
}

void PickUpRecognizer::move(QPointF position) {
    if (m_state != State::Waiting) return;
    const QPointF delta = position - m_pressPos;
    // Measured straight from the press point, not along the path; a distance equal to the slop is
    // still no move.
    if (std::hypot(delta.x(), delta.y()) <= m_plan.slop) return;
    switch (m_plan.mode) {
        case PickUpMode::Immediate:
            pickUp(false);
            return;
        case PickUpMode::InstantZone:
            stopTimer();
            // A tie counts as vertical: (20, 20) gives up, (40, 4) picks up.
            if (m_plan.sideways && std::abs(delta.x()) <= std::abs(delta.y())) {
                giveUp();
            } else {
                pickUp(false);
            }
            return;
        case PickUpMode::Delayed:
            giveUp();
            return;
    }
}

void PickUpRecognizer::release() {
    if (m_state == State::Waiting) giveUp();
}

void PickUpRecognizer::reset() {
    stopTimer();
    m_state = State::Idle;
}

// The timer and state are settled before the callback runs, so the callback sees PickedUp and may
// call reset().
void PickUpRecognizer::pickUp(bool haptic) {
    stopTimer();
    m_state = State::PickedUp;
    if (m_onPickUp) m_onPickUp(haptic);
}

void PickUpRecognizer::giveUp() {
    stopTimer();
    m_state = State::GaveUp;
    if (m_onGiveUp) m_onGiveUp();
}

void PickUpRecognizer::stopTimer() {
    if (m_timer) m_clock.cancelTimer(*m_timer);
    m_timer.reset();
}

std::optional<QPointF> grabPointOf(QPointF local, QSizeF size) {
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(size.width() > 0) || !(size.height() > 0)) return std::nullopt;
    return QPointF(local.x() / size.width() * 2 - 1, local.y() / size.height() * 2 - 1);
}

QRectF grabHandleZone(QSizeF card) {
    const double w = card.width();
    // The upper bound is held at kGrabZoneMin or more because std::clamp needs low <= high: a
    // width of 80 would otherwise give 32 against 44.
    const double d = std::clamp(kGrabHandleWidthShare * w, kGrabZoneMin,
                                std::max(w - kGrabHandleSideRoom, kGrabZoneMin));
    return QRectF((w - d) / 2, 0, d, kGrabHandleHeight);
}

QRectF centerGrabZone(QSizeF card) {
    const double w = card.width();
    const double h = card.height();
    // The minimum shrinks to the card's own width, so this zone never outgrows the card: 100 wide
    // gives 44, 30 wide gives 30.
    const double zw = std::clamp(kCenterZoneShare * w, std::min(kGrabZoneMin, w), w);
    const double zh = std::clamp(kCenterZoneShare * h, std::min(kGrabZoneMin, h), h);
    return QRectF((w - zw) / 2, (h - zh) / 2, zw, zh);
}

GrabZones grabZonesFor(bool handleSetting, bool centerSetting, bool smallestSize) {
    return GrabZones{.handle = handleSetting && !smallestSize,
                     .center = centerSetting && !smallestSize};
}

bool cardZoneHit(QPointF local, QSizeF card, GrabZones zones) {
    // Needed because the handle strip has a minimum width: for a card of width 0 it would still
    // span -22 to 22 and report hits.
    if (!(card.width() > 0) || !(card.height() > 0)) return false;
    return (zones.handle && grabHandleZone(card).contains(local)) ||
           (zones.center && centerGrabZone(card).contains(local));
}

bool GrabZoneReveal::pointerDown(PointerKind kind, GrabZones zones, bool hitsZone) {
    if (!zones.any() || isMouseLike(kind) || hitsZone) return false;
    // A new touch outside the zones restarts the count even if they already show; the answer is
    // then false.
    m_travelled = 0;
    const bool changed = !m_revealed;
    m_revealed = true;
    return changed;
}

bool GrabZoneReveal::pointerMove(double distance) {
    if (!m_revealed) return false;
    // Adds up path length, so wobbling back and forth counts as well: 10, 8 and 0.5 make 18.5 and
    // hide the zones.
    m_travelled += distance;
    if (m_travelled <= kGrabRevealTravel) return false;
    m_revealed = false;
    return true;
}

bool GrabZoneReveal::pointerUp() {
    if (!m_revealed) return false;
    m_revealed = false;
    return true;
}

}  // namespace tambrel::widgets
