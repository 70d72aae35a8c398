/*
 * Scrolls a wrapped list while something is dragged near one of its ends, and lights the end it
 * scrolls towards. The drop-zone layer's change signal only records the pointer and wakes the
 * ticker; the scrolling and the glow levels are worked out in tick(), which re-arms itself frame
 * by frame. A frame turns the pointer into a side and depth, the time spent on that side into a
 * speed, and the speed into a new bar value and a glow target. When the drag ends the tracking
 * state is cleared at once, but the ticks go on until both glows have faded to zero.
 */
#include "widgets/drag_auto_scroll_region.h"

#include <QtCore/QEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QScrollBar>
#include <algorithm>
#include <cmath>

#include "widgets/drop_zone_layer.h"
#include "widgets/look.h"

namespace tambrel::widgets {

namespace {

// The resting glow and the span add up to 1, so full speed gives exactly full brightness.
constexpr double kRestingGlow = 0.35;
constexpr double kGlowSpan = 0.65;
// Rate per second of the exponential approach in tick(): at 16 ms a frame closes 1 − e^(−0.224),
// about 20 %, of the gap to the target.
constexpr double kGlowRate = 14;
constexpr double kDarkBelow = 0.004;
constexpr double kPulseAbove = 0.02;

// The cubic Bézier ease-out with control points (0, 0) and (0.58, 1): the curve's x is solved
// for t by bisection (x grows with t on [0, 1]), then y is read at t.
double easeOut(double x) {
    // Inputs past the end are normal: 5000 ms of dwell gives a ratio far above 1, which has to
    // stay at full speed.
    x = std::clamp(x, 0.0, 1.0);
    constexpr double x2 = 0.58;
    auto bx = [](double t) {
        const double u = 1 - t;
        return 3 * u * t * t * x2 + t * t * t;
    };
    // Forty halvings narrow t to about 1e-12, and the fixed count means the loop ends whatever x
    // is.
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (bx(mid) < x ? lo : hi) = mid;
    }
    const double t = (lo + hi) / 2;
    const double u = 1 - t;
    return 3 * u * t * t + t * t * t;
}

}  // namespace

EdgeReading readEdge(double along, double across, double extent, double crossExtent) {
    // On a short list the zone shrinks to a third, so the two ends never overlap and a neutral
    // middle remains: 90 long gives 30, and from 264 on the full 88 applies.
    const double zone = std::min(extent / 3, DragAutoScrollRegion::kEdgeZone);
    if (across < 0 || across > crossExtent) return {};
    if (along < -DragAutoScrollRegion::kOvershoot ||
        along > extent + DragAutoScrollRegion::kOvershoot) {
        return {};
    }
    // A list without extent would otherwise divide by zero below.
    if (zone <= 0) return {};
    // In a 400 long list, 44 gives (88 − 44) / 88 = 0.5, and −24 gives 1.27, clamped to 1. The
    // comparison is strict, so 88 itself is outside the zone.
    if (along < zone) return {-1, std::clamp((zone - along) / zone, 0.0, 1.0)};
    if (along > extent - zone) return {1, std::clamp((along - (extent - zone)) / zone, 0.0, 1.0)};
    return {};
}

double autoScrollSpeed(double depth, int64_t dwellMs) {
    if (dwellMs < DragAutoScrollRegion::kDwellMs) return 0;
    // The ramp counts from the end of the dwell, so speed starts from 0 without a jump: at 285 ms
    // it is half way, the ease-out gives about 0.68, and full depth scrolls at about 753.
    const double ramp =
        easeOut(static_cast<double>(dwellMs - DragAutoScrollRegion::kDwellMs) /
                static_cast<double>(DragAutoScrollRegion::kRampMs));
    // The exponent above 1 keeps shallow depths slow: half way in gives 0.5^1.6 × 1100, about 363,
    // not 550.
    return std::pow(std::clamp(depth, 0.0, 1.0), 1.6) * DragAutoScrollRegion::kMaxSpeed * ramp;
}

double glowTargetFor(double speed) {
    return speed / DragAutoScrollRegion::kMaxSpeed * kGlowSpan + kRestingGlow;
}

// ---- DragEdgeGlow -----------------------------------------------------------------------------

DragEdgeGlow::DragEdgeGlow(Qt::Orientation axis, bool leading, QWidget* parent)
    : QWidget(parent), m_axis(axis), m_leading(leading) {
    setObjectName(leading ? QStringLiteral("DragAutoScrollRegion.leading")
                          : QStringLiteral("DragAutoScrollRegion.trailing"));
    // The bands are raised above the list, so without this they would take the mouse events meant
    // for the rows beneath them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

void DragEdgeGlow::setIntensity(double intensity, int64_t nowMs) {
    intensity = std::clamp(intensity, 0.0, 1.0);
    // The start time is kept while the glow stays above the threshold, so the pulse runs on
    // smoothly through brightness changes; falling to the threshold forgets it and the next pulse
    // starts from 0.
    if (intensity > kPulseAbove && !m_pulseStart) m_pulseStart = nowMs;
    if (intensity <= kPulseAbove) m_pulseStart.reset();
    // Forwards and back over one period each: 0 → 1 → 0 every two periods.
    double pulse = 0;
    if (m_pulseStart) {
        // With 900 ms each way, 1350 ms into the cycle gives (1800 − 1350) / 900 = 0.5 on the way
        // back.
        const int64_t phase = (nowMs - *m_pulseStart) % (2 * kPulseMs);
        pulse = phase < kPulseMs ? static_cast<double>(phase) / kPulseMs
                                 : static_cast<double>(2 * kPulseMs - phase) / kPulseMs;
    }
    const bool wasLit = m_intensity > kDarkBelow;
    const bool lit = intensity > kDarkBelow;
    if (intensity == m_intensity && pulse == m_pulse) return;
    m_intensity = intensity;
    m_pulse = pulse;
    // The frame that goes dark needs a repaint too, or the last lit picture would stay on screen.
    if (lit || wasLit) update();
}

void DragEdgeGlow::paintEvent(QPaintEvent*) {
    if (m_intensity <= kDarkBelow) return;
    QPainter painter(this);
    QColor accent = toQColor(currentThemeLook().accent);
    const QRectF box = rect();
    QPointF from, to;
    // The gradient runs from the list's outer edge inwards, so the trailing band is the leading
    // one mirrored.
    if (m_axis == Qt::Vertical) {
        from = m_leading ? box.topLeft() : box.bottomLeft();
        to = m_leading ? box.bottomLeft() : box.topLeft();
    } else {
        from = m_leading ? box.topLeft() : box.topRight();
        to = m_leading ? box.topRight() : box.topLeft();
    }
    QLinearGradient band(from, to);
    // The pulse takes away at most a fifth: at full intensity the alpha at the edge swings between
    // 0.36 and 0.45.
    const double strength = m_intensity * (0.8 + 0.2 * m_pulse);
    accent.setAlphaF(static_cast<float>(std::clamp(0.45 * strength, 0.0, 1.0)));
    band.setColorAt(0, accent);
    accent.setAlphaF(static_cast<float>(std::clamp(0.12 * strength, 0.0, 1.0)));
    band.setColorAt(0.45, accent);
    accent.setAlphaF(0);
    band.setColorAt(1, accent);
    painter.fillRect(box, band);
}

// ---- DragAutoScrollRegion ---------------------------------------------------------------------

DragAutoScrollRegion::DragAutoScrollRegion(QWidget* child, Qt::Orientation axis, Clock& clock,
                                           QWidget* parent)
    : QWidget(parent), m_child(child), m_axis(axis), m_clock(clock) {
    setObjectName(QStringLiteral("DragAutoScrollRegion"));
    // Reparenting hands ownership to this widget. The child must not be null, as it is used here
    // and in the size hints without a check.
    m_child->setParent(this);
    setSizePolicy(m_child->sizePolicy());
    m_leading = new DragEdgeGlow(axis, true, this);
    m_trailing = new DragEdgeGlow(axis, false, this);
    placeChildren();
}

DragAutoScrollRegion::~DragAutoScrollRegion() {
    // The pending timer belongs to the clock, which outlives this widget, so it is cancelled here.
    stopTicker();
    disconnect(m_layerConnection);
}

QSize DragAutoScrollRegion::sizeHint() const { return m_child->sizeHint(); }
QSize DragAutoScrollRegion::minimumSizeHint() const { return m_child->minimumSizeHint(); }

// Searched anew on each call, so a list added to or removed from the child is noticed at the next
// frame.
QAbstractScrollArea* DragAutoScrollRegion::scrollTarget() const {
    if (auto* own = qobject_cast<QAbstractScrollArea*>(m_child)) return own;
    QAbstractScrollArea* found = nullptr;
    for (auto* area : m_child->findChildren<QAbstractScrollArea*>()) {
        // One inside another scroll area belongs to that list, not to this region.
        bool nested = false;
        for (QWidget* w = area->parentWidget(); w != nullptr && w != m_child;
             w = w->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea*>(w) != nullptr) {
                nested = true;
                break;
            }
        }
        if (nested) continue;
        // With a second outermost list there is no telling which one is meant, so neither is
        // chosen.
        if (found != nullptr) return nullptr;
        found = area;
    }
    return found;
}

void DragAutoScrollRegion::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A parent change is reported only to the widget that was moved, not to its descendants, so
    // the layer is looked up again on each show as well.
    findLayer();
}

void DragAutoScrollRegion::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) findLayer();
}

void DragAutoScrollRegion::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void DragAutoScrollRegion::placeChildren() {
    m_child->setGeometry(rect());
    const int size = DragEdgeGlow::kSize;
    if (m_axis == Qt::Vertical) {
        m_leading->setGeometry(0, 0, width(), std::min(size, height()));
        m_trailing->setGeometry(0, std::max(0, height() - size), width(),
                                std::min(size, height()));
    } else {
        m_leading->setGeometry(0, 0, std::min(size, width()), height());
        m_trailing->setGeometry(std::max(0, width() - size), 0, std::min(size, width()),
                                height());
    }
    // The child fills the whole area, so the bands must be stacked above it to be seen.
    m_leading->raise();
    m_trailing->raise();
}

void DragAutoScrollRegion::findLayer() {
    DropZoneLayer* layer = DropZoneLayer::of(this);
    // Showing the region again under the same layer must not reset a drag that is being tracked.
    if (layer == m_layer) return;
    disconnect(m_layerConnection);
    resetTracking();
    m_layer = layer;
    if (layer != nullptr) {
        m_layerConnection =
            connect(layer, &DropZoneLayer::changed, this, [this] { layerChanged(); });
    }
}

// The layer tells every change of the carried thing and its pointer. While inactive the region
// waits for the pointer to come over it; once active it follows the pointer wherever it goes,
// until the drag ends (the pointer went up or the drag was cancelled).
void DragAutoScrollRegion::layerChanged() {
    if (!m_layer) return;
    if (!m_layer->isDragging()) {
        // Only the tracking stops here; the ticker keeps running to fade the glows and then stops
        // itself.
        if (m_active) resetTracking();
        return;
    }
    const std::optional<QPointF>& pointer = m_layer->pointer();
    if (!pointer) return;
    if (!m_active) {
        if (!isVisible() || !rect().contains(mapFromGlobal(*pointer).toPoint())) return;
        m_active = true;
        // A ticker still fading an earlier glow is reused with its last tick time. A fresh one
        // starts without that time, so the idle period is not taken for one huge frame.
        if (!m_timer) {
            m_lastTickMicros.reset();
            startTicker();
        }
    }
    // Only a new position counts as a move; tick() compares the count to tell a resting pointer
    // from a moving one.
    if (!m_pointer || *m_pointer != *pointer) {
        m_pointer = *pointer;
        ++m_moves;
    }
}

void DragAutoScrollRegion::resetTracking() {
    m_active = false;
    m_pointer.reset();
    m_side = 0;
    m_entryMicros.reset();
    m_exactOffset.reset();
}

void DragAutoScrollRegion::startTicker() {
    if (m_timer) return;
    scheduleTick();
}

void DragAutoScrollRegion::scheduleTick() {
    QPointer<DragAutoScrollRegion> self(this);
    // Each timer serves one frame. Its id is cleared before tick() runs, because tick() either
    // stores the id of the next one or leaves the region idle.
    m_timer = m_clock.startTimer(kFrameMs, [self] {
        if (!self) return;
        self->m_timer.reset();
        self->tick();
    });
}

void DragAutoScrollRegion::stopTicker() {
    if (m_timer) m_clock.cancelTimer(*m_timer);
    m_timer.reset();
    m_lastTickMicros.reset();
}

void DragAutoScrollRegion::tick() {
    const int64_t now = m_clock.nowMicros();
    // The first frame has no predecessor and gets dt 0: it does not scroll, but it does start the
    // dwell.
    const double dt = m_lastTickMicros ? static_cast<double>(now - *m_lastTickMicros) / 1e6 : 0;
    m_lastTickMicros = now;

    double leadingTarget = 0;
    double trailingTarget = 0;
    QAbstractScrollArea* area = scrollTarget();
    if (m_active && m_pointer && isVisible() && width() > 0 && height() > 0 && area != nullptr) {
        const QPointF local = mapFromGlobal(*m_pointer);
        const bool vertical = m_axis == Qt::Vertical;
        const EdgeReading edge =
            readEdge(vertical ? local.y() : local.x(), vertical ? local.x() : local.y(),
                     vertical ? height() : width(), vertical ? width() : height());
        // The dwell starts anew whenever the side changes, so leaving the zone and coming back, or
        // going straight to the other end, waits the full 160 ms again.
        if (edge.side != m_side) {
            m_side = edge.side;
            m_entryMicros = edge.side != 0 ? std::optional<int64_t>(now) : std::nullopt;
        }
        if (m_side != 0) {
            QScrollBar* bar = vertical ? area->verticalScrollBar() : area->horizontalScrollBar();
            // In a right-to-left layout a horizontal bar's value grows towards the left, so side
            // −1, the left edge, must raise it.
            const bool growsBack = !vertical && layoutDirection() == Qt::RightToLeft;
            const int direction = m_side * (growsBack ? -1 : 1);
            // The fractional offset is kept while it still rounds to the bar's value: 100.4
            // matches 100. If something else moved the bar, to 130 say, scrolling goes on from
            // 130.
            if (!m_exactOffset || std::lround(*m_exactOffset) != bar->value()) {
                m_exactOffset = bar->value();
            }
            const double offset = *m_exactOffset;
            // At the end of its range the list cannot move further, so the target stays 0 and that
            // end does not even show the resting glow.
            const bool room = direction > 0 ? offset < bar->maximum() - 0.5
                                            : offset > bar->minimum() + 0.5;
            double target = 0;
            if (room) {
                const int64_t dwellMs = (now - m_entryMicros.value_or(now)) / 1000;
                const double speed = autoScrollSpeed(edge.depth, dwellMs);
                if (dt > 0 && speed > 0) {
                    // At full speed a 16 ms frame moves 1100 × 0.016 = 17.6 points; the clamp
                    // keeps the last step inside the bar's range.
                    const double next = std::clamp(offset + direction * speed * dt,
                                                   static_cast<double>(bar->minimum()),
                                                   static_cast<double>(bar->maximum()));
                    if (std::abs(next - offset) > 0.01) {
                        m_exactOffset = next;
                        bar->setValue(static_cast<int>(std::lround(next)));
                        // The content moved under a resting pointer: the targets under it
                        // change although the pointer did not move.
                        if (m_moves == m_movesSeen && m_layer) m_layer->dragMoved(*m_pointer);
                    }
                }
                target = glowTargetFor(speed);
            }
            (m_side < 0 ? leadingTarget : trailingTarget) = target;
        }
    }

    m_movesSeen = m_moves;
    // Deriving the step from dt makes the fade look the same at any frame length. With dt 0 the
    // glow takes its target at once.
    const double step = dt > 0 ? 1 - std::exp(-kGlowRate * dt) : 1;
    m_leadingValue += (leadingTarget - m_leadingValue) * step;
    m_trailingValue += (trailingTarget - m_trailingValue) * step;
    // The exponential never reaches zero by itself, so faint rests are snapped to it; from full
    // brightness that takes about 25 frames.
    if (!m_active && m_leadingValue < kDarkBelow && m_trailingValue < kDarkBelow) {
        m_leadingValue = 0;
        m_trailingValue = 0;
    }
    const int64_t nowMs = now / 1000;
    m_leading->setIntensity(m_leadingValue, nowMs);
    m_trailing->setIntensity(m_trailingValue, nowMs);
    // Checked after the glows received their zero, so the dark picture is painted before the ticks
    // end.
    if (!m_active && m_leadingValue == 0 && m_trailingValue == 0) {
        stopTicker();
        return;
    }
    scheduleTick();
}

}  // namespace tambrel::widgets
