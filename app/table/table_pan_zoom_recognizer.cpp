/*
 * Turns pointer and trackpad events into one gesture that is undecided, then won or lost, then
 * ended. declare() applies a decision through acceptPointer() or rejectPointer(), and only
 * accepted pointers go on to produce updates. Touch and mouse steps are differences between
 * successive results of recomputeFocal(), while trackpad steps come from the event's own pan and
 * scale. However the last tracked pointer leaves, stopTracking() runs lastPointerGone(), which
 * reports the end and clears the gesture.
 */
#include "table/table_pan_zoom_recognizer.h"

#include <cmath>
#include <vector>

namespace tambrel::table {

namespace {
double length(QPointF p) { return std::hypot(p.x(), p.y()); }
}  // namespace

void TablePanZoomRecognizer::addPointer(int pointer, QPointF position, int64_t timeMs) {
    (void)timeMs;
    startTracking(pointer);
    m_current[pointer] = position;
    m_initial[pointer] = position;
    if (!m_velocity) m_velocity.emplace();
    if (m_current.size() == 2) {
        m_zoomed = true;
        // In a drag already won, acceptPointer() returns early for the new finger, so the focal
        // point has to move to the middle of both here; otherwise the next move would report that
        // shift as a pan.
        recomputeFocal();
        declare(true);
    }
}

void TablePanZoomRecognizer::addTrackpadPointer(int pointer, QPointF position) {
    startTracking(pointer);
    m_current[pointer] = position;
    m_initial[pointer] = position;
    m_velocity.emplace();
    m_lastTrackpadScale = 1.0;
    if (canPan()) declare(true);
}

void TablePanZoomRecognizer::trackpadUpdate(int pointer, QPointF position, QPointF pan,
                                            QPointF panDelta, double scale, int64_t timeMs) {
    if (!isTracking(pointer)) return;
    if (!m_accepted) {
        if (scale != 1.0) {
            m_zoomed = true;
            declare(true);
        } else if (length(pan) > kPanSlop) {
            declare(false);
        }
    }
    // A win just above falls through, so the deciding update is reported too; a loss has already
    // dropped the pointer and stops here.
    if (!m_acceptedPointers.contains(pointer)) return;
    m_zoomed = m_zoomed || scale != 1.0;
    const QPointF focal = position + pan;
    if (m_velocity) m_velocity->addPosition(timeMs, focal);
    // The incoming scale is accumulated but the callback takes steps: scales 1.25 and then 1.5
    // give ratios 1.25 and 1.5 ÷ 1.25 = 1.2.
    const double ratio = m_lastTrackpadScale != 0 ? scale / m_lastTrackpadScale : 1.0;
    if (m_callbacks.onUpdate) m_callbacks.onUpdate(focal, panDelta, ratio);
    m_lastTrackpadScale = scale;
}

void TablePanZoomRecognizer::trackpadEnd(int pointer) {
    if (!isTracking(pointer)) return;
    forget(pointer);
    stopTracking(pointer);
}

void TablePanZoomRecognizer::pointerMove(int pointer, QPointF position, int64_t timeMs) {
    if (!isTracking(pointer)) return;
    m_current[pointer] = position;
    if (!m_accepted && m_current.size() == 1) {
        // A win sets the focal point from the position stored above, so the update below has a
        // zero delta and the slop distance is not panned in one jump.
        if (length(position - m_initial[pointer]) > kPanSlop) declare(canPan());
    }
    if (!m_accepted || !m_acceptedPointers.contains(pointer)) return;
    if (m_zoomed && m_current.size() < 2) return;
    const std::optional<QPointF> oldFocal = m_focal;
    const double oldSpan = m_span;
    recomputeFocal();
    if (!oldFocal) return;
    if (m_velocity) m_velocity->addPosition(timeMs, *m_focal);
    const QPointF delta = *m_focal - *oldFocal;
    // The span is 0 for a lone pointer or for two on the same spot; the ratio then stays 1.0
    // instead of dividing by zero.
    const double ratio = m_zoomed && oldSpan > 0 ? m_span / oldSpan : 1.0;
    if (m_callbacks.onUpdate) m_callbacks.onUpdate(*m_focal, delta, ratio);
}

void TablePanZoomRecognizer::pointerUp(int pointer) {
    if (!isTracking(pointer)) return;
    forget(pointer);
    stopTracking(pointer);
}

void TablePanZoomRecognizer::pointerCancel(int pointer) {
    if (!isTracking(pointer)) return;
    forget(pointer);
    // Set before stopTracking(), which may pass this flag to onEnd() and then clear it.
    m_zoomed = true;
    stopTracking(pointer);
}

void TablePanZoomRecognizer::acceptPointer(int pointer) {
    m_acceptedPointers.insert(pointer);
    if (m_accepted) return;
    m_accepted = true;
    recomputeFocal();
    if (m_callbacks.onStart) m_callbacks.onStart();
}

void TablePanZoomRecognizer::rejectPointer(int pointer) {
    if (!isTracking(pointer)) return;
    forget(pointer);
    stopTracking(pointer);
}

void TablePanZoomRecognizer::forget(int pointer) {
    m_current.erase(pointer);
    m_initial.erase(pointer);
    m_acceptedPointers.erase(pointer);
}

void TablePanZoomRecognizer::stopTracking(int pointer) {
    if (m_tracked.erase(pointer) == 0) return;
    if (m_tracked.empty()) lastPointerGone();
}

// The span is the mean distance from the centre: pointers at x = 100 and 300 on one line give
// focal x 200 and span 100. With no pointers the last values stay.
void TablePanZoomRecognizer::recomputeFocal() {
    if (m_current.empty()) return;
    QPointF sum(0, 0);
    for (const auto& [id, p] : m_current) sum += p;
    const double n = static_cast<double>(m_current.size());
    const QPointF focal = sum / n;
    double spread = 0;
    for (const auto& [id, p] : m_current) spread += length(p - focal);
    m_focal = focal;
    m_span = spread / n;
}

// The canvas is its own arena: nothing else competes for the pointers once it decides, so a win
// is applied to every tracked pointer at once and a loss lets them go.
void TablePanZoomRecognizer::declare(bool accepted) {
    // Loops over a copy because rejectPointer() erases from m_tracked.
    const std::vector<int> pointers(m_tracked.begin(), m_tracked.end());
    if (!m_decided) {
        m_decided = true;
        if (m_callbacks.decided) m_callbacks.decided(accepted);
    }
    for (const int p : pointers) {
        if (accepted) {
            acceptPointer(p);
        } else {
            rejectPointer(p);
        }
    }
}

void TablePanZoomRecognizer::lastPointerGone() {
    // The end is reported before the resets, since it reads the velocity and the zoom flag; a
    // gesture that was never accepted is cleared silently.
    if (m_accepted && m_callbacks.onEnd) {
        m_callbacks.onEnd(m_velocity ? m_velocity->velocity() : QPointF(0, 0), m_zoomed);
    }
    m_tracked.clear();
    m_current.clear();
    m_initial.clear();
    m_acceptedPointers.clear();
    m_velocity.reset();
    m_focal.reset();
    m_span = 0;
    m_accepted = false;
    m_zoomed = false;
    m_decided = false;
}

}  // namespace tambrel::table
