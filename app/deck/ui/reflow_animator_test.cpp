/*
 * Tests the glide from the inside out: the decision as a table of before and after records, the
 * frame at both ends of a move, the registry's swap, and then a real card inside a scroll area.
 * The widget tests call measure() themselves, so they need not wait for the queued one.
 */
#include "deck/ui/reflow_animator.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>

#include "testing/case_name.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::deck::ui {
namespace {

using Kind = ReflowDecision::Kind;

// The defaults describe a card of 100 by 150 in an area 800 wide, so a case spells out just what
// differs.
ReflowRecord at(double x, double y, double w = 100, double h = 150, double width = 800) {
    return {QPointF(x, y), width, QSizeF(w, h)};
}

struct DecisionCase {
    const char* name;
    std::optional<ReflowRecord> previous;
    ReflowRecord now;
    QPointF remaining;
    Kind kind;
    QPointF start;
    bool hopping;
};

class Reflow : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Reflow, DecidesTheMove) {
    const DecisionCase& c = GetParam();
    const ReflowDecision d = reflowDecision(c.previous, c.now, c.remaining);
    EXPECT_EQ(d.kind, c.kind);
    // Offset and hop flag have a meaning for Move alone, so the other kinds are not compared on
    // them.
    if (d.kind == Kind::Move) {
        EXPECT_EQ(d.startOffset, c.start);
        EXPECT_EQ(d.hopping, c.hopping);
    }
}

// Each row sits near one limit of reflowDecision. A shift of (0.3, 0.2) is about 0.36 long, under
// the half pixel. The 300 wide card goes 600 sideways, over 1.5 x 300 = 450, and 160 up, over 75,
// so it hops; its width is cut to 140 and the sign is positive because it went up. The straight
// drop of 900 has no sideways part, so it cannot be a hop and lands.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reflow,
    ::testing::Values(
        DecisionCase{"first layout", std::nullopt, at(0, 0), {}, Kind::Keep, {}, false},
        DecisionCase{"the area was resized",
                     at(0, 0, 100, 150, 800),
                     at(120, 0, 100, 150, 900),
                     {},
                     Kind::Keep,
                     {},
                     false},
        DecisionCase{"the card was resized",
                     at(0, 0, 100, 150),
                     at(120, 0, 110, 150),
                     {},
                     Kind::Keep,
                     {},
                     false},
        DecisionCase{"under half a pixel", at(10, 10), at(10.3, 10.2), {}, Kind::Keep, {}, false},
        DecisionCase{
            "one slot to the right", at(0, 0), at(110, 0), {}, Kind::Move, {-110, 0}, false},
        DecisionCase{"a running move carries on",
                     at(0, 0),
                     at(110, 0),
                     {20, 5},
                     Kind::Move,
                     {-90, 5},
                     false},
        DecisionCase{"end of a row to the start of the next slides in from the side",
                     at(660, 0),
                     at(0, 160),
                     {},
                     Kind::Move,
                     {-100, 0},
                     true},
        DecisionCase{"a wide card hops at most 140",
                     at(0, 160, 300, 150),
                     at(600, 0, 300, 150),
                     {},
                     Kind::Move,
                     {140, 0},
                     true},
        DecisionCase{
            "a jump of over 800 lands at once", at(0, 0), at(0, 900), {}, Kind::Land, {}, false},
        DecisionCase{
            "exactly 800 still moves", at(0, 800), at(0, 0), {}, Kind::Move, {0, 800}, false}),
    testing::ByCaseName());

TEST(ReflowFrames, StartAtTheOffsetAndEndInPlaceFadingInWhenHopping) {
    const ReflowFrame first = reflowFrame({-100, 0}, true, 0);
    EXPECT_EQ(first.offset, QPointF(-100, 0));
    EXPECT_DOUBLE_EQ(first.opacity, 0);
    const ReflowFrame last = reflowFrame({-100, 0}, true, 1);
    // Compared with a tolerance, as the offset is a product of floating-point curve values.
    EXPECT_NEAR(last.offset.x(), 0, 1e-9);
    EXPECT_DOUBLE_EQ(last.opacity, 1);
    // Without a hop the opacity stays 1 part way through too.
    EXPECT_DOUBLE_EQ(reflowFrame({50, 0}, false, 0.2).opacity, 1);
}

TEST(ReflowRegistryStore, AnswersTheRecordItReplaces) {
    ReflowRegistry registry;
    // The first record under a key has nothing to replace; the second returns the first and leaves
    // the count at one.
    EXPECT_FALSE(registry.exchange("a", at(1, 2)).has_value());
    const auto previous = registry.exchange("a", at(3, 4));
    ASSERT_TRUE(previous.has_value());
    EXPECT_EQ(previous->position, QPointF(1, 2));
    EXPECT_EQ(registry.size(), 1u);
}

// A scroll area 400 high over content 2000 high, so there is room to scroll, with one card at the
// content's origin.
class ReflowView : public ::testing::Test {
protected:
    ReflowView() {
        area.resize(400, 400);
        content = new QWidget;
        content->resize(400, 2000);
        // The area takes over the content, and the card is the content's child, so both plain
        // pointers are freed with the area.
        area.setWidget(content);
        auto registry = std::make_shared<ReflowRegistry>();
        card = new ReflowAnimator(new QLabel("card"), "m1", registry, content);
        card->setGeometry(0, 0, 100, 150);
        area.show();
        // Stores the starting record. Without it the first measure() in a test could find no
        // earlier place and would decide Keep.
        card->measure();
    }
    // The reduced-motion switch lives outside the fixture, so it is put back for the tests that
    // follow.
    ~ReflowView() override { widgets::lookNotifier().setReducedMotion(false); }

    QScrollArea area;
    QWidget* content;
    ReflowAnimator* card;
};

TEST_F(ReflowView, ACardMovedByTheLayoutGlidesFromItsOldPlace) {
    card->move(110, 0);
    card->measure();
    EXPECT_TRUE(card->isMoving());
    // The card went 110 to the right, so it starts 110 to the left of its new place.
    EXPECT_EQ(card->startOffset(), QPointF(-110, 0));
}

TEST_F(ReflowView, ScrollingIsNoMove) {
    area.verticalScrollBar()->setValue(300);
    tambrel::testing::drainEvents();
    // Scrolling shifts the content inside the viewport, but the card's position is taken within
    // the content and is still (0, 0).
    card->measure();
    EXPECT_FALSE(card->isMoving());
}

TEST_F(ReflowView, WithAnimationsOffItNeverMoves) {
    // Set after the fixture stored its first record, so the same shift of 110 would start a move
    // if the switch were off.
    widgets::lookNotifier().setReducedMotion(true);
    card->move(110, 0);
    card->measure();
    EXPECT_FALSE(card->isMoving());
}

}  // namespace
}  // namespace tambrel::deck::ui
