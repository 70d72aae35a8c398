/*
 * Keeps one camera over a set of laid-out entries and moves it at once or by timers. A released
 * gesture enters at onGestureEnd(), which picks fling() or settle(); a fling that runs out also
 * settles, and settle() calls animateTo() when the view needs correcting. Moves and ticks pass
 * each new camera through setCamera(), which emits the signals. Clamping and fitting read the
 * viewport and the entry bounds, so both have to be set before a move is asked for. A non-zero
 * timer id means that a tick is pending.
 */
#include "table/table_camera_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "table/table_motion.h"

namespace tambrel::table {

namespace {

// At or above this scale a settle brings the container under the centre to fill the view.
constexpr double kSettleFullScale = kFullDetailScale;
// A settle leaves the view alone when it is this close to the fitted camera.
constexpr double kSettleOffsetPx = 24;
constexpr double kSettleScaleTolerance = 0.04;
// What the view may show beyond the outermost containers, as a share of half the viewport.
constexpr double kClampSlack = 0.35;

double length(QPointF p) { return std::hypot(p.x(), p.y()); }

}  // namespace

TableCameraController::TableCameraController(Clock& clock, SceneCamera initial, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_camera(initial),
      m_detail(surfaceLodForScale(initial.scale)) {}

TableCameraController::~TableCameraController() { dispose(); }

// Does its work once, whether the owner or the destructor calls it first. The timer callbacks
// capture this, so both have to be cancelled before the object goes.
void TableCameraController::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    cancelTimer(m_moveTimer);
    cancelTimer(m_flingTimer);
}

// Zeroes the caller's id as well, because isMoving() and isFlinging() read it as the motion state.
void TableCameraController::cancelTimer(Clock::TimerId& id) {
    if (id != 0) m_clock.cancelTimer(id);
    id = 0;
}

bool TableCameraController::hasEntry(const std::string& id) const {
    return entryById(id) != nullptr;
}

void TableCameraController::setEntries(std::vector<TableLayoutEntry> entries,
                                       std::optional<std::string> preferredFocus) {
    m_entries = std::move(entries);
    // Refreshed before the early return below, since clamping and the overview need the new bounds
    // even when the focus stays.
    m_bounds = entryBounds(m_entries);
    if (entryById(m_focusedId)) return;
    if (preferredFocus) {
        m_focusedId = std::move(preferredFocus);
    } else if (!m_entries.empty()) {
        m_focusedId = m_entries.front().id;
    } else {
        m_focusedId.reset();
    }
}

const TableLayoutEntry* TableCameraController::entryById(
    const std::optional<std::string>& id) const {
    if (!id) return nullptr;
    for (const auto& e : m_entries) {
        if (e.id == *id) return &e;
    }
    return nullptr;
}

const TableLayoutEntry* TableCameraController::entryAtCenter() const {
    const QPointF c = m_camera.focus;
    for (const auto& e : m_entries) {
        if (rectContains(e.rect, c)) return &e;
    }
    const TableLayoutEntry* nearest = nullptr;
    double best = 0;
    for (const auto& e : m_entries) {
        const QPointF d = e.rect.center() - c;
        const double dist = d.x() * d.x() + d.y() * d.y();
        // Squared distances order the same as real ones, and the strict comparison leaves the
        // earlier entry in place on a tie.
        if (!nearest || dist < best) {
            nearest = &e;
            best = dist;
        }
    }
    return nearest;
}

void TableCameraController::setCameraSilently(const SceneCamera& camera) {
    m_camera = camera;
    m_detail = surfaceLodForScale(camera.scale);
}

void TableCameraController::setCamera(const SceneCamera& camera) {
    if (m_disposed) return;
    m_camera = camera;
    // Listeners of this signal already read the new camera but still the old detail(), which
    // follows below if the level changed.
    emit cameraChanged();
    const SurfaceLod detail = surfaceLodForScale(camera.scale);
    if (detail != m_detail) {
        m_detail = detail;
        emit detailChanged(detail);
    }
}

SceneCamera TableCameraController::clampCamera(const SceneCamera& t) const {
    if (m_bounds.isEmpty() || hasNoArea(m_viewport)) return t;
    // The scale is limited first because the half extents, and so the allowed range of the focus,
    // depend on it.
    const double s = clampCameraScale(t.scale);
    const double hw = m_viewport.width() / (2 * s);
    const double hh = m_viewport.height() / (2 * s);
    const double sx = std::max(hw * kClampSlack, 0.0);
    const double sy = std::max(hh * kClampSlack, 0.0);
    auto axis = [](double value, double lo, double hi, double centre) {
        // std::clamp needs lo <= hi. With content 700 high in a viewport 700 high at scale 0.5, hh
        // is 700 and the slack 245, giving lo 455 and hi 245, so the content's centre 350 is
        // taken.
        return lo > hi ? centre : std::clamp(value, lo, hi);
    };
    const double x = axis(t.focus.x(), m_bounds.left() - sx + hw, m_bounds.right() + sx - hw,
                          m_bounds.center().x());
    const double y = axis(t.focus.y(), m_bounds.top() - sy + hh, m_bounds.bottom() + sy - hh,
                          m_bounds.center().y());
    return {{x, y}, s};
}

std::optional<SceneCamera> TableCameraController::overviewCamera() const {
    if (m_bounds.isEmpty() || hasNoArea(m_viewport)) return std::nullopt;
    QRectF shown = m_bounds;
    if (m_viewport.width() < kNarrowOverviewWidth) {
        const TableLayoutEntry* e = entryById(m_focusedId);
        if (!e) e = entryAtCenter();
        if (e) {
            const auto k = static_cast<size_t>(e - m_entries.data());
            const double p = m_viewport.width() * 0.16;
            shown = e->rect;
            if (k >= 1) shown.setLeft(e->rect.left() - p);
            if (k + 1 < m_entries.size()) shown.setRight(e->rect.right() + p);
        }
    }
    // Fitted into the area below the top inset, whose centre lies half the inset below the
    // viewport's.
    const double inset = std::min(m_overviewTopInset, m_viewport.height() / 2);
    SceneCamera camera = fitCamera(shown, QSizeF(m_viewport.width(), m_viewport.height() - inset),
                                   kOverviewMargin, kOverviewMaxScale);
    // A smaller focus y moves the content down on screen. Half the inset is in pixels and is
    // divided by the scale to get canvas units: an inset of 100 at scale 0.5 shifts the focus by
    // 100 units, which is 50 px.
    camera.focus.ry() -= inset / 2 / camera.scale;
    return camera;
}

void TableCameraController::stopMotion() {
    cancelTimer(m_moveTimer);
    cancelTimer(m_flingTimer);
}

void TableCameraController::animateTo(const SceneCamera& target, std::optional<int> durationMs) {
    if (m_disposed) return;
    stopMotion();
    const SceneCamera clamped = clampCamera(target);
    const int duration = durationMs.value_or(kMoveMs);
    // A duration of zero or less ends here, so moveTick() never divides by it.
    if (m_reduceMotion || duration <= 0) {
        setCamera(clamped);
        return;
    }
    m_moveStart = m_camera;
    m_moveTarget = clamped;
    m_moveStartMs = m_clock.nowMs();
    m_moveDurationMs = duration;
    m_moveTimer = m_clock.startTimer(kTickMs, [this] { moveTick(); });
}

void TableCameraController::moveTick() {
    m_moveTimer = 0;
    if (m_disposed) return;
    // Progress comes from the clock, not from a count of ticks, so a late tick skips ahead instead
    // of stretching the move.
    const double v =
        std::min(1.0, static_cast<double>(m_clock.nowMs() - m_moveStartMs) / m_moveDurationMs);
    setCamera(v >= 1.0 ? m_moveTarget
                       : SceneCamera::lerp(m_moveStart, m_moveTarget, easeInOutCubic(v)));
    if (v < 1.0) m_moveTimer = m_clock.startTimer(kTickMs, [this] { moveTick(); });
}

void TableCameraController::focusEntry(const TableLayoutEntry& entry,
                                       std::optional<int> durationMs) {
    if (m_disposed) return;
    const QRectF rect = entry.rect;  // the entry may go with a listener's setEntries()
    m_focusedId = entry.id;
    emit focusChanged();
    animateTo(fitCamera(rect, m_viewport), durationMs);
}

void TableCameraController::focusContainer(const std::string& id, std::optional<int> durationMs) {
    if (const TableLayoutEntry* e = entryById(id)) focusEntry(*e, durationMs);
}

void TableCameraController::animateToOverview() {
    if (const auto target = overviewCamera()) animateTo(*target);
}

void TableCameraController::settle() {
    if (m_disposed) return;
    const SceneCamera t = m_camera;
    const double s = t.scale;
    if (s >= kSettleFullScale) {
        const TableLayoutEntry* e = entryAtCenter();
        if (!e) return;
        const QRectF rect = e->rect;
        m_focusedId = e->id;
        emit focusChanged();
        const SceneCamera target = fitCamera(rect, m_viewport);
        // Canvas distance times scale is pixels on screen: 25 units off at scale 0.9 is 22.5 px,
        // which is within the limit.
        const double offset = length(target.focus - t.focus) * s;
        if (offset > kSettleOffsetPx || std::abs(target.scale / s - 1) > kSettleScaleTolerance) {
            animateTo(target, kMoveMs);
        }
        return;
    }
    if (const TableLayoutEntry* e = entryAtCenter()) m_focusedId = e->id;
    emit focusChanged();
    const SceneCamera clamped = clampCamera(t);
    if (!(clamped == t)) animateTo(clamped, kMoveMs);
}

void TableCameraController::fling(QPointF velocity) {
    if (m_disposed || hasNoArea(m_viewport)) return;
    const double speed = length(velocity);
    if (speed < kMinFlingSpeed) {
        settle();
        return;
    }
    stopMotion();
    // The speed is at least kMinFlingSpeed here, so the division gives a unit vector; friction
    // then works on one distance along it.
    m_flingDirection = velocity / speed;
    m_flingLastValue = 0;
    m_flingSpeed = speed;
    m_flingStartMs = m_clock.nowMs();
    m_flingTimer = m_clock.startTimer(kTickMs, [this] { flingTick(); });
}

void TableCameraController::flingTick() {
    m_flingTimer = 0;
    if (m_disposed) return;
    const FrictionFling sim{m_flingSpeed};
    const double elapsed = static_cast<double>(m_clock.nowMs() - m_flingStartMs) / 1000.0;
    const bool done = elapsed >= sim.duration();
    // Capped at the end of the simulation, so a late last tick still lands on its final position.
    const double value = sim.position(std::min(elapsed, sim.duration()));
    const double delta = value - m_flingLastValue;
    m_flingLastValue = value;
    // Panning by the step since the last tick, from the camera as it is now, lets the clamp hold
    // the view at a bound without a later jump.
    setCamera(clampCamera(m_camera.panBy(m_flingDirection * delta)));
    if (!done) {
        m_flingTimer = m_clock.startTimer(kTickMs, [this] { flingTick(); });
        return;
    }
    // A fling that was stopped or replaced had its tick cancelled, so only this one settles.
    settle();
}

// At full detail a pan goes straight to settle(), which snaps to a container. A speed of exactly
// kMinFlingSpeed settles here too.
void TableCameraController::onGestureEnd(QPointF velocity, bool zoomed) {
    if (!zoomed && !m_reduceMotion && length(velocity) > kMinFlingSpeed &&
        m_camera.scale < kFullDetailScale) {
        fling(velocity);
    } else {
        settle();
    }
}

}  // namespace tambrel::table
