#pragma once

#include <QtCore/QPointF>
#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <optional>

#include "core/clock.h"

class QAbstractScrollArea;

namespace tambrel::widgets {

class DropZoneLayer;

// Where a pointer stands against the edge zones of a list: side −1 at the leading end, +1 at
// the trailing end, 0 elsewhere, and how deep into the zone it is (0 at the zone's inner
// border, 1 at the edge and beyond). `along` and `across` are the pointer's coordinates along
// and across the scroll axis, `extent` and `crossExtent` the list's size in those directions.
struct EdgeReading {
    int side = 0;
    double depth = 0;
    bool operator==(const EdgeReading&) const = default;
};
[[nodiscard]] EdgeReading readEdge(double along, double across, double extent, double crossExtent);

// The auto-scroll speed in points per second for a pointer `depth` into an edge zone that it
// entered `dwellMs` ago: none for the first moments (so a card carried past an edge does not
// throw the list), then rising to full speed with an ease-out.
[[nodiscard]] double autoScrollSpeed(double depth, int64_t dwellMs);

// The glow's target brightness for a speed (0.35 for a resting pointer, up to 1 at full speed).
[[nodiscard]] double glowTargetFor(double speed);

// One end's glow of a DragAutoScrollRegion: a soft band of the accent colour, kSize deep,
// whose brightness follows the region's value and pulses gently while it is lit. Draws nothing
// when dark; takes no pointer events.
class DragEdgeGlow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 88;
    static constexpr int64_t kPulseMs = 900;

    DragEdgeGlow(Qt::Orientation axis, bool leading, QWidget* parent);

    // The brightness (0..1) at clock time `nowMs`; the pulse runs while it is above 0.02.
    void setIntensity(double intensity, int64_t nowMs);
    [[nodiscard]] double intensity() const { return m_intensity; }
    [[nodiscard]] bool isPulsing() const { return m_pulseStart.has_value(); }
    [[nodiscard]] bool isLeading() const { return m_leading; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation m_axis;
    bool m_leading;
    double m_intensity = 0;
    double m_pulse = 0;
    std::optional<int64_t> m_pulseStart;
};

// Wraps one scrolling list so that a card carried over it scrolls it: while anything is being
// dragged (the drop-zone layer of the screen carries it) and the pointer rests near the list's
// leading or trailing edge, the list scrolls that way, slowly at first and faster the nearer
// the pointer is to the edge, and that end glows. The region never takes a drop: it is no drop
// target, so the list's own targets receive every drop.
//
// The list is `child` itself when it is a scroll area, else the one scroll area inside it that
// no other scroll area there holds; with none or several, nothing scrolls. Frames run on
// `clock` only while a drag is over the region or a glow is still fading.
//
// Owns the child (laid over its whole area). Requires: `clock` outlives the region. UI thread.
class DragAutoScrollRegion : public QWidget {
    Q_OBJECT
public:
    static constexpr double kEdgeZone = 88;
    static constexpr double kOvershoot = 24;
    static constexpr double kMaxSpeed = 1100;
    static constexpr int64_t kDwellMs = 160;
    static constexpr int64_t kRampMs = 250;
    static constexpr int64_t kFrameMs = 16;

    DragAutoScrollRegion(QWidget* child, Qt::Orientation axis, Clock& clock = systemClock(),
                         QWidget* parent = nullptr);
    ~DragAutoScrollRegion() override;

    [[nodiscard]] QWidget* child() const { return m_child; }
    [[nodiscard]] bool isActive() const { return m_active; }
    [[nodiscard]] int edgeSide() const { return m_side; }
    [[nodiscard]] bool isTicking() const { return m_timer.has_value(); }
    [[nodiscard]] DragEdgeGlow* leadingGlow() const { return m_leading; }
    [[nodiscard]] DragEdgeGlow* trailingGlow() const { return m_trailing; }
    // The scroll area the region drives now, or null.
    [[nodiscard]] QAbstractScrollArea* scrollTarget() const;

    // Sized as the list is.
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void findLayer();
    void layerChanged();
    void resetTracking();
    void startTicker();
    void stopTicker();
    void scheduleTick();
    void tick();
    void placeChildren();

    QWidget* m_child;
    Qt::Orientation m_axis;
    Clock& m_clock;
    DragEdgeGlow* m_leading;
    DragEdgeGlow* m_trailing;
    QPointer<DropZoneLayer> m_layer;
    QMetaObject::Connection m_layerConnection;

    bool m_active = false;
    std::optional<QPointF> m_pointer;
    uint64_t m_moves = 0;
    uint64_t m_movesSeen = 0;
    int m_side = 0;
    std::optional<int64_t> m_entryMicros;
    std::optional<int64_t> m_lastTickMicros;
    // The list's offset with the fraction a scroll bar cannot hold, so slow speeds still move.
    std::optional<double> m_exactOffset;
    double m_leadingValue = 0;
    double m_trailingValue = 0;
    std::optional<Clock::TimerId> m_timer;
};

}  // namespace tambrel::widgets
