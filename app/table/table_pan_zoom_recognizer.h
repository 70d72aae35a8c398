#pragma once

#include <QtCore/QPointF>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "table/table_motion.h"

namespace tambrel::table {

// The table canvas's pan-and-zoom gesture: one-pointer drags, two-pointer pinches and trackpad
// pan-and-zoom gestures become pan and zoom steps, while one-pointer drags at full detail stay
// with the containers' content.
//
// It knows nothing of widgets: the canvas view feeds it pointer events in viewport coordinates
// with their times, and acts as the arena that decides which handler owns a pointer. When the
// recognizer decides, it tells decided(true or false); a win is applied at once (acceptPointer()
// for every tracked pointer), a loss drops its pointers (rejectPointer()). The view may also
// reject a pointer itself, when something else (a long press on a card) took it.
//
// Decisions: a second pointer makes a pinch and wins at once; a lone pointer decides once it
// has moved strictly more than kPanSlop from where it went down: a win when canPan() answers
// true, else a loss. A trackpad gesture wins at once when the canvas may pan, wins as soon as
// its scale leaves 1.0, and loses once its pan exceeds kPanSlop first.
//
// A pinch that loses one of its two pointers stays zoomed: the remaining pointer's moves are
// ignored until it is lifted, and the end never flings. When the last tracked pointer goes,
// onEnd() gets the focal point's release velocity (only when the gesture had been accepted) and
// the recognizer starts afresh.
//
// UI thread only; callbacks may be absent.
class TablePanZoomRecognizer {
public:
    static constexpr double kPanSlop = 18;

    struct Callbacks {
        std::function<bool()> canPan;
        std::function<void()> onStart;
        // Focal point (viewport coordinates), its move since the last update (pixels), and the
        // ratio of the current pinch span (or trackpad scale) to the last one.
        std::function<void(QPointF focal, QPointF delta, double ratio)> onUpdate;
        // Release velocity (px/s) and whether a zoom took part.
        std::function<void(QPointF velocity, bool zoomed)> onEnd;
        // The arena's answer for the tracked pointers.
        std::function<void(bool accepted)> decided;
    };

    explicit TablePanZoomRecognizer(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}

    // A pointer (mouse button or touch point) went down.
    void addPointer(int pointer, QPointF position, int64_t timeMs);
    // A trackpad pan-and-zoom began.
    void addTrackpadPointer(int pointer, QPointF position);

    void pointerMove(int pointer, QPointF position, int64_t timeMs);
    void pointerUp(int pointer);
    // The platform took the pointer away; the gesture ends as a zoom, so it settles.
    void pointerCancel(int pointer);
    // `pan` is the accumulated pan since the trackpad gesture began, `panDelta` its change,
    // `scale` the accumulated scale.
    void trackpadUpdate(int pointer, QPointF position, QPointF pan, QPointF panDelta, double scale,
                        int64_t timeMs);
    void trackpadEnd(int pointer);

    // The arena's hooks.
    void acceptPointer(int pointer);
    void rejectPointer(int pointer);

    [[nodiscard]] bool isTracking(int pointer) const { return m_tracked.contains(pointer); }
    [[nodiscard]] bool isTrackingAny() const { return !m_tracked.empty(); }
    [[nodiscard]] bool isAccepted() const { return m_accepted; }
    [[nodiscard]] bool isZoomed() const { return m_zoomed; }
    [[nodiscard]] std::optional<QPointF> focalPoint() const { return m_focal; }
    [[nodiscard]] double span() const { return m_span; }

private:
    void startTracking(int pointer) { m_tracked.insert(pointer); }
    void stopTracking(int pointer);
    void forget(int pointer);
    void recomputeFocal();
    void declare(bool accepted);
    void lastPointerGone();
    [[nodiscard]] bool canPan() const { return m_callbacks.canPan && m_callbacks.canPan(); }

    Callbacks m_callbacks;
    std::set<int> m_tracked;
    std::map<int, QPointF> m_current;
    std::map<int, QPointF> m_initial;
    std::set<int> m_acceptedPointers;
    std::optional<VelocityTracker> m_velocity;
    std::optional<QPointF> m_focal;
    double m_span = 0;
    bool m_accepted = false;
    bool m_zoomed = false;
    bool m_decided = false;
    double m_lastTrackpadScale = 1.0;
};

}  // namespace tambrel::table
