#include "deck/ui/card_mask_clip.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <algorithm>

#include "deck/ui/card_mask_path.h"

namespace tambrel::deck::ui {

CardClip maskOutlineClip(graph::CardMask mask) {
    return {[mask](QSizeF size) { return cardMaskPath(mask, size); }, nullptr};
}

QPainterPath roundedCardPath(QSizeF size, double radius) {
    const double r = std::min(radius, std::min(size.width(), size.height()) / 2);
    QPainterPath p;
    p.addRoundedRect(QRectF(QPointF(0, 0), size), r, r);
    return p;
}

CardClip roundedClip(double radius) {
    return {[radius](QSizeF size) { return roundedCardPath(size, radius); }, nullptr};
}

CardMaskEffect::CardMaskEffect(CardClip clip, QObject* parent)
    : QGraphicsEffect(parent), m_clip(std::move(clip)) {}

void CardMaskEffect::setClip(CardClip clip) {
    m_clip = std::move(clip);
    update();
}

void CardMaskEffect::draw(QPainter* painter) {
    if (!m_clip.path && !m_clip.picture) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
    if (source.isNull()) return;
    const QSizeF logical = source.deviceIndependentSize();
    // Compose in a layer of its own so only the widget's pixels are cut, then lay it down.
    QImage layer(source.size(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(source.devicePixelRatio());
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(0, 0, source);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        if (m_clip.picture) {
            // Stretched in x and y independently to exactly the bounds.
            p.drawImage(QRectF(QPointF(0, 0), logical), *m_clip.picture);
        } else {
            const auto path = m_clip.path(logical);
            if (path) {
                QImage shape(layer.size(), QImage::Format_ARGB32_Premultiplied);
                shape.setDevicePixelRatio(layer.devicePixelRatio());
                shape.fill(Qt::transparent);
                QPainter s(&shape);
                s.setRenderHint(QPainter::Antialiasing);
                s.fillPath(*path, Qt::black);
                s.end();
                p.drawImage(0, 0, shape);
            }
        }
    }
    painter->drawImage(offset, layer);
}

}  // namespace tambrel::deck::ui
