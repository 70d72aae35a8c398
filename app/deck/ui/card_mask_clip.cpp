#include "deck/ui/card_mask_clip.h"

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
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

void CutLayer::draw(QPainter& painter, const QRectF& area, const Cut& cut,
                    const std::function<void(QPainter&)>& paint) {
    if (area.isEmpty()) return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const QSize pixels = (area.size() * dpr).toSize();
    if (pixels.isEmpty()) return;
    if (!m_valid || m_area != area || m_image.size() != pixels ||
        m_image.devicePixelRatio() != dpr) {
        if (m_image.size() != pixels) m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(dpr);
        m_image.fill(Qt::transparent);
        m_area = area;
        QPainter p(&m_image);
        p.translate(-area.topLeft());
        p.save();
        paint(p);
        p.restore();
        if (cut.picture) {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.drawImage(cut.pictureArea, *cut.picture);
        }
        // As the card's layer did: what lies outside each outline is erased in proportion to the
        // outline's anti-aliased cover.
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        for (const QPainterPath& outline : cut.outlines) {
            QPainterPath outside;
            outside.addRect(area);
            outside.addPath(outline);
            outside.setFillRule(Qt::OddEvenFill);
            p.fillPath(outside, Qt::black);
        }
        m_valid = true;
    }
    painter.drawImage(area.topLeft(), m_image);
}

CardMaskEffect::CardMaskEffect(CardClip clip, QObject* parent)
    : QGraphicsEffect(parent), m_clip(std::move(clip)) {
    setEnabled(m_clip.path || m_clip.picture);
}

void CardMaskEffect::setClip(CardClip clip) {
    m_clip = std::move(clip);
    // Nothing to cut: no layer at all.
    setEnabled(m_clip.path || m_clip.picture);
    update();
}

void CardMaskEffect::draw(QPainter* painter) {
    const QSizeF logical = sourceBoundingRect(Qt::LogicalCoordinates).size();
    std::optional<QPainterPath> path;
    if (!m_clip.picture && m_clip.path) path = m_clip.path(logical);
    // The widget is drawn once into a layer of its own, so only its pixels are cut, and the layer
    // is kept between paints (a card repaints at the same size). Drawing the source straight
    // through `painter` under a clip is no option: the backing store drops a clip set here and
    // render() shifts it, so the children would not be cut.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QSize pixels = (logical * dpr).toSize();
    if (pixels.isEmpty()) return;
    if (m_layer.size() != pixels || m_layer.devicePixelRatio() != dpr) {
        m_layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_layer.setDevicePixelRatio(dpr);
    }
    m_layer.fill(Qt::transparent);
    {
        QPainter p(&m_layer);
        // The widget alone, without the window background a painter of our own would get from
        // drawSource(). Within draw() Qt paints the widget as if it had no effect, so this does
        // not come back here. An effect set on another widget than its parent takes Qt's own,
        // slower picture of the widget.
        auto* widget = qobject_cast<QWidget*>(parent());
        if (widget && widget->graphicsEffect() == this) {
            widget->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        } else {
            p.drawPixmap(QPointF(0, 0), sourcePixmap(Qt::LogicalCoordinates, nullptr, NoPad));
        }
        if (m_clip.picture) {
            // Stretched in x and y independently to exactly the bounds.
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            p.drawImage(QRectF(QPointF(0, 0), logical), *m_clip.picture);
        } else if (path) {
            // Erasing what lies outside the outline keeps each pixel in proportion to the
            // outline's anti-aliased cover, as cutting by a picture of the outline does, without
            // a second full-size picture and pass: only the rows outside are touched (a card's
            // four corners).
            QPainterPath outside;
            outside.addRect(QRectF(QPointF(0, 0), logical));
            outside.addPath(*path);
            outside.setFillRule(Qt::OddEvenFill);
            p.setRenderHint(QPainter::Antialiasing);
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            p.fillPath(outside, Qt::black);
        }
    }
    painter->drawImage(QPointF(0, 0), m_layer);
}

}  // namespace tambrel::deck::ui
