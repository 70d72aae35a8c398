#pragma once

#include <QtGui/QImage>
#include <QtGui/QPainterPath>
#include <QtWidgets/QGraphicsEffect>
#include <functional>
#include <optional>
#include <vector>

#include "deck/ui/card_mask_image.h"
#include "graph/member.h"

namespace tambrel::deck::ui {

// What a widget is cut to: a path at its size, or a picture whose transparency is the mask.
struct CardClip {
    // The outline at a size, a simple closed shape within the bounds; none: the full rectangle.
    std::function<std::optional<QPainterPath>(QSizeF)> path;
    // A custom mask picture, stretched to the widget's bounds; the widget stays visible only
    // where the picture is opaque.
    MaskPicture picture;
};
// The clip of a drawn mask (its outline).
[[nodiscard]] CardClip maskOutlineClip(graph::CardMask mask);
// The path of a rounded rectangle of `radius` in `size`, the radius clamped to half the smaller
// side (so 999 gives a pill or a circle).
[[nodiscard]] QPainterPath roundedCardPath(QSizeF size, double radius);

// A part of a widget that cuts itself: drawn once into a picture of its own, cut anti-aliased to
// the outlines it must stay inside (and by a mask picture's transparency), then drawn from that
// picture until the widget says its drawing changed. Cutting the part alone, where it is
// painted, keeps the rest of the card out of an off-screen layer.
class CutLayer {
public:
    struct Cut {
        // Each outline the part stays inside, in the widget's coordinates.
        std::vector<QPainterPath> outlines;
        // A mask picture stretched to `pictureArea`; the part stays only where it is opaque.
        MaskPicture picture;
        QRectF pictureArea;
    };
    // The drawing changed: the next draw paints the part again.
    void invalidate() { m_valid = false; }
    // Draws the part covering `area` (widget coordinates) through `painter`, painting it first
    // with `paint` (given a painter in widget coordinates) when the drawing changed or the area
    // or pixel ratio differ from the last draw.
    //
    // `drawing`, when not empty, names everything `paint` depends on (its picture, colours,
    // letter and font): parts with the same name, area, cut and pixel ratio share one picture,
    // so a card built again, shown twice or resized back to a width it had is not painted anew.
    // Empty: the part's picture is its own.
    void draw(QPainter& painter, const QRectF& area, const Cut& cut,
              const std::function<void(QPainter&)>& paint, const QByteArray& drawing = {});
    // Draws a part painted all in one colour, as draw() does, for parts that differ only in
    // their colour (the initials faces of members without a picture): `paint` draws the part in
    // the colour it is given, and is called once per `shape` (everything it depends on but the
    // colour), area, cut, pixel ratio and alpha, in opaque white; that cut cover is kept and
    // each colour is a tint of it. Tinting a cut of one colour gives what cutting the part
    // painted in the colour gives, to a step of rounding. `over`, when not null, is a picture of
    // the area (at its pixel ratio, named by `overName`) laid over the part before the cut, as
    // the shading of a card's picture is.
    void drawTinted(QPainter& painter, const QRectF& area, const Cut& cut,
                    const std::function<void(QPainter&, const QColor&)>& paint,
                    const QByteArray& shape, const QColor& color, const QImage& over = QImage(),
                    const QByteArray& overName = {});
    [[nodiscard]] bool isValid() const { return m_valid; }
    // The shared pictures held now, and dropping them all (tests and benchmarks start cold).
    [[nodiscard]] static int sharedCount();
    static void clearShared();

private:
    // The picture of `paint` cut as the cut says, at `pixels` (a new one each call).
    static QImage paintCut(const QRectF& area, QSize pixels, qreal dpr, const Cut& cut,
                           const std::function<void(QPainter&)>& paint, QImage reuse);

    QImage m_image;
    QRectF m_area;
    QByteArray m_key;
    bool m_valid = false;
};

// Fills `rect` with `color` in bands of a few rows: the raster engine hands a fill of many rows
// to its thread pool, and for a card-sized fill waking the workers costs more than the fill.
void fillInBands(QPainter& painter, const QRectF& rect, const QColor& color);
// Runs `paint` once per band of at most `rows` device rows of `rect`, clipped to the band, for
// shapes (a large glyph's outline) whose fill would otherwise go to the thread pool.
void paintInBands(QPainter& painter, const QRectF& rect, int rows,
                  const std::function<void(QPainter&)>& paint);

// Draws its widget through a CardClip, anti-aliased. A clip without path or picture turns the
// effect off, so the widget paints as if it had none.
class CardMaskEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit CardMaskEffect(CardClip clip, QObject* parent = nullptr);
    void setClip(CardClip clip);
    [[nodiscard]] const CardClip& clip() const { return m_clip; }

protected:
    void draw(QPainter* painter) override;

private:
    CardClip m_clip;
    QImage m_layer;  // kept between paints: a card repaints at the same size
};

}  // namespace tambrel::deck::ui
