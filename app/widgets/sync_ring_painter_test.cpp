/*
 * Checks the arc geometry as plain numbers, then paints a ring into an image and reads its centre
 * pixel to tell whether the glow was drawn.
 */
#include "widgets/sync_ring_painter.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <numbers>

namespace tambrel::widgets {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(SyncRingPainter, SegmentsLeaveGapsBetweenProviders) {
    const auto one = syncRingSegments(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].start, -kPi / 2);
    EXPECT_DOUBLE_EQ(one[0].sweep, 2 * kPi);
    const auto two = syncRingSegments(2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(two[0].start, -kPi / 2 + 0.11, 1e-12);
    EXPECT_NEAR(two[0].sweep, kPi - 0.22, 1e-12);
    // From the end of one arc to the start of the next: 1.1 / 2 = 0.55 is above the cap, so 0.22
    // applies.
    EXPECT_NEAR(two[1].start - (two[0].start + two[0].sweep), 0.22, 1e-12);
    const auto ten = syncRingSegments(10);
    EXPECT_NEAR(ten[1].start - (ten[0].start + ten[0].sweep), 0.11, 1e-12);
    EXPECT_TRUE(syncRingSegments(0).empty());
}

TEST(SyncRingPainter, ProgressRunsWithTheDirection) {
    EXPECT_FALSE(syncRingProgress(0, online::SyncDirection::down));
    EXPECT_FALSE(syncRingProgress(-0.5, online::SyncDirection::down));
    // Progress above 1 stops at one full turn.
    EXPECT_DOUBLE_EQ(syncRingProgress(3.0, online::SyncDirection::down)->sweep, 2 * kPi);
    EXPECT_DOUBLE_EQ(syncRingProgress(0.25, online::SyncDirection::up)->sweep, -kPi / 2);
}

// Offline draws no glow: the centre stays empty; connected draws one.
TEST(SyncRingPainter, OfflineHasNoGlow) {
    const auto centreAlpha = [](bool offline) {
        QImage image(44, 44, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds uninitialised pixels; without this the alpha of 0 expected offline
        // would not be certain.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        SyncRing ring;
        ring.color = Qt::green;
        ring.offline = offline;
        ring.emptyColor = Qt::gray;
        paintSyncRing(painter, QRectF(0, 0, 44, 44), ring);
        painter.end();
        // Dots and the empty circle lie 19 pixels from the centre, so alpha here can come only
        // from the glow.
        return qAlpha(image.pixel(22, 22));
    };
    EXPECT_EQ(centreAlpha(true), 0);
    EXPECT_GT(centreAlpha(false), 0);
}

}  // namespace
}  // namespace tambrel::widgets
