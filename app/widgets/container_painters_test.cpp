/*
 * Pins down two painters without a window: the tests ask each for its computed rectangles, fills
 * or lines and, where layering or clipping matters, paint into an image and read single pixels.
 * The preview tests build their sketches with lists() and render through paintTile(); the backdrop
 * tests start from plain colours or from a theme look. Whether a new painter counts as different
 * from an old one is asked through shouldRepaint(), apart from the drawing.
 */
#include "widgets/container_painters.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <numbers>

#include "shell/theme_look.h"
#include "widgets/look.h"

namespace tambrel::widgets {
namespace {

// The four colours are opaque and distinct, so one pixel tells which layer lies on top there. Red
// minus green is 160 for the accent and 0 for the panel, which makes that difference a measure of
// the accent in a sheet's fill.
const QColor kAccent(200, 40, 40);
const QColor kPanel(240, 240, 240);
const QColor kOutline(20, 20, 120);
const QColor kBlock(30, 160, 60);

// The image starts out transparent, so alpha 0 at a pixel afterwards means that nothing was
// painted there.
QImage paintTile(const ContainerPreviewPainter& painter, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    painter.paint(p, QSizeF(size));
    return image;
}

// Rectangles are fractions of the tile, 0 to 1 on each axis. Each call makes a new object, which
// the repaint test relies on.
std::shared_ptr<const PaintLists> lists(std::vector<PreviewBlock> blocks,
                                        std::vector<QRectF> strips = {}) {
    auto out = std::make_shared<PaintLists>();
    out->blocks = std::move(blocks);
    out->strips = std::move(strips);
    return out;
}

TEST(ContainerPreviewPainter, AnEmptySketchStillDrawsPanelOutlineAndBand) {
    const ContainerPreviewPainter painter(PaintLists::empty(), kAccent, kPanel, kOutline, false);
    EXPECT_TRUE(painter.sheets({200, 150}).empty());
    EXPECT_EQ(painter.panelRect({200, 150}), QRectF(0, 0, 200, 150));
    EXPECT_EQ(painter.bandRect({200, 150}), QRectF(0, 0, 200, 5));
    const QImage image = paintTile(painter, {200, 150});
    EXPECT_EQ(image.pixelColor(100, 2), kAccent);   // the band
    EXPECT_EQ(image.pixelColor(100, 80), kPanel);   // the panel
    EXPECT_EQ(image.pixelColor(0, 75).alpha() > 0, true);  // the outline on the edge
    EXPECT_EQ(image.pixelColor(1, 1).alpha(), 0);   // outside the rounded corner
}

TEST(ContainerPreviewPainter, AStackFansOutBelowAShorterPanelThatClipsTheBlocks) {
    // One block over the tile's bottom tenth: below the stacked panel, so it is cut off.
    const auto sketch = lists({{QRectF(QPointF(0.1, 0.9), QPointF(0.9, 1.0)), kBlock, true}});
    // With the stack switched on, the panel gives up 28 of the 150 units of height, and the sheets
    // end at 152, 154 and 156, past the tile's own bottom edge.
    const ContainerPreviewPainter painter(sketch, kAccent, kPanel, kOutline, true);
    const QSizeF size(200, 150);
    const auto sheets = painter.sheets(size);
    ASSERT_EQ(sheets.size(), 3u);
    // Deepest first: each narrower by 7 on each side and 2 lower than the one above it.
    EXPECT_EQ(sheets[0].rect, QRectF(QPointF(21, 21), QPointF(179, 156)));
    EXPECT_EQ(sheets[1].rect, QRectF(QPointF(14, 14), QPointF(186, 154)));
    EXPECT_EQ(sheets[2].rect, QRectF(QPointF(7, 7), QPointF(193, 152)));
    // The deeper the sheet, the more of the accent it takes.
    EXPECT_GT(sheets[0].fill.red() - sheets[0].fill.green(),
              sheets[2].fill.red() - sheets[2].fill.green());
    EXPECT_EQ(painter.panelRect(size), QRectF(0, 0, 200, 122));
    // The block keeps its place over the whole tile height.
    ASSERT_EQ(painter.blockFills(size).size(), 1u);
    // 0.9 of the height 150 is 135, already below the panel's bottom at 122. The fill is still
    // listed, and only the clipping in paint() hides it; the pixel read at y 140 lies inside this
    // rectangle.
    EXPECT_EQ(painter.blockFills(size)[0].rect, QRectF(QPointF(20, 135), QPointF(180, 150)));
    const QImage image = paintTile(painter, size.toSize());
    EXPECT_NE(image.pixelColor(100, 140), kBlock);  // under a sheet, outside the panel
    EXPECT_EQ(image.pixelColor(100, 60), kPanel);
}

TEST(ContainerPreviewPainter, TinyBlocksAndLowStripsAreLeftOutAndFadedBlocksAreSeeThrough) {
    const QSizeF size(100, 100);
    // At 100 by 100 a fraction of 0.01 is one pixel. A block is dropped when either side is too
    // small, a strip only for its height: the one 0.1 wide and 5 high stays.
    const auto sketch = lists(
        {
            {QRectF(QPointF(0.1, 0.1), QPointF(0.5, 0.5)), kBlock, true},
            {QRectF(QPointF(0.6, 0.1), QPointF(0.9, 0.5)), kBlock, false},
            {QRectF(QPointF(0.1, 0.6), QPointF(0.107, 0.9)), kBlock, true},  // 0.7 wide
            {QRectF(QPointF(0.1, 0.6), QPointF(0.9, 0.607)), kBlock, true},  // 0.7 high
        },
        {
            QRectF(QPointF(0.1, 0.7), QPointF(0.101, 0.75)),  // narrow: still a line
            QRectF(QPointF(0.1, 0.8), QPointF(0.9, 0.807)),   // too low
        });
    const ContainerPreviewPainter painter(sketch, kAccent, kPanel, kOutline, false);
    const auto blocks = painter.blockFills(size);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].color, kBlock);
    // The first block is 40 by 40, so its corner radius comes to 5.6.
    EXPECT_NEAR(blocks[0].radius, 0.14 * 40, 1e-9);
    // The tolerance leaves room for an alpha rounded to 1/255, a step of about 0.004.
    EXPECT_NEAR(blocks[1].color.alphaF(), 0.55, 0.01);
    const auto strips = painter.stripFills(size);
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_DOUBLE_EQ(strips[0].radius, 2.0);
    EXPECT_NEAR(strips[0].rect.width(), 0.1, 1e-9);
}

TEST(ContainerPreviewPainter, RepaintsForAnotherSketchObjectOrAnyChangedInput) {
    const auto sketch = lists({{QRectF(0, 0, 1, 1), kBlock, true}});
    const ContainerPreviewPainter base(sketch, kAccent, kPanel, kOutline, false);
    EXPECT_FALSE(ContainerPreviewPainter(sketch, kAccent, kPanel, kOutline, false)
                     .shouldRepaint(base));
    // An equal sketch in another object still counts as another sketch.
    EXPECT_TRUE(ContainerPreviewPainter(lists({{QRectF(0, 0, 1, 1), kBlock, true}}), kAccent,
                                        kPanel, kOutline, false)
                    .shouldRepaint(base));
    EXPECT_TRUE(
        ContainerPreviewPainter(sketch, kAccent, kPanel, kOutline, true).shouldRepaint(base));
    EXPECT_TRUE(
        ContainerPreviewPainter(sketch, kOutline, kPanel, kOutline, false).shouldRepaint(base));
    // One shared empty object has to come back each time; a fresh one per call would count as
    // another sketch and make empty tiles repaint.
    EXPECT_EQ(PaintLists::empty(), PaintLists::empty());
}

TEST(LookBackdropPainter, FourteenParallelLinesCrossTheAreaAtThirtyDegrees) {
    const LookBackdropPainter painter(Qt::black, Qt::yellow, Qt::white, true);
    const QSizeF size(300, 400);
    const double d = 500;  // the diagonal
    const auto lines = painter.hatchLines(size);
    ASSERT_EQ(lines.size(), 14u);
    const QPointF centre(150, 200);
    // The unit normal of a line that falls to the right at 30 degrees, whose direction is
    // (sqrt(3)/2, 1/2).
    const QPointF across(-0.5, std::sqrt(3.0) / 2);
    for (size_t k = 0; k < lines.size(); ++k) {
        const QLineF& line = lines[k];
        EXPECT_NEAR(line.length(), 2 * d, 1e-6) << k;
        // QLineF measures angles counter-clockwise, so such a line reads 330, or 150 when its ends
        // are swapped; modulo 180 both give 150.
        EXPECT_NEAR(std::fmod(line.angle() + 360, 180), 150, 1e-6) << k;  // y grows downwards
        // Its middle lies on the normal through the centre, evenly spaced from -d/2 to d/2.
        const QPointF mid = line.center() - centre;
        const double v = mid.x() * across.x() + mid.y() * across.y();
        // Fourteen lines leave thirteen gaps of 500 / 13, about 38.5: k = 0 gives -250 and k = 13
        // gives 250.
        EXPECT_NEAR(v, -d / 2 + static_cast<double>(k) * d / 13, 1e-6) << k;
        // A zero cross product means that the middle has no offset along the line's own direction.
        EXPECT_NEAR(mid.x() * across.y() - mid.y() * across.x(), 0, 1e-6) << k;
    }
    EXPECT_EQ(LookBackdropPainter::glowCentre(size), QPointF(150, 120));
    EXPECT_DOUBLE_EQ(LookBackdropPainter::glowRadius(size), 340);
}

TEST(LookBackdropPainter, HighContrastLooksGetTheFlatBackgroundOnly) {
    for (const shell::ThemeSlot slot : shell::kThemeSlots) {
        const shell::ThemeLook look = shell::basePaletteFor(slot);
        const LookBackdropPainter painter = LookBackdropPainter::fromLook(look);
        EXPECT_EQ(painter.textured(), !look.highContrast) << shell::storageKey(slot);
        if (!look.highContrast) continue;
        EXPECT_TRUE(painter.hatchLines({200, 100}).empty());
        QImage image(200, 100, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixels are read.
            QPainter p(&image);
            painter.paint(p, QSizeF(200, 100));
        }
        const QColor flat = toQColor(look.background);
        for (int y = 0; y < 100; y += 7) {
            for (int x = 0; x < 200; x += 7) ASSERT_EQ(image.pixelColor(x, y), flat) << x << "," << y;
        }
    }
}

TEST(LookBackdropPainter, ATexturedLookGlowsAndRepaintsWhenAnInputChanges) {
    shell::ThemeLook look = shell::basePaletteFor(shell::ThemeSlot::Dark);
    look.backdropDecoration = true;
    const LookBackdropPainter painter = LookBackdropPainter::fromLook(look);
    // The centre found above, half the width and 0.3 of the height, falls on (100, 30) at this
    // size, the pixel read below.
    QImage image(200, 100, QImage::Format_ARGB32);
    {
        QPainter p(&image);
        painter.paint(p, QSizeF(200, 100));
    }
    // Lit near the glow's centre, plain background far from it.
    EXPECT_NE(image.pixelColor(100, 30), toQColor(look.background));
    EXPECT_FALSE(LookBackdropPainter::fromLook(look).shouldRepaint(painter));
    // Only this one field changes, so a repaint can come from nothing else.
    look.backdropDecoration = false;
    EXPECT_TRUE(LookBackdropPainter::fromLook(look).shouldRepaint(painter));
}

}  // namespace
}  // namespace tambrel::widgets
