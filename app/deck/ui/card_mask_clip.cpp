#include "deck/ui/card_mask_clip.h"

#include <QtCore/QCache>
#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QIODevice>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cmath>
#include <memory>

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

namespace {

// The cut pictures parts share, by what they show. A portrait card's picture is about 130 KB:
// the budget holds a few screens of distinct cards.
constexpr qsizetype kSharedBudgetKiB = 48 * 1024;

// What a part's outlines erase, as the cover of everything outside any of them, with the bands
// of rows it touches at all: the outlines are filled once per size, and each cut after that is
// a plain erase of those bands. Erasing by the union of the outsides keeps what erasing by each
// outside in turn keeps: (1 - a)(1 - b) of each pixel.
struct OutsideMask {
    QImage cover;
    std::vector<bool> bands;  // of kCutBandRows device rows each
};
constexpr int kCutBandRows = 48;
// Up to 64 rows go to one span run, which the raster engine keeps on the calling thread.
constexpr int kDrawBandRows = 64;
constexpr qsizetype kMaskBudgetKiB = 8 * 1024;

constexpr const char* kCutCachesName = "tambrelCutCaches";

// What every cut layer shares, held as a child of the application object: the cut pictures, the
// outside masks, and the one mask too large to keep among them.
class CutCaches : public QObject {
public:
    explicit CutCaches(QObject* application)
        : QObject(application), pictures(kSharedBudgetKiB), masks(kMaskBudgetKiB) {
        setObjectName(QLatin1String(kCutCachesName));
    }
    QCache<QByteArray, QImage> pictures;
    QCache<QByteArray, OutsideMask> masks;
    OutsideMask unkept;
};

CutCaches& cutCaches() {
    QCoreApplication* application = QCoreApplication::instance();
    // As with widgets themselves, nothing is cut before the application object.
    if (application == nullptr) qFatal("cutCaches: no application object");
    auto* caches = application->findChild<CutCaches*>(QLatin1String(kCutCachesName),
                                                      Qt::FindDirectChildrenOnly);
    if (caches == nullptr) caches = new CutCaches(application);
    return *caches;
}

QCache<QByteArray, QImage>& sharedPictures() { return cutCaches().pictures; }

void writePath(QDataStream& out, const QPainterPath& path) {
    out << qint32(path.fillRule()) << qint32(path.elementCount());
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        out << qint32(e.type) << e.x << e.y;
    }
}

// Everything the cut picture depends on besides the part's own drawing.
QByteArray shareKey(const QByteArray& drawing, const QRectF& area, qreal dpr,
                    const CutLayer::Cut& cut) {
    QByteArray key;
    QDataStream out(&key, QIODevice::WriteOnly);
    out << drawing << area << dpr << qint32(cut.outlines.size());
    for (const QPainterPath& outline : cut.outlines) writePath(out, outline);
    out << (cut.picture ? cut.picture->cacheKey() : qint64(0)) << cut.pictureArea;
    return key;
}

const OutsideMask& outsideMask(const QRectF& area, QSize pixels, qreal dpr,
                               const std::vector<QPainterPath>& outlines) {
    QCache<QByteArray, OutsideMask>& masks = cutCaches().masks;
    QByteArray key;
    {
        QDataStream out(&key, QIODevice::WriteOnly);
        out << area << dpr << qint32(outlines.size());
        for (const QPainterPath& outline : outlines) writePath(out, outline);
    }
    if (const OutsideMask* hit = masks.object(key)) return *hit;
    auto mask = std::make_unique<OutsideMask>();
    mask->cover = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    mask->cover.setDevicePixelRatio(dpr);
    mask->cover.fill(Qt::transparent);
    {
        QPainter p(&mask->cover);
        p.translate(-area.topLeft());
        p.setRenderHint(QPainter::Antialiasing);
        for (const QPainterPath& outline : outlines) {
            QPainterPath outside;
            outside.addRect(area);
            outside.addPath(outline);
            outside.setFillRule(Qt::OddEvenFill);
            p.fillPath(outside, Qt::black);
        }
    }
    const int rows = mask->cover.height();
    mask->bands.assign(size_t((rows + kCutBandRows - 1) / kCutBandRows), false);
    for (int y = 0; y < rows; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(mask->cover.constScanLine(y));
        if (std::any_of(line, line + mask->cover.width(), [](QRgb px) { return qAlpha(px) != 0; }))
            mask->bands[size_t(y / kCutBandRows)] = true;
    }
    const qsizetype cost = std::max<qsizetype>(1, mask->cover.sizeInBytes() / 1024);
    // A mask larger than the whole budget is not kept among the others, only until the next.
    if (cost > masks.maxCost()) {
        OutsideMask& unkept = cutCaches().unkept;
        unkept = std::move(*mask);
        return unkept;
    }
    const OutsideMask* kept = mask.get();
    masks.insert(key, mask.release(), cost);
    return *kept;
}

// Draws a part's cut picture at `area`'s corner. A card-sized picture drawn in one step goes to
// the raster engine's thread pool, and for a card waking the workers costs more than the draw:
// it is drawn in bands of rows that each stay on the calling thread, where it lands unscaled on
// whole device pixels, so that each band draws what the whole draw does.
void drawCutPicture(QPainter& painter, const QRectF& area, const QImage& image) {
    const QTransform transform = painter.combinedTransform();
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const QPointF at = transform.map(area.topLeft()) * dpr;
    if (transform.type() > QTransform::TxTranslate || image.devicePixelRatio() != dpr ||
        at != QPointF(at.toPoint())) {
        painter.drawImage(area.topLeft(), image);
        return;
    }
    paintInBands(painter, area, kDrawBandRows,
                 [&](QPainter& band) { band.drawImage(area.topLeft(), image); });
}

}  // namespace

int CutLayer::sharedCount() { return int(sharedPictures().count()); }

void CutLayer::clearShared() { sharedPictures().clear(); }

void CutLayer::draw(QPainter& painter, const QRectF& area, const Cut& cut,
                    const std::function<void(QPainter&)>& paint, const QByteArray& drawing) {
    if (area.isEmpty()) return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const QSize pixels = (area.size() * dpr).toSize();
    if (pixels.isEmpty()) return;
    const QByteArray key = drawing.isEmpty() ? QByteArray() : shareKey(drawing, area, dpr, cut);
    const bool current = m_valid && m_area == area && m_image.size() == pixels &&
                         m_image.devicePixelRatio() == dpr && key == m_key;
    if (!current && !key.isEmpty()) {
        if (const QImage* shared = sharedPictures().object(key)) {
            m_image = *shared;
            m_area = area;
            m_key = key;
            m_valid = true;
        }
    }
    if (!m_valid || m_area != area || m_image.size() != pixels ||
        m_image.devicePixelRatio() != dpr || key != m_key) {
        m_image = paintCut(area, pixels, dpr, cut, paint, std::move(m_image));
        m_area = area;
        m_key = key;
        m_valid = true;
        if (!key.isEmpty())
            sharedPictures().insert(key, new QImage(m_image),
                                    std::max<qsizetype>(1, m_image.sizeInBytes() / 1024));
    }
    drawCutPicture(painter, area, m_image);
}

QImage CutLayer::paintCut(const QRectF& area, QSize pixels, qreal dpr, const Cut& cut,
                          const std::function<void(QPainter&)>& paint, QImage image) {
    if (image.size() != pixels) image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);  // also detaches from a picture shared before
    QPainter p(&image);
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
    // outline's anti-aliased cover, band by band, and only where the mask has any.
    if (!cut.outlines.empty()) {
        const OutsideMask& mask = outsideMask(area, pixels, dpr, cut.outlines);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        for (size_t band = 0; band < mask.bands.size(); ++band) {
            if (!mask.bands[band]) continue;
            const int top = int(band) * kCutBandRows;
            const int rows = std::min(kCutBandRows, pixels.height() - top);
            const QRect source(0, top, pixels.width(), rows);
            p.drawImage(QRectF(area.left(), area.top() + top / dpr, area.width(), rows / dpr),
                        mask.cover, source);
        }
    }
    p.end();
    return image;
}

void CutLayer::drawTinted(QPainter& painter, const QRectF& area, const Cut& cut,
                          const std::function<void(QPainter&, const QColor&)>& paint,
                          const QByteArray& shape, const QColor& color, const QImage& over,
                          const QByteArray& overName) {
    if (area.isEmpty()) return;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const QSize pixels = (area.size() * dpr).toSize();
    if (pixels.isEmpty()) return;
    QByteArray drawing;
    {
        QDataStream out(&drawing, QIODevice::WriteOnly);
        out << QByteArrayLiteral("tinted") << shape << qint32(color.alpha());
    }
    // The cover of this shape, cut; then this colour's tint of it (the colour's picture is
    // shared as any other).
    const QByteArray coverKey = shareKey(drawing, area, dpr, cut);
    QByteArray key = coverKey;
    {
        QDataStream out(&key, QIODevice::WriteOnly | QIODevice::Append);
        out << quint32(color.rgba());
        if (!over.isNull()) out << QByteArrayLiteral("over") << overName;
    }
    const bool current = m_valid && m_area == area && m_image.size() == pixels &&
                         m_image.devicePixelRatio() == dpr && key == m_key;
    if (!current) {
        if (const QImage* shared = sharedPictures().object(key)) {
            m_image = *shared;
        } else {
            const QImage* cover = sharedPictures().object(coverKey);
            QImage painted;
            if (!cover) {
                const QColor white(255, 255, 255, color.alpha());
                painted = paintCut(
                    area, pixels, dpr, cut, [&](QPainter& p) { paint(p, white); }, QImage());
                sharedPictures().insert(coverKey, new QImage(painted),
                                        std::max<qsizetype>(1, painted.sizeInBytes() / 1024));
                cover = &painted;
            }
            // Each cover alpha a gives the colour at a: one table for the whole picture.
            QRgb tint[256];
            for (int a = 0; a < 256; ++a)
                tint[a] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), a));
            QImage image(cover->size(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            const int width = image.width();
            const int height = image.height();
            // The overlay is laid on the tint where it covers and as much as it covers (source
            // atop): the same as the part and the overlay painted together and cut once.
            const bool overlaid = !over.isNull() && over.size() == image.size() &&
                                  over.format() == QImage::Format_ARGB32_Premultiplied;
            for (int y = 0; y < height; ++y) {
                const auto* in = reinterpret_cast<const QRgb*>(cover->constScanLine(y));
                auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
                if (!overlaid) {
                    for (int x = 0; x < width; ++x) out[x] = tint[qAlpha(in[x])];
                    continue;
                }
                const auto* veil = reinterpret_cast<const QRgb*>(over.constScanLine(y));
                for (int x = 0; x < width; ++x) {
                    const QRgb d = tint[qAlpha(in[x])];
                    const QRgb v = veil[x];
                    const uint da = qAlpha(d);
                    const uint keep = 255 - qAlpha(v);
                    auto mix = [&](uint sc, uint dc) { return (sc * da + dc * keep + 127) / 255; };
                    out[x] = qRgba(int(mix(qRed(v), qRed(d))), int(mix(qGreen(v), qGreen(d))),
                                   int(mix(qBlue(v), qBlue(d))), int(da));
                }
            }
            m_image = std::move(image);
            sharedPictures().insert(key, new QImage(m_image),
                                    std::max<qsizetype>(1, m_image.sizeInBytes() / 1024));
        }
        m_area = area;
        m_key = key;
        m_valid = true;
    }
    drawCutPicture(painter, area, m_image);
}

void paintInBands(QPainter& painter, const QRectF& rect, int rows,
                  const std::function<void(QPainter&)>& paint) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const double step = std::max(1, rows) / std::max<qreal>(dpr, 1e-3);
    for (double y = rect.top(); y < rect.bottom(); y += step) {
        painter.save();
        painter.setClipRect(QRectF(rect.left(), y, rect.width(), std::min(step, rect.bottom() - y)),
                            Qt::IntersectClip);
        paint(painter);
        painter.restore();
    }
}

void fillInBands(QPainter& painter, const QRectF& rect, const QColor& color) {
    // Up to 64 rows go to one span run, which the raster engine keeps on the calling thread.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const double step = 64 / std::max<qreal>(dpr, 1e-3);
    for (double y = rect.top(); y < rect.bottom(); y += step)
        painter.fillRect(QRectF(rect.left(), y, rect.width(), std::min(step, rect.bottom() - y)),
                         color);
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
