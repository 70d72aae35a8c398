#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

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

// In a scroll area the box is as tall as its column needs at the width it gets: a long wrapped
// text above a button leaves the button its full height.
TEST(ReadableWidthInScroll, GivesAWrappedColumnTheHeightItNeeds) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* text =
        new QLabel(QString(QStringLiteral("A sentence that wraps at the width. ")).repeated(60));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* button = new QPushButton(QStringLiteral("Below"));
    layout->addWidget(button);
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    scroll.setWidget(new ReadableWidthBox(column, 300, 400, 300));
    scroll.resize(400, 200);
    scroll.show();
    QCoreApplication::processEvents();
    EXPECT_GE(button->height(), button->sizeHint().height());
    EXPECT_GE(button->y(), text->y() + text->heightForWidth(text->width()));
}

// When the column grows after it was laid out (a part shown later), the box asks the scroll
// area again, so what was added is not cut off at the old height.
TEST(ReadableWidthInScroll, AColumnThatGrowsLaterIsNotCutOff) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(new QLabel(QStringLiteral("Top")));
    auto* later = new QPushButton(QStringLiteral("Shown later"));
    later->setMinimumHeight(400);
    later->hide();
    layout->addWidget(later);
    QScrollArea scroll;
    scroll.setWidgetResizable(true);
    auto* box = new ReadableWidthBox(column, 300, 400, 300);
    scroll.setWidget(box);
    scroll.resize(400, 200);
    scroll.show();
    QCoreApplication::processEvents();
    later->show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_GE(box->height(), later->geometry().bottom());
    EXPECT_GE(later->height(), 400);
}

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
