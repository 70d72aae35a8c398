/*
 * Checks the card's "more" button, both where it reports a press and how its glow reacts to
 * reduced motion, and separately the function that adds a viewed card to a per-system map.
 */
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QToolButton>
#include <set>
#include <string>
#include <vector>

#include "deck/ui/card_controls.h"
#include "deck/ui/viewed_marks.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {
namespace {

TEST(CardMoreButton, ReportsItsBottomLeftCornerOnlyWhenLaidOut) {
    std::vector<QPoint> pressed;
    QWidget window;
    window.resize(200, 200);
    auto* button = new CardMoreButton([&pressed](QPoint p) { pressed.push_back(p); }, &window);
    button->move(50, 60);
    // Not shown yet: not laid out, so a press does nothing.
    button->click();
    EXPECT_TRUE(pressed.empty());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(pressed.size(), 1u);
    // The button's top left is (50, 60) in the window, so its bottom left lies kSize further down,
    // in screen coordinates.
    EXPECT_EQ(pressed[0], window.mapToGlobal(QPoint(50, 60 + CardMoreButton::kSize)));
    EXPECT_EQ(button->toolTip(), "More actions");
}

TEST(CardMoreButton, ReducedMotionChangesTheGlowAtOnce) {
    // This setting is shared by the whole process, so the last line of the test turns it off
    // again.
    widgets::lookNotifier().setReducedMotion(true);
    CardMoreButton button({});
    button.setEmphasized(true);
    EXPECT_DOUBLE_EQ(button.glow(), 1.0);
    button.setEmphasized(false);
    EXPECT_DOUBLE_EQ(button.glow(), 0.0);
    widgets::lookNotifier().setReducedMotion(false);
}

TEST(ViewedMarks, AViewedCardIsMarkedOncePerSystem) {
    const ObservationMap none;
    const auto first = withViewedMark(none, "sys1", "a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->at("sys1"), std::set<std::string>{"a"});
    // A mark that is already there yields nullopt instead of an equal map.
    EXPECT_EQ(withViewedMark(*first, "sys1", "a"), std::nullopt);
    const auto other = withViewedMark(*first, "sys2", "a");
    ASSERT_TRUE(other);
    // Counts systems, not cards: "a" is now marked under both sys1 and sys2.
    EXPECT_EQ(other->size(), 2u);
}

}  // namespace
}  // namespace tambrel::deck::ui
