#include "deck/ui/card_mask_clip.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "deck/ui/card_mask_path.h"
#include "testing/case_name.h"

namespace tambrel::deck::ui {
namespace {

// A clip to a card's rounded corners, as faces cut themselves to roundedCardPath.
CardClip roundedClip(double radius) {
    return {[radius](QSizeF size) { return roundedCardPath(size, radius); }, nullptr};
}

using graph::CardMask;

// An opaque box of one colour.
class Swatch : public QWidget {
public:
    Swatch(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_color);
    }

private:
    QColor m_color;
};

// A card-like widget at (10, 10) inside a host: a full-size picture, and on it two boxes that
// reach into the corners (grandchildren, so the cut has to hold below the first level too) and
// a half-transparent band across the middle.
struct Scene {
    QWidget host;
    QWidget* content;

    explicit Scene(QSize size) {
        host.resize(size + QSize(20, 20));
        content = new QWidget(&host);
        content->setGeometry(QRect(QPoint(10, 10), size));
        auto* picture = new Swatch(QColor(200, 40, 40), content);
        picture->setGeometry(QRect(QPoint(0, 0), size));
        (new Swatch(QColor(30, 60, 220), picture))->setGeometry(0, 0, 40, 40);
        (new Swatch(QColor(20, 180, 60), picture))
            ->setGeometry(size.width() - 40, size.height() - 40, 40, 40);
        (new Swatch(QColor(255, 255, 255, 128), content))
            ->setGeometry(0, size.height() / 2 - 10, size.width(), 20);
    }

    [[nodiscard]] QImage render(double dpr) {
        QImage out((QSizeF(host.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(dpr);
        out.fill(Qt::transparent);
        QPainter p(&out);
        host.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        p.end();
        return out;
    }
};

// What cutting the content should give: the content drawn whole in a layer of its own, that layer
// kept only where the anti-aliased outline (or the picture) covers it, laid down at its place.
QImage cutByLayer(Scene& scene, const CardClip& clip, double dpr) {
    const QSize size = scene.content->size();
    QImage layer((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        scene.content->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QImage shape(layer.size(), QImage::Format_ARGB32_Premultiplied);
    shape.setDevicePixelRatio(dpr);
    shape.fill(Qt::transparent);
    {
        QPainter s(&shape);
        s.setRenderHint(QPainter::Antialiasing);
        s.setRenderHint(QPainter::SmoothPixmapTransform);
        if (clip.picture) {
            s.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), *clip.picture);
        } else {
            s.fillPath(*clip.path(QSizeF(size)), Qt::black);
        }
    }
    {
        QPainter p(&layer);
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, shape);
    }
    QImage out((QSizeF(scene.host.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(scene.content->pos(), layer);
    return out;
}

// The alphas of the 3 x 3 pixels around (x, y): all equal to `alpha`?
bool neighbourhoodIs(const QImage& image, int x, int y, int alpha) {
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = std::clamp(x + dx, 0, image.width() - 1);
            const int ny = std::clamp(y + dy, 0, image.height() - 1);
            if (qAlpha(image.pixel(nx, ny)) != alpha) return false;
        }
    }
    return true;
}

struct Comparison {
    int outside = 0;       // pixels the outline leaves out, by a margin
    int inside = 0;        // pixels the outline holds, by a margin
    int wrongOutside = 0;  // of those, drawn on
    int wrongInside = 0;   // of those, not exactly the content
    int edgeAlphaGap = 0;  // the largest alpha difference on the anti-aliased edge
};

// Away from the edge the cut must match pixel for pixel: nothing at all outside, the content
// exactly inside. On the anti-aliased edge the cover may round one or two steps apart.
Comparison compare(const QImage& got, const QImage& expected) {
    Comparison c;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb want = expected.pixel(x, y);
            const QRgb have = got.pixel(x, y);
            if (neighbourhoodIs(expected, x, y, 0)) {
                ++c.outside;
                if (have != 0) ++c.wrongOutside;
            } else if (neighbourhoodIs(expected, x, y, 255)) {
                ++c.inside;
                if (have != want) ++c.wrongInside;
            } else {
                c.edgeAlphaGap = std::max(c.edgeAlphaGap, std::abs(qAlpha(have) - qAlpha(want)));
            }
        }
    }
    return c;
}

struct CutCase {
    const char* name;
    CardClip clip;
    QSize size;
    double dpr;
};

class MaskCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(MaskCut, LooksLikeTheContentCutByItsOutline) {
    const CutCase& c = GetParam();
    Scene scene(c.size);
    const QImage expected = cutByLayer(scene, c.clip, c.dpr);
    auto* effect = new CardMaskEffect(c.clip, scene.content);
    scene.content->setGraphicsEffect(effect);
    const QImage got = scene.render(c.dpr);
    ASSERT_EQ(got.size(), expected.size());
    const Comparison r = compare(got, expected);
    // The corners of the content always lie outside every outline, the middle inside.
    EXPECT_GT(r.outside, 0);
    EXPECT_GT(r.inside, 0);
    EXPECT_EQ(qAlpha(got.pixel(QPoint(12, 12) * c.dpr)), 0);
    EXPECT_EQ(got.pixel((QPoint(10, 10) + QPoint(c.size.width() / 2, c.size.height() / 4)) * c.dpr),
              qRgb(200, 40, 40));
    EXPECT_EQ(r.wrongOutside, 0);
    EXPECT_EQ(r.wrongInside, 0);
    EXPECT_LE(r.edgeAlphaGap, 2);
}

CardClip bandPictureClip() {
    // Opaque in a middle band, clear at both sides, as a custom mask picture is.
    auto picture = std::make_shared<QImage>(64, 64, QImage::Format_ARGB32_Premultiplied);
    picture->fill(Qt::transparent);
    QPainter p(picture.get());
    p.fillRect(16, 0, 32, 64, Qt::black);
    p.end();
    return CardClip{{}, std::move(picture)};
}

CardClip outline(CardMask mask) { return maskOutlineClip(mask); }

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskCut,
    ::testing::Values(
        CutCase{"rounded corners of a card", roundedClip(12), {135, 240}, 1},
        CutCase{"a chibi pill", roundedClip(999), {90, 56}, 1},
        CutCase{"rounded mask", outline(CardMask::Rounded), {135, 240}, 1},
        CutCase{"oval mask", outline(CardMask::Oval), {135, 240}, 1},
        CutCase{"arch mask", outline(CardMask::Arch), {135, 240}, 1},
        CutCase{"hexagon mask", outline(CardMask::Hexagon), {135, 240}, 1},
        CutCase{"star mask", outline(CardMask::Star), {135, 240}, 1},
        CutCase{"notched mask", outline(CardMask::Notched), {140, 140}, 1},
        CutCase{"star mask at twice the density", outline(CardMask::Star), {135, 240}, 2},
        CutCase{"rounded corners at twice the density", roundedClip(12), {135, 240}, 2},
        CutCase{"a custom mask picture", bandPictureClip(), {135, 240}, 1}),
    testing::ByCaseName());

TEST(MaskCutNone, AClipWithoutOutlineOrPictureDrawsTheWidgetWhole) {
    Scene scene({135, 240});
    scene.content->setGraphicsEffect(
        new CardMaskEffect(CardClip{[](QSizeF) { return std::optional<QPainterPath>(); }, {}}));
    const QImage got = scene.render(1);
    EXPECT_EQ(got.pixel(10, 10), qRgb(30, 60, 220));
    EXPECT_EQ(got.pixel(10 + 134, 10 + 239), qRgb(20, 180, 60));
    scene.content->setGraphicsEffect(new CardMaskEffect(CardClip{}));
    EXPECT_EQ(scene.render(1).pixel(10, 10), qRgb(30, 60, 220));
}

TEST(MaskCutChange, ANewClipTakesEffectOnTheNextPaint) {
    Scene scene({135, 240});
    auto* effect = new CardMaskEffect(CardClip{});
    scene.content->setGraphicsEffect(effect);
    EXPECT_EQ(scene.render(1).pixel(11, 11), qRgb(30, 60, 220));
    effect->setClip(maskOutlineClip(CardMask::Oval));
    EXPECT_EQ(qAlpha(scene.render(1).pixel(11, 11)), 0);
}

// A cut part lands where it is drawn as one draw of its picture does, whether it lands on whole
// pixels or not, and under a scale: a part taller than a band of rows is laid band by band only
// where that gives the same pixels.
struct PlacementCase {
    const char* name;
    QTransform transform;
};

class CutLayerPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(CutLayerPlacement, LandsAsOneDrawOfItsPictureDoes) {
    const QRectF area(4, 6, 90, 230);
    CutLayer::Cut cut;
    cut.outlines.push_back(roundedCardPath(area.size(), 14).translated(area.topLeft()));
    const auto paint = [&](QPainter& p) {
        QLinearGradient shade(area.topLeft(), area.bottomRight());
        shade.setColorAt(0, QColor(200, 40, 90, 230));
        shade.setColorAt(1, QColor(30, 160, 220, 120));
        p.fillRect(area, shade);
    };
    CutLayer layer;
    QImage picture(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.translate(-area.topLeft());
        layer.draw(p, area, cut, paint);
    }
    const auto ground = [] {
        QImage image(140, 280, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(240, 230, 200, 200));
        return image;
    };
    QImage want = ground();
    {
        QPainter p(&want);
        p.setTransform(GetParam().transform);
        p.drawImage(area.topLeft(), picture);
    }
    QImage got = ground();
    {
        QPainter p(&got);
        p.setTransform(GetParam().transform);
        layer.draw(p, area, cut, paint);
    }
    EXPECT_TRUE(got == want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CutLayerPlacement,
    ::testing::Values(PlacementCase{"whole pixels", QTransform::fromTranslate(7, 3)},
                      PlacementCase{"half pixels", QTransform::fromTranslate(2.5, 0.5)},
                      PlacementCase{"scaled", QTransform::fromScale(1.2, 1.1)}),
    testing::ByCaseName());

}  // namespace
}  // namespace tambrel::deck::ui
