#include "richtext/ui/mfm_border.h"

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>

namespace tambrel::richtext::ui {
namespace {

using Sides = BorderStroke::Sides;

constexpr shell::Argb kDefault = 0xFF123456u;

TEST(ReadMfmBorder, ArgumentsAndTheirDefaults) {
    struct Case {
        std::map<QString, QString> args;
        MfmBorder border;
    } cases[] = {
        {{}, {MfmBorderStyle::Solid, 1, kDefault, 0, true}},
        {{{"style", "ridge"}, {"width", "4"}, {"radius", "3"}, {"color", "f00"}},
         {MfmBorderStyle::Ridge, 4, 0xFFFF0000u, 3, true}},
        // An unknown style is solid; a width given without a value is 0, an unreadable one 1.
        {{{"style", "wavy"}, {"width", ""}}, {MfmBorderStyle::Solid, 0, kDefault, 0, true}},
        {{{"width", "thick"}, {"radius", "round"}}, {MfmBorderStyle::Solid, 1, kDefault, 0, true}},
        {{{"color", "zz"}, {"noclip", ""}}, {MfmBorderStyle::Solid, 1, kDefault, 0, false}},
        {{{"style", "Dotted"}}, {MfmBorderStyle::Solid, 1, kDefault, 0, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(readMfmBorder(c.args, kDefault), c.border);
}

MfmBorder border(MfmBorderStyle style, double width, shell::Argb color, double radius = 0) {
    return {style, width, color, radius, true};
}

const QRectF kBox(0, 0, 100, 40);

TEST(BorderGeometry, EachStyleAsFramesAndPadding) {
    // Solid: one frame along the middle of its width, the run inside it.
    BorderGeometry g = borderGeometry(border(MfmBorderStyle::Solid, 4, 0xFF00FF00u, 5), kBox);
    ASSERT_EQ(g.strokes.size(), 1u);
    EXPECT_EQ(g.strokes[0].rect, QRectF(2, 2, 96, 36));
    EXPECT_EQ(g.strokes[0].width, 4);
    EXPECT_EQ(g.strokes[0].radius, 5);
    EXPECT_EQ(g.content, QRectF(4, 4, 92, 32));
    EXPECT_EQ(g.clipRadius, 5);

    // Width 0: no line and no padding.
    g = borderGeometry(border(MfmBorderStyle::Solid, 0, 0xFF00FF00u), kBox);
    EXPECT_TRUE(g.strokes.empty());
    EXPECT_EQ(g.content, kBox);

    // Hidden: padding without a frame.
    g = borderGeometry(border(MfmBorderStyle::Hidden, 3, 0xFF00FF00u), kBox);
    EXPECT_TRUE(g.strokes.empty());
    EXPECT_EQ(g.content, QRectF(3, 3, 94, 34));

    // Double: two thirds-wide lines with a third between them.
    g = borderGeometry(border(MfmBorderStyle::Double, 6, 0xFF00FF00u), kBox);
    ASSERT_EQ(g.strokes.size(), 2u);
    EXPECT_EQ(g.strokes[0].rect, QRectF(1, 1, 98, 38));
    EXPECT_EQ(g.strokes[1].rect, QRectF(5, 5, 90, 30));
    EXPECT_EQ(g.strokes[0].width, 2);

    // Dotted and dashed: one outline with its dashes, two pixels of room inside.
    g = borderGeometry(border(MfmBorderStyle::Dotted, 4, 0xFF00FF00u), kBox);
    ASSERT_EQ(g.strokes.size(), 1u);
    EXPECT_EQ(g.strokes[0].dashes, (QVector<double>{1, 8}));
    EXPECT_TRUE(g.strokes[0].roundCaps);
    EXPECT_EQ(g.content, QRectF(6, 6, 88, 28));
    EXPECT_EQ(g.clipRadius, 8);
    g = borderGeometry(border(MfmBorderStyle::Dashed, 20, 0xFF00FF00u), QRectF(0, 0, 200, 100));
    EXPECT_EQ(g.strokes[0].dashes, (QVector<double>{50, 20}));
    EXPECT_FALSE(g.strokes[0].roundCaps);
}

TEST(BorderGeometry, TheRunSitsInsideTheFrameAndItsPadding) {
    // Distance from the outer edge to the run, on every side, for width 12.
    struct Case {
        MfmBorderStyle style;
        double inset;
    } cases[] = {
        {MfmBorderStyle::Hidden, 12}, {MfmBorderStyle::Solid, 12},  {MfmBorderStyle::Double, 16},
        {MfmBorderStyle::Dotted, 14}, {MfmBorderStyle::Dashed, 14}, {MfmBorderStyle::Inset, 12},
        {MfmBorderStyle::Outset, 12}, {MfmBorderStyle::Groove, 18}, {MfmBorderStyle::Ridge, 18},
    };
    for (const auto& c : cases) {
        const MfmBorder b = border(c.style, 12, 0xFF00FF00u);
        EXPECT_EQ(borderInset(b), c.inset) << static_cast<int>(c.style);
        EXPECT_EQ(borderGeometry(b, kBox).content,
                  kBox.adjusted(c.inset, c.inset, -c.inset, -c.inset))
            << static_cast<int>(c.style);
    }
}

TEST(BorderGeometry, BevelsTakeTheShadesOfTheColour) {
    constexpr shell::Argb kDarkRed = 0xFF800000u;
    constexpr shell::Argb kLightRed = 0xFFAA5555u;
    // Outset: top and left light, bottom and right the colour itself; bottom-right first.
    BorderGeometry g = borderGeometry(border(MfmBorderStyle::Outset, 2, kDarkRed, 4), kBox);
    ASSERT_EQ(g.strokes.size(), 2u);
    EXPECT_EQ(g.strokes[0].sides, Sides::BottomRight);
    EXPECT_EQ(g.strokes[0].color, kDarkRed);
    EXPECT_EQ(g.strokes[1].sides, Sides::TopLeft);
    EXPECT_EQ(g.strokes[1].color, kLightRed);
    EXPECT_EQ(g.strokes[1].radius, 4);
    EXPECT_EQ(g.clipRadius, 2);

    // Inset on white: top and left a third darker, bottom and right white.
    g = borderGeometry(border(MfmBorderStyle::Inset, 2, 0xFFFFFFFFu), kBox);
    EXPECT_EQ(g.strokes[0].color, 0xFFFFFFFFu);
    EXPECT_EQ(g.strokes[1].color, 0xFFAAAAAAu);

    // Groove: an outer frame as inset, an inner one as outset with square corners.
    g = borderGeometry(border(MfmBorderStyle::Groove, 8, kDarkRed, 6), kBox);
    ASSERT_EQ(g.strokes.size(), 4u);
    EXPECT_EQ(g.strokes[1].sides, Sides::TopLeft);
    EXPECT_EQ(g.strokes[1].color, kDarkRed);
    EXPECT_EQ(g.strokes[1].rect, QRectF(2, 2, 96, 36));
    EXPECT_EQ(g.strokes[1].radius, 6);
    EXPECT_EQ(g.strokes[3].sides, Sides::TopLeft);
    EXPECT_EQ(g.strokes[3].color, kLightRed);
    EXPECT_EQ(g.strokes[3].rect, QRectF(6, 6, 88, 28));
    EXPECT_EQ(g.strokes[3].radius, 0);
    // Ridge is the same with light and dark exchanged.
    const BorderGeometry ridge =
        borderGeometry(border(MfmBorderStyle::Ridge, 8, kDarkRed, 6), kBox);
    EXPECT_EQ(ridge.strokes[1].color, kLightRed);
    EXPECT_EQ(ridge.strokes[3].color, kDarkRed);
}

TEST(BorderGeometry, PaintsTheTopLeftOfABevelInItsShade) {
    QImage image(100, 40, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paintBorder(p, borderGeometry(border(MfmBorderStyle::Outset, 4, 0xFF800000u), kBox));
    }
    EXPECT_EQ(image.pixelColor(50, 1), QColor(0xAA, 0x55, 0x55));  // top
    EXPECT_EQ(image.pixelColor(1, 20), QColor(0xAA, 0x55, 0x55));  // left
    EXPECT_EQ(image.pixelColor(50, 38), QColor(0x80, 0, 0));       // bottom
    EXPECT_EQ(image.pixelColor(98, 20), QColor(0x80, 0, 0));       // right
    EXPECT_EQ(image.pixelColor(50, 20).alpha(), 0);                // inside
}

}  // namespace
}  // namespace tambrel::richtext::ui
