#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "testing/case_name.h"
#include "widgets/frosted_panel.h"
#include "widgets/readable_width_box.h"

namespace tambrel::widgets {
namespace {

struct WidthCase {
    const char* name;
    int offered;
    int expected;
};

class ReadableWidth : public ::testing::TestWithParam<WidthCase> {};

// The member editor's numbers: minimum 840, maximum 960, breakpoint 840.
TEST_P(ReadableWidth, LaysTheChildOut) {
    const WidthCase& c = GetParam();
    EXPECT_EQ(ReadableWidthBox::childWidth(c.offered, 840, 960, 840), c.expected);
    auto* child = new QLabel(QStringLiteral("form"));
    ReadableWidthBox box(child, 840, 960, 840);
    box.resize(c.offered, 300);
    box.show();
    EXPECT_EQ(child->width(), c.expected);
    EXPECT_EQ(child->x(), (c.offered - c.expected) / 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadableWidth,
                         ::testing::Values(WidthCase{"golden share clamped up", 1000, 840},
                                           WidthCase{"golden share clamped down", 1600, 960},
                                           WidthCase{"golden share between", 1500, 927},
                                           WidthCase{"at the breakpoint", 840, 840},
                                           WidthCase{"narrower takes all", 800, 800}),
                         tambrel::testing::ByCaseName());

TEST(FrostedPanel, SheenAndShadeFollowTheDiagonal) {
    using Stop = FrostedPanel::Stop;
    EXPECT_EQ(FrostedPanel::sheenStops(1.0),
              (std::vector<Stop>{{0.0, 0x2EFFFFFFu}, {0.55, 0x00FFFFFFu}, {1.0, 0x0AFFFFFFu}}));
    // Half the intensity halves both white stops.
    EXPECT_EQ(FrostedPanel::sheenStops(0.5),
              (std::vector<Stop>{{0.0, 0x17FFFFFFu}, {0.55, 0x00FFFFFFu}, {1.0, 0x05FFFFFFu}}));
    EXPECT_EQ(FrostedPanel::shadeStops(),
              (std::vector<Stop>{{0.55, 0x00000000u}, {1.0, 0x14000000u}}));
}

}  // namespace
}  // namespace tambrel::widgets
