/*
 * Checks the mapping from points to colours at the centre, on both sides of the rim and outside
 * it, and that zero brightness gives black.
 */
#include "widgets/color_wheel.h"

#include <gtest/gtest.h>

#include <QtWidgets/QSlider>

#include <optional>

namespace tambrel::widgets {
namespace {

TEST(ColorWheel, HueRunsAroundAndSaturationOutwards) {
    ColorWheel wheel(0xFFFFFFFF);
    wheel.brightness()->setValue(1000);
    const QRectF ring = wheel.wheelRect();
    const double r = ring.width() / 2;
    // The rim points lie 0.01 inside the radius, because colorAt returns none beyond it; the
    // saturation still rounds to full.
    struct Case {
        QPointF at;
        std::optional<shell::Argb> color;
    } cases[] = {
        {ring.center(), 0xFFFFFFFFu},
        {ring.center() + QPointF(r - 0.01, 0), 0xFFFF0000u},
        {ring.center() + QPointF(-(r - 0.01), 0), 0xFF00FFFFu},
        {ring.center() + QPointF(r + 2, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wheel.colorAt(c.at), c.color) << c.at.x() << "," << c.at.y();
    }
    wheel.brightness()->setValue(0);
    EXPECT_EQ(wheel.color(), 0xFF000000u);
}

}  // namespace
}  // namespace tambrel::widgets
