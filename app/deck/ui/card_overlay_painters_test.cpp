/*
 * Checks the two mask painters by drawing into a transparent image and reading single pixels back.
 * The painted helper supplies the image, and isBlank tells whether anything at all was drawn.
 */
#include "deck/ui/card_overlay_painters.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

namespace tambrel::deck::ui {
namespace {

using graph::CardMask;

QImage painted(const std::function<void(QPainter&)>& paint, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the alpha checks need this fill first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    paint(p);
    // Painting ends before the image is returned, so no painter is still active on it.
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
    // Pixel 38 has its centre at 38.5, which is 1.5 from the edge at 40 and so inside the band
    // from 37 to 40; pixel 34 is 5.5 away.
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
    // The middle of the 12 by 16 box is inside the star while its corner is outside, so a plain
    // filled rectangle would fail here.
    EXPECT_EQ(image.pixelColor(6, 8), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

}  // namespace
}  // namespace tambrel::deck::ui
