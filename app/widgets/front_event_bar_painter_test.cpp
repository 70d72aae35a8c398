/*
 * Checks how a live bar 100 wide divides at its progress into a filled part and the dashes after
 * it, and when it draws its end dot. A table drives those three checks for each progress value,
 * and a separate test pins the exact dash ranges.
 */
#include "widgets/front_event_bar_painter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/case_name.h"

namespace tambrel::widgets {
namespace {

struct BarCase {
    std::string name;
    std::optional<double> progress;
    double filled;
    size_t dashes;
    bool dot;
};

// The dash counts follow from a dash starting every 7 from the end of the fill: starts 0, 7 and so
// on to 98 make 15, starts 50 to 99 make 8.
const BarCase kBars[] = {
    {"no progress fills the bar", std::nullopt, 100, 0, false},
    {"progress zero draws only dashes and dot", 0.0, 0, 15, true},
    {"half way", 0.5, 50, 8, true},
    {"progress one draws no dashes", 1.0, 100, 0, false},
    {"over one is clamped", 1.7, 100, 0, false},
};

class FrontEventBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(FrontEventBar, FillsAndDashesByProgress) {
    const BarCase& c = GetParam();
    const FrontEventBarPainter bar{
        .color = Qt::green, .liveMarker = Qt::red, .live = true, .progress = c.progress};
    EXPECT_DOUBLE_EQ(bar.filledWidth(100), c.filled);
    EXPECT_EQ(bar.dashes(100).size(), c.dashes);
    EXPECT_EQ(bar.drawsEndDot(100), c.dot);
}

INSTANTIATE_TEST_SUITE_P(Progress, FrontEventBar, ::testing::ValuesIn(kBars),
                         testing::ByCaseName());

TEST(FrontEventBar, DashesStopAtTheEnd) {
    const FrontEventBarPainter bar{
        .color = Qt::green, .liveMarker = Qt::red, .live = true, .progress = 0.9};
    using Dashes = std::vector<std::pair<double, double>>;
    // Each dash is 4 long with a gap of 3; the second would end at 101 and is cut to 100.
    EXPECT_EQ(bar.dashes(100), (Dashes{{90, 94}, {97, 100}}));
}

}  // namespace
}  // namespace tambrel::widgets
