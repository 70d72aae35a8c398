#pragma once

#include <QtCore/QPointF>
#include <cstdint>
#include <deque>
#include <optional>

namespace tambrel::table {

// The curves and physics the table's camera and frames move by. Pure functions of time, so the
// controllers can sample them on any clock.

// The ease-in-out cubic of the table's animated moves: the Bézier with control points
// (0.645, 0.045) and (0.355, 1.0), from 0 at t = 0 to 1 at t = 1.
[[nodiscard]] double easeInOutCubic(double t);
// The ease-out cubic of reveals and fades: control points (0.215, 0.61) and (0.355, 1.0).
[[nodiscard]] double easeOutCubic(double t);
// The CSS-style cubic Bézier ease with control points (x1, y1) and (x2, y2), at progress t.
[[nodiscard]] double cubicEase(double x1, double y1, double x2, double y2, double t);

// A spring moving from 0 to 1 from rest (mass 1, stiffness 280, damping ratio 0.82), sampled over
// its first 0.6 s and stretched to end at exactly 1: maps progress t in 0 … 1.
[[nodiscard]] double springCurve(double t);

// A released pan slowing down with friction: the speed falls to 13.5 % each second.
struct FrictionFling {
    static constexpr double kDrag = 0.135;
    // Below this speed (pixels per second) the fling is over: what is left to travel is under
    // half a pixel.
    static constexpr double kStopSpeed = 1.0;

    double speed;  // at t = 0, pixels per second, not negative

    // Distance travelled after `seconds`.
    [[nodiscard]] double position(double seconds) const;
    [[nodiscard]] double velocity(double seconds) const;
    // When the speed falls below kStopSpeed (0 when it starts below).
    [[nodiscard]] double duration() const;
};

// Estimates a pointer's velocity from its recent positions: a least-squares line through the
// samples of the last 100 ms, leaving out those before a pause of more than 40 ms (the pointer
// stopped there). Fewer than two samples give zero.
class VelocityTracker {
public:
    void addPosition(int64_t timeMs, QPointF position);
    // Pixels per second.
    [[nodiscard]] QPointF velocity() const;

private:
    struct Sample {
        int64_t timeMs;
        QPointF position;
    };
    static constexpr size_t kMaxSamples = 20;
    std::deque<Sample> m_samples;
};

}  // namespace tambrel::table
