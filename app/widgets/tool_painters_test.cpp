/*
 * Checks the geometry of the tool painters against numbers worked out by hand. The arc is also
 * painted into an image and its pixels read back, while the chart, trail and crop tests stay with
 * the methods that return rectangles, points or dots. The painters keep no state between calls, so
 * each case builds its own painter and needs no set-up or order. A change to a slot count, ceiling
 * or sample limit in the header shows up here as a changed coordinate or size.
 */
#include "widgets/tool_painters.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

namespace tambrel::widgets {
namespace {

TEST(LoadingArcPainter, StrokesInsideTheCentredSquare) {
    EXPECT_EQ(LoadingArcPainter::arcRect(QSizeF(148, 148)), QRectF(1, 1, 146, 146));
    // The width sets the side, 124 - 2 = 122, and the height only centres it: (200 - 122) / 2 =
    // 39.
    EXPECT_EQ(LoadingArcPainter::arcRect(QSizeF(124, 200)), QRectF(1, 39, 122, 122));
    // Drawn: the arc runs from just left of 12 o'clock clockwise to about 1 o'clock, so the
    // top of the ring holds colour and its bottom none.
    QImage image(148, 148, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill the alpha checks below would read
    // leftovers.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&image);
        LoadingArcPainter(QColor(255, 0, 0)).paint(p, QSizeF(148, 148));
    }
    int top = 0;
    // The maximum over a stretch of the top row is taken because the shading starts at opacity 0,
    // so a single pixel near the start could be blank.
    for (int x = 74; x < 110; ++x) top = std::max(top, image.pixelColor(x, 1).alpha());
    EXPECT_GT(top, 0);
    EXPECT_EQ(image.pixelColor(74, 146).alpha(), 0);
}

TEST(FrameChartPainter, MapsTimesAndStandsBarsAtTheRight) {
    EXPECT_DOUBLE_EQ(FrameChartPainter::yOf(0, 70), 70);
    EXPECT_DOUBLE_EQ(FrameChartPainter::yOf(20000, 70), 35);
    EXPECT_DOUBLE_EQ(FrameChartPainter::yOf(90000, 70), 0);  // above 40 ms: the top
    const FrameChartPainter chart({{4000, 8000}, {10000, 50000}}, {16000});
    const auto bars = chart.bars(QSizeF(240, 70));
    ASSERT_EQ(bars.size(), 2u);
    // 240 wide over 120 slots gives 2 per bar, so two frames take 236 to 240. 4000 of 40000 µs is
    // a tenth of 70, hence the build part from 63 down to 70; the total of 8000 puts the top of
    // the rest at 56.
    EXPECT_EQ(bars[0].build, QRectF(QPointF(236, 63), QPointF(238, 70)));
    EXPECT_EQ(bars[0].rest, QRectF(QPointF(236, 56), QPointF(238, 63)));
    EXPECT_EQ(bars[1].rest.top(), 0);
    EXPECT_EQ(bars[1].build.right(), 240);
    EXPECT_TRUE(chart.pacingLine(QSizeF(240, 70)).empty());  // one interval: no line
    const FrameChartPainter paced({}, {16000, 20000, 8000});
    const auto line = paced.pacingLine(QSizeF(240, 70));
    ASSERT_EQ(line.size(), 3u);
    // Three intervals take the last three slots, from x = 117 * 2 = 234, each point at its slot's
    // left edge; 16000 µs gives y = 70 * (1 - 0.4) = 42.
    EXPECT_EQ(line.front(), QPointF(234, 42));
    EXPECT_EQ(line.back(), QPointF(238, 56));
}

TEST(SynthTrailPainter, SamplesLongTrailsAndGrowsTheHead) {
    std::vector<SynthTrailPainter::Point> many(1201, {0.5, 0.5, 30});
    const SynthTrailPainter longTrail(many, 0.5, Qt::black);
    const auto samples = longTrail.sampleIndexes();
    ASSERT_EQ(samples.size(), 1200u);
    EXPECT_EQ(samples.front(), 0u);
    // Sample i is point i * 1201 / 1200 in whole numbers, so the last is 1439999 / 1200 = 1199.
    EXPECT_EQ(samples.back(), 1199u * 1201 / 1200);
    EXPECT_NE(samples.back(), 1200u);  // the newest point is only in the head
    EXPECT_EQ(longTrail.dots(QSizeF(100, 100)).size(), 1200u + 64);

    std::vector<SynthTrailPainter::Point> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({i / 10.0, 0.25, 200});
    const auto dots = SynthTrailPainter(ten, 0.1, Qt::black).dots(QSizeF(200, 100));
    // Ten points are below both limits, so each appears twice: dots 0 to 9 are the trail, 10 to 19
    // the head.
    ASSERT_EQ(dots.size(), 20u);
    EXPECT_DOUBLE_EQ(dots[0].radius, 5);  // 0.05 of the shorter side
    EXPECT_DOUBLE_EQ(dots[0].blur, 3.5);
    for (size_t j = 0; j < 10; ++j) {
        const double t = j / 10.0;
        // The head grows towards the newest point: radius 7 at j = 0, 12.4 at j = 9.
        EXPECT_DOUBLE_EQ(dots[10 + j].radius, (1.4 + 1.2 * t) * 5);
        EXPECT_NEAR(dots[10 + j].color.alphaF(), 0.3 + 0.45 * t, 0.01);
    }
    EXPECT_EQ(dots[19].centre, QPointF(180, 25));
}

TEST(CropOverlayPainter, ShadesOnlyOutsideTheCrop) {
    EXPECT_TRUE(CropOverlayPainter(QRectF(0, 0, 300, 200)).shade(QSizeF(300, 200)).empty());
    const auto shade = CropOverlayPainter(QRectF(50, 40, 100, 100)).shade(QSizeF(300, 200));
    ASSERT_EQ(shade.size(), 4u);
    // The order is top, left, right, bottom. The top and bottom bands span the full width and the
    // side ones only the crop's height, so none overlap: 12000 + 5000 + 15000 + 18000 = 50000, the
    // area less the crop.
    EXPECT_EQ(shade[0], QRectF(0, 0, 300, 40));
    EXPECT_EQ(shade[1], QRectF(0, 40, 50, 100));
    EXPECT_EQ(shade[2], QRectF(150, 40, 150, 100));
    EXPECT_EQ(shade[3], QRectF(0, 140, 300, 60));
}

}  // namespace
}  // namespace tambrel::widgets
