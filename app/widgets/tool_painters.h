#pragma once

// Small painters that single screens use: the start-up splash's turning arc, the performance
// overlay's frame chart, the test-system generator's trail and the image crop overlay. Each
// keeps no state; the host builds one with what it shows and calls paint.

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtGui/QColor>
#include <cstdint>
#include <vector>

class QPainter;

namespace tambrel::widgets {

// An arc on the square of side W - 2 centred in the area: from -1.6 radians sweeping 1.9
// radians clockwise, 2 wide with round caps, shaded from `color` at opacity 0 to `color` around
// the square's centre.
class LoadingArcPainter {
public:
    static constexpr double kStartRadians = -1.6;
    static constexpr double kSweepRadians = 1.9;
    static constexpr double kWidth = 2.0;

    explicit LoadingArcPainter(QColor color) : m_color(color) {}
    [[nodiscard]] static QRectF arcRect(QSizeF size);
    void paint(QPainter& painter, QSizeF size) const;

private:
    QColor m_color;
};

// The frame-time chart: budget lines at 8.3, 16.7 and 33.4 ms, one bar per frame (build time
// under the rest of the total) right-aligned in 120 slots, and the pacing line. Times above
// 40 ms are drawn at the top.
class FrameChartPainter {
public:
    struct Frame {
        int64_t buildMicros = 0;
        int64_t totalMicros = 0;
    };
    struct Bar {
        QRectF build;
        QRectF rest;
    };
    static constexpr int kSlots = 120;
    static constexpr double kCeilingMicros = 40000;

    FrameChartPainter(std::vector<Frame> frames, std::vector<int64_t> pacingMicros)
        : m_frames(std::move(frames)), m_pacing(std::move(pacingMicros)) {}

    [[nodiscard]] static double yOf(double micros, double height);
    [[nodiscard]] std::vector<Bar> bars(QSizeF size) const;
    // Empty with fewer than two intervals.
    [[nodiscard]] std::vector<QPointF> pacingLine(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;

private:
    std::vector<Frame> m_frames;
    std::vector<int64_t> m_pacing;
};

// The glowing trail behind the generator's progress: at most 1200 sampled dots and a head of
// the newest 64, added onto one layer so that overlaps brighten.
class SynthTrailPainter {
public:
    struct Point {
        double x = 0;  // 0..1 of the width
        double y = 0;  // 0..1 of the height
        double hue = 0;
    };
    struct Dot {
        QPointF centre;
        double radius = 0;
        double blur = 0;  // sigma
        QColor color;
    };
    static constexpr size_t kMaxSamples = 1200;
    static constexpr size_t kHeadSize = 64;

    SynthTrailPainter(std::vector<Point> points, double progress, QColor background)
        : m_points(std::move(points)), m_progress(progress), m_background(background) {}

    // The indexes of the points drawn as the trail, oldest first.
    [[nodiscard]] std::vector<size_t> sampleIndexes() const;
    // The trail's dots, then the head's, in drawing order.
    [[nodiscard]] std::vector<Dot> dots(QSizeF size) const;
    [[nodiscard]] double progress() const { return m_progress; }
    void paint(QPainter& painter, QSizeF size) const;

private:
    std::vector<Point> m_points;
    double m_progress;
    QColor m_background;
};

// The crop dialog's overlay: shade outside the crop rectangle, its border, the rule of thirds,
// corner dots and the resize handle at the bottom right.
class CropOverlayPainter {
public:
    static constexpr double kHandleRadius = 12;

    explicit CropOverlayPainter(QRectF crop) : m_crop(crop) {}
    // The four shaded rectangles that are not empty.
    [[nodiscard]] std::vector<QRectF> shade(QSizeF size) const;
    void paint(QPainter& painter, QSizeF size) const;
    // Only a moved or resized box needs a new paint.
    [[nodiscard]] bool shouldRepaint(const QRectF& lastPainted) const {
        return lastPainted != m_crop;
    }

private:
    QRectF m_crop;
};

}  // namespace tambrel::widgets
