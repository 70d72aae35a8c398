#pragma once

#include <QtGui/QColor>
#include <optional>
#include <vector>

#include "online/sync_status.h"

class QPainter;
class QRectF;

namespace tambrel::widgets {

// The ring around the sync status button's cloud: one arc per connected provider in the colour
// of its health, a progress arc while a transfer of known size runs, a spinning tail while one of
// unknown size runs, an expanding ring when the status wants attention, and a circle of dots
// when nothing is wired up. It keeps no state: the host passes its animation values each paint.
struct SyncRing {
    std::vector<online::SyncProviderStatus> providers;
    QColor color;
    double pulse = 0;                // 0..1, the glow's breathing
    std::optional<double> spin;      // 0..1 per turn
    std::optional<double> progress;  // the fraction done
    online::SyncDirection direction = online::SyncDirection::down;
    std::optional<double> attention;  // 0..1
    bool offline = false;
    QColor emptyColor;

    bool operator==(const SyncRing&) const = default;
};

// One arc in screen angles (radians, 0 at 3 o'clock, growing clockwise).
struct RingArc {
    double start = 0;
    double sweep = 0;
};

// The provider arcs for `count` providers: one closed ring for one, gaps of min(1.1 / n, 0.22)
// radians between more, the first starting just after 12 o'clock.
[[nodiscard]] std::vector<RingArc> syncRingSegments(size_t count);
// The progress arc from 12 o'clock, clockwise downloading and counter-clockwise uploading; none
// for a progress of 0 or less.
[[nodiscard]] std::optional<RingArc> syncRingProgress(double progress,
                                                      online::SyncDirection direction);
// The health's colour and opacity from the active look.
[[nodiscard]] QColor syncHealthColor(online::SyncProviderHealth health);

void paintSyncRing(QPainter& painter, const QRectF& area, const SyncRing& ring);

}  // namespace tambrel::widgets
