#include "table/table_motion.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tambrel::table {

namespace {

// One coordinate of a cubic Bézier from 0 to 1 with inner control values a and b.
double bezier(double a, double b, double u) {
    const double v = 1 - u;
    return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
}

double bezierSlope(double a, double b, double u) {
    const double v = 1 - u;
    return 3 * v * v * a + 6 * v * u * (b - a) + 3 * u * u * (1 - b);
}

// Position of the under-damped spring at time t (released at 0 towards 1, from rest).
double springAt(double t) {
    constexpr double kMass = 1;
    constexpr double kStiffness = 280;
    constexpr double kDamping = 27.442448870317676;
    const double w0 = std::sqrt(kStiffness / kMass);
    const double zeta = kDamping / (2 * std::sqrt(kStiffness * kMass));
    const double wd = w0 * std::sqrt(1 - zeta * zeta);
    // x(t) = 1 − e^(−ζω₀t) (cos ωd t + ζω₀/ωd sin ωd t): starts at 0 with zero speed.
    return 1 - std::exp(-zeta * w0 * t) * (std::cos(wd * t) + zeta * w0 / wd * std::sin(wd * t));
}

}  // namespace

double cubicEase(double x1, double y1, double x2, double y2, double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    // Solve x(u) = t: Newton from u = t, falling back to bisection where the slope is flat.
    double u = t;
    for (int i = 0; i < 8; ++i) {
        const double err = bezier(x1, x2, u) - t;
        const double slope = bezierSlope(x1, x2, u);
        if (std::abs(err) < 1e-9) return bezier(y1, y2, u);
        if (std::abs(slope) < 1e-6) break;
        u = std::clamp(u - err / slope, 0.0, 1.0);
    }
    double lo = 0, hi = 1;
    u = t;
    for (int i = 0; i < 60; ++i) {
        const double x = bezier(x1, x2, u);
        if (std::abs(x - t) < 1e-9) break;
        (x < t ? lo : hi) = u;
        u = (lo + hi) / 2;
    }
    return bezier(y1, y2, u);
}

double easeInOutCubic(double t) { return cubicEase(0.645, 0.045, 0.355, 1.0, t); }

double easeOutCubic(double t) { return cubicEase(0.215, 0.61, 0.355, 1.0, t); }

double springCurve(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    return springAt(0.6 * t) / springAt(0.6);
}

double FrictionFling::position(double seconds) const {
    return speed * (std::pow(kDrag, seconds) - 1) / std::log(kDrag);
}

double FrictionFling::velocity(double seconds) const { return speed * std::pow(kDrag, seconds); }

double FrictionFling::duration() const {
    if (speed <= kStopSpeed) return 0;
    return std::log(kStopSpeed / speed) / std::log(kDrag);
}

void VelocityTracker::addPosition(int64_t timeMs, QPointF position) {
    m_samples.push_back({timeMs, position});
    while (m_samples.size() > kMaxSamples) m_samples.pop_front();
}

QPointF VelocityTracker::velocity() const {
    constexpr int64_t kHorizonMs = 100;
    constexpr int64_t kPauseMs = 40;
    if (m_samples.size() < 2) return {0, 0};
    std::vector<Sample> used;
    const Sample& newest = m_samples.back();
    int64_t previous = newest.timeMs;
    for (auto it = m_samples.rbegin(); it != m_samples.rend(); ++it) {
        if (newest.timeMs - it->timeMs > kHorizonMs || previous - it->timeMs > kPauseMs) break;
        previous = it->timeMs;
        used.push_back(*it);
    }
    if (used.size() < 2) return {0, 0};
    // Least-squares slope of position over time, times in seconds relative to the newest.
    double st = 0, sx = 0, sy = 0, stt = 0, stx = 0, sty = 0;
    for (const auto& s : used) {
        const double t = static_cast<double>(s.timeMs - newest.timeMs) / 1000.0;
        st += t;
        sx += s.position.x();
        sy += s.position.y();
        stt += t * t;
        stx += t * s.position.x();
        sty += t * s.position.y();
    }
    const double n = static_cast<double>(used.size());
    const double denom = n * stt - st * st;
    if (std::abs(denom) < 1e-12) return {0, 0};
    return {(n * stx - st * sx) / denom, (n * sty - st * sy) / denom};
}

}  // namespace tambrel::table
