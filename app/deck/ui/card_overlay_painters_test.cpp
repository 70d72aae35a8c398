#include "deck/ui/card_overlay_painters.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <cmath>
#include <numbers>

#include "testing/case_name.h"

namespace tambrel::deck::ui {
namespace {

using graph::CardMask;

QImage painted(const std::function<void(QPainter&)>& paint, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p);
    p.end();
    return image;
}

bool isBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() != 0) return false;
    return true;
}

TEST(MaskPainters, MasksWithoutAnOutlineLeaveBothPaintersBlank) {
    for (const CardMask mask : {CardMask::None, CardMask::Custom}) {
        EXPECT_TRUE(isBlank(painted(
            [&](QPainter& p) {
                paintCardMaskOutline(p, mask, {40, 60}, Qt::red);
            },
            {40, 60})));
        EXPECT_TRUE(isBlank(painted(
            [&](QPainter& p) {
                paintCardMaskSwatch(p, mask, {12, 16}, Qt::white);
            },
            {12, 16})));
    }
}

TEST(MaskPainters, TheOutlineIsTheInnerThreePixelsOfTheShape) {
    // A hexagon of 40 by 60: its right side runs down x = 40 between y = 15 and 45.
    const QImage image = painted(
        [](QPainter& p) {
            paintCardMaskOutline(p, CardMask::Hexagon, {40, 60}, Qt::red);
        },
        {40, 60});
    EXPECT_EQ(image.pixelColor(38, 30).red(), 255);  // inside, within 3 px of the edge
    EXPECT_EQ(image.pixelColor(34, 30).alpha(), 0);  // further in: not stroked
    EXPECT_EQ(image.pixelColor(2, 2).alpha(), 0);    // outside the shape: clipped off
}

TEST(MaskPainters, TheSwatchFillsTheShape) {
    const QImage image = painted(
        [](QPainter& p) {
            paintCardMaskSwatch(p, CardMask::Star, {12, 16}, Qt::white);
        },
        {12, 16});
    EXPECT_EQ(image.pixelColor(6, 8), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

// ---- Sparkles ----

RaritySparkleField field(int count, int64_t seed, bool ultra = false, double phase = 0.3) {
    return {phase, count, QColor(0x336699), QColor(0xFF80AB), seed, ultra};
}

TEST(RaritySparkles, ZeroSparklesDrawNothing) {
    EXPECT_TRUE(raritySparkles(field(0, 7), {100, 150}).empty());
}

TEST(RaritySparkles, TheSameSeedAndPhaseGiveTheSamePicture) {
    EXPECT_EQ(raritySparkles(field(40, 7), {100, 150}), raritySparkles(field(40, 7), {100, 150}));
    EXPECT_NE(raritySparkles(field(40, 7), {100, 150}), raritySparkles(field(40, 8), {100, 150}));
}

TEST(RaritySparkles, EachSparkleFollowsItsTwoNumbersAndDimOnesAreSkippedWithoutShifting) {
    const RaritySparkleField f = field(40, 11);
    const QSizeF size(100, 150);
    SparkleRandom random(f.seed);
    std::vector<RaritySparkle> expected;
    int skipped = 0;
    for (int i = 0; i < f.count; ++i) {
        const double r1 = random.nextDouble();
        const double r2 = random.nextDouble();
        const double c = std::fmod(r2 + f.phase, 1.0) * std::numbers::pi;
        const double e = std::pow(std::sin(c), 4);
        if (e < 0.05) {
            ++skipped;
            continue;
        }
        const double dist = (r1 * 0.3 + 0.2) * size.width();
        expected.push_back(
            {{50 + std::cos(2 * c) * dist, 75 + std::sin(2 * c) * dist}, e, 2.5 * e, 0.85 * e, 0});
    }
    ASSERT_GT(skipped, 0) << "the seed should give at least one dim sparkle";
    const auto got = raritySparkles(f, size);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].centre.x(), expected[i].centre.x(), 1e-9);
        EXPECT_NEAR(got[i].centre.y(), expected[i].centre.y(), 1e-9);
        EXPECT_NEAR(got[i].radius, expected[i].radius, 1e-9);
        EXPECT_EQ(got[i].crossHalf, 0);
    }
}

TEST(RaritySparkles, CrossesOnlyOnUltraSparklesBrighterThanSixTenths) {
    const auto ultra = raritySparkles(field(40, 3, true), {100, 150});
    int crosses = 0;
    for (const auto& s : ultra) {
        EXPECT_DOUBLE_EQ(s.radius, 4.5 * s.brightness);
        EXPECT_EQ(s.crossHalf > 0, s.brightness > 0.6);
        if (s.crossHalf > 0) {
            EXPECT_DOUBLE_EQ(s.crossHalf, 2.5 * s.radius);
        }
        crosses += s.crossHalf > 0;
    }
    EXPECT_GT(crosses, 0);
    for (const auto& s : raritySparkles(field(40, 3, false), {100, 150})) EXPECT_EQ(s.crossHalf, 0);
}

TEST(RaritySparkles, TheColourIsSixtyFivePercentRarity) {
    const QColor c = raritySparkleColor(QColor(0, 0, 0), QColor(200, 100, 0));
    EXPECT_EQ(c.red(), 130);
    EXPECT_EQ(c.green(), 65);
}

}  // namespace
}  // namespace tambrel::deck::ui
