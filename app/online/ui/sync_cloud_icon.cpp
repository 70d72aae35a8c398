/*
 * Picks the mark that stands for a sync state and paints it over a cloud. The two choosing
 * functions keep no state and turn a health value into a glyph, which a caller then hands to the
 * painting function. That one centres a square cloud in the given area and strokes the mark on top
 * in the same colour. The mark's measures are fractions of the cloud's side, so it scales with the
 * icon.
 */
#include "online/ui/sync_cloud_icon.h"

#include <QtCore/QRectF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <algorithm>

#include "widgets/icons.h"

namespace tambrel::online::ui {

// The activity counts only while busy. Pending gives the up arrow whatever direction is passed in.
CloudGlyph buttonGlyph(SyncProviderHealth health, std::optional<SyncDirection> activity) {
    switch (health) {
        case SyncProviderHealth::offline:
            return CloudGlyph::outline;
        case SyncProviderHealth::idle:
            return CloudGlyph::tick;
        case SyncProviderHealth::pending:
            return CloudGlyph::up;
        case SyncProviderHealth::busy:
            if (activity == SyncDirection::down) return CloudGlyph::down;
            if (activity == SyncDirection::up) return CloudGlyph::up;
            return CloudGlyph::sync;
        case SyncProviderHealth::error:
            return CloudGlyph::off;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return CloudGlyph::outline;
}

CloudGlyph headerGlyph(SyncProviderHealth health) {
    switch (health) {
        case SyncProviderHealth::offline:
            return CloudGlyph::outline;
        case SyncProviderHealth::idle:
            return CloudGlyph::tick;
        case SyncProviderHealth::pending:
        case SyncProviderHealth::busy:
            return CloudGlyph::sync;
        case SyncProviderHealth::error:
            return CloudGlyph::off;
    }
    return CloudGlyph::outline;
}

void paintSyncCloud(QPainter& painter, const QRectF& area, CloudGlyph glyph, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The cloud is a square on the shorter side, cut to whole pixels: an area of 40 by 24.9 gives
    // 24.
    const int size = static_cast<int>(std::min(area.width(), area.height()));
    const QPixmap cloud = widgets::iconPixmap(widgets::IconKind::Cloud, color, size,
                                              painter.device()->devicePixelRatioF());
    // Centres the square. An area of 40 by 24 at (0, 0) has its centre at (20, 12), so the cloud
    // starts at (8, 0).
    const QPointF origin(area.center().x() - size / 2.0, area.center().y() - size / 2.0);
    painter.drawPixmap(origin, cloud);

    // The mark sits in the cloud's lower middle.
    const double s = size;
    const QPointF c(origin.x() + s * 0.5, origin.y() + s * 0.6);
    // The stroke grows with the icon, 2 wide at a size of 28, but below about 17 the minimum of
    // 1.2 takes over so that the mark stays visible.
    QPen pen(color, std::max(1.2, s / 14));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Half the extent of the mark, the unit for the shapes below: 3.36 at a size of 24.
    const double u = s * 0.14;
    switch (glyph) {
        case CloudGlyph::outline:
            break;
        case CloudGlyph::tick: {
            QPainterPath path;
            path.moveTo(c.x() - u, c.y());
            path.lineTo(c.x() - u * 0.25, c.y() + u * 0.75);
            path.lineTo(c.x() + u * 1.1, c.y() - u * 0.7);
            painter.drawPath(path);
            break;
        }
        case CloudGlyph::up:
        case CloudGlyph::down: {
            // The y axis points down, so -1 puts the tip above the centre and the tail below it.
            // Both head strokes start 0.3 units towards the tip and meet there.
            const double dir = glyph == CloudGlyph::up ? -1 : 1;
            painter.drawLine(QPointF(c.x(), c.y() - dir * u), QPointF(c.x(), c.y() + dir * u));
            painter.drawLine(QPointF(c.x() - u * 0.7, c.y() + dir * u * 0.3),
                             QPointF(c.x(), c.y() + dir * u));
            painter.drawLine(QPointF(c.x() + u * 0.7, c.y() + dir * u * 0.3),
                             QPointF(c.x(), c.y() + dir * u));
            break;
        }
        case CloudGlyph::sync: {
            const QRectF circle(c.x() - u, c.y() - u, 2 * u, 2 * u);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. The arcs cover 30 to 150 and 210 to 330 degrees, which leaves a gap of 60
            // degrees on either side.
            painter.drawArc(circle, 30 * 16, 120 * 16);
            painter.drawArc(circle, 210 * 16, 120 * 16);
            break;
        }
        case CloudGlyph::off:
            painter.drawLine(QPointF(origin.x() + s * 0.15, origin.y() + s * 0.15),
                             QPointF(origin.x() + s * 0.85, origin.y() + s * 0.85));
            // The small ringed dot on the corner.
            painter.setBrush(color);
            painter.drawEllipse(QPointF(origin.x() + s * 0.88, origin.y() + s * 0.12), s * 0.09,
                                s * 0.09);
            break;
    }
    // Gives the caller back its own pen, brush and render hints.
    painter.restore();
}

}  // namespace tambrel::online::ui
