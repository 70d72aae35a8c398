/*
 * Checks the pick-up rules without widgets, mostly through tables of named cases. One table feeds
 * planPickUp() and compares the plan; another plays a press, an optional move and passing time on
 * a fake clock into a PickUpRecognizer and compares its end state and callbacks. The recognizer
 * scripts use hand-written plans, so a mistake in planning cannot hide one in recognizing. The
 * rest covers grab points, zone geometry, hit tests and the revealing of zones.
 */
#include "widgets/pick_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/case_name.h"
#include "testing/fake_clock.h"

namespace tambrel::widgets {
namespace {

// The inputs for one plan and the parts of the result that are compared; delayMs is not among
// them.
struct PlanCase {
    std::string name;
    PickUpInputs inputs;
    PickUpMode mode;
    bool sideways;
    double slop;
};

// Fields a case leaves out keep the defaults of PickUpInputs: a 500 ms delay, no instant test, no
// sideways source and no platform slop. The touch cases in the zone differ only in delay and
// sideways setting, which shows that a delay of 0 picks up at once without the sideways rule,
// while 500 ms needs the setting to avoid waiting.
const PlanCase kPlanCases[] = {
    {"mouse is immediate with slop 1",
     {.kind = PointerKind::Mouse},
     PickUpMode::Immediate,
     false,
     1},
    {"trackpad is immediate with touch slop",
     {.kind = PointerKind::Trackpad},
     PickUpMode::Immediate,
     false,
     18},
    {"touch outside instant zone waits",
     {.kind = PointerKind::Touch,
      .delayMs = 500,
      .hasInstantTest = true,
      .pressInInstantZone = false,
      .sidewaysSetting = true},
     PickUpMode::Delayed,
     false,
     18},
    {"touch in zone with zero delay is instant",
     {.kind = PointerKind::Touch,
      .delayMs = 0,
      .hasInstantTest = true,
      .pressInInstantZone = true,
      .sidewaysSetting = true},
     PickUpMode::InstantZone,
     false,
     18},
    {"touch in zone with delay and sideways setting",
     {.kind = PointerKind::Touch,
      .delayMs = 500,
      .hasInstantTest = true,
      .pressInInstantZone = true,
      .sidewaysSetting = true},
     PickUpMode::InstantZone,
     true,
     18},
    {"touch in zone with delay without sideways waits",
     {.kind = PointerKind::Touch,
      .delayMs = 500,
      .hasInstantTest = true,
      .pressInInstantZone = true,
      .sidewaysSetting = false},
     PickUpMode::Delayed,
     false,
     18},
    {"container never goes sideways",
     {.kind = PointerKind::Stylus,
      .delayMs = 500,
      .hasInstantTest = true,
      .pressInInstantZone = true,
      .carriesContainer = true,
      .sidewaysSetting = true},
     PickUpMode::Delayed,
     false,
     18},
    {"no sideways source waits",
     {.kind = PointerKind::Unknown,
      .delayMs = 500,
      .hasInstantTest = true,
      .pressInInstantZone = true,
      .sidewaysSetting = std::nullopt},
     PickUpMode::Delayed,
     false,
     18},
    {"inverted stylus uses platform slop",
     {.kind = PointerKind::InvertedStylus, .delayMs = 300, .touchSlop = 9.5},
     PickUpMode::Delayed,
     false,
     9.5},
};

class PlanPickUp : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanPickUp, FollowsThePointerKindRules) {
    const PlanCase& c = GetParam();
    const PickUpPlan plan = planPickUp(c.inputs);
    EXPECT_EQ(plan.mode, c.mode);
    EXPECT_EQ(plan.sideways, c.sideways);
    EXPECT_DOUBLE_EQ(plan.slop, c.slop);
}

INSTANTIATE_TEST_SUITE_P(Rules, PlanPickUp, ::testing::ValuesIn(kPlanCases), testing::ByCaseName());

// What a recognizer did after one scripted press.
struct Outcome {
    int pickUps = 0;
    int giveUps = 0;
    // The haptic flag of each pick-up in order, so its length also tells how many there were.
    std::vector<bool> haptics;
};

// One press as a script: time passes, the pointer may move once, then more time passes. There is
// no release, so only the move or the timer can settle the press.
struct ScriptCase {
    std::string name;
    PickUpPlan plan;
    int64_t advanceBeforeMove;  // fake-clock time passed before the move
    QPointF move;               // relative to the press; (0, 0) for none
    int64_t advanceAfter;
    PickUpRecognizer::State state;
    std::vector<bool> haptics;  // one per pick-up
};

const PickUpPlan kDelayed{
    .mode = PickUpMode::Delayed, .sideways = false, .delayMs = 500, .slop = 18};
// Both ways out are open here: a mostly horizontal move picks up before the 500 ms are over, and
// holding still picks up when they end.
const PickUpPlan kSideways{
    .mode = PickUpMode::InstantZone, .sideways = true, .delayMs = 500, .slop = 18};
// The timer is due at once, so even a press without a move picks up, with haptic true because the
// timer did it.
const PickUpPlan kInstantNow{
    .mode = PickUpMode::InstantZone, .sideways = false, .delayMs = 0, .slop = 18};
// The delay is set although Immediate starts no timer; the one-pixel script waits 5000 ms to show
// that it has no effect.
const PickUpPlan kMouse{
    .mode = PickUpMode::Immediate, .sideways = false, .delayMs = 500, .slop = 1};

// Times add up against the 500 ms delay. The wobble moves (10, 10), about 14.1 and within 18, then
// 100 + 400 reaches the deadline and picks up with haptic. The early move of 30 at 200 ms gives
// up, and the 1000 ms after it show that the old timer no longer picks up.
const ScriptCase kScripts[] = {
    {"delayed press moved early gives up",
     kDelayed,
     200,
     {0, 30},
     1000,
     PickUpRecognizer::State::GaveUp,
     {}},
    {"delayed press held picks up with haptic",
     kDelayed,
     500,
     {},
     0,
     PickUpRecognizer::State::PickedUp,
     {true}},
    {"delayed press wobble within slop still picks up",
     kDelayed,
     100,
     {10, 10},
     400,
     PickUpRecognizer::State::PickedUp,
     {true}},
    {"zero delay in zone picks up at once",
     kInstantNow,
     0,
     {},
     0,
     PickUpRecognizer::State::PickedUp,
     {true}},
    {"sideways vertical swipe scrolls",
     kSideways,
     50,
     {4, 40},
     1000,
     PickUpRecognizer::State::GaveUp,
     {}},
    {"sideways horizontal swipe picks up without haptic",
     kSideways,
     50,
     {40, 4},
     1000,
     PickUpRecognizer::State::PickedUp,
     {false}},
    {"sideways held still picks up on the timer",
     kSideways,
     500,
     {},
     0,
     PickUpRecognizer::State::PickedUp,
     {true}},
    {"mouse moves two pixels", kMouse, 0, {2, 0}, 0, PickUpRecognizer::State::PickedUp, {false}},
    {"mouse one pixel is not a move",
     kMouse,
     0,
     {1, 0},
     5000,
     PickUpRecognizer::State::Waiting,
     {}},
};

class PickUpScript : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(PickUpScript, EndsAsExpected) {
    const ScriptCase& c = GetParam();
    tambrel::testing::FakeClock clock;
    Outcome out;
    PickUpRecognizer recognizer(
        clock,
        [&out](bool haptic) {
            ++out.pickUps;
            out.haptics.push_back(haptic);
        },
        [&out] { ++out.giveUps; });
    const QPointF press(100, 100);
    recognizer.press(c.plan, press);
    clock.advance(c.advanceBeforeMove);
    // A null offset stands for no move, so move() is not called at all in the held-still scripts.
    if (!c.move.isNull()) recognizer.move(press + c.move);
    clock.advance(c.advanceAfter);
    EXPECT_EQ(recognizer.state(), c.state);
    // Comparing the whole list catches a second pick-up as well as a wrong haptic flag.
    EXPECT_EQ(out.haptics, c.haptics);
    // A press that ends as PickedUp or Waiting must not have reported giving up.
    EXPECT_EQ(out.giveUps, c.state == PickUpRecognizer::State::GaveUp ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Presses, PickUpScript, ::testing::ValuesIn(kScripts),
                         testing::ByCaseName());

TEST(PickUpRecognizer, ReleaseBeforeTheDelayNeverPicksUp) {
    tambrel::testing::FakeClock clock;
    int pickUps = 0;
    int giveUps = 0;
    PickUpRecognizer recognizer(
        clock, [&](bool) { ++pickUps; }, [&] { ++giveUps; });
    recognizer.press(kDelayed, {0, 0});
    // One millisecond short of the delay, so the press is still waiting when the release comes.
    clock.advance(499);
    recognizer.release();
    // Goes well past the old deadline: a timer that survived the release would have its chance to
    // pick up here.
    clock.advance(1000);
    EXPECT_EQ(pickUps, 0);
    EXPECT_EQ(giveUps, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(GrabPoint, MapsCornersAndCentre) {
    // The middle of the card: 50 / 100 * 2 - 1 and 40 / 80 * 2 - 1 are both 0.
    EXPECT_EQ(grabPointOf({50, 40}, {100, 80}), QPointF(0, 0));
    EXPECT_EQ(grabPointOf({0, 0}, {100, 80}), QPointF(-1, -1));
    EXPECT_EQ(grabPointOf({100, 80}, {100, 80}), QPointF(1, 1));
    // One missing dimension is enough for no answer, which also avoids a division by zero.
    EXPECT_EQ(grabPointOf({10, 10}, {0, 80}), std::nullopt);
}

struct ZoneCase {
    std::string name;
    QSizeF card;
    QRectF handle;
    QRectF center;
};

// At 100 by 140 the handle's 34 is raised to 44 and starts at (100 - 44) / 2 = 28; the centre's 20
// by 28 becomes 44 by 44. At 300 by 400 the shares exceed the minimum: 102, and 60 by 80. At 30 by
// 30 the handle stays 44 wide and starts at -7, while the centre zone is held to the card's 30.
const ZoneCase kZones[] = {
    {"narrow card raises handle to 44", {100, 140}, {28, 0, 44, 26}, {28, 48, 44, 44}},
    {"large card scales both", {300, 400}, {99, 0, 102, 26}, {120, 160, 60, 80}},
    {"tiny card keeps zones inside", {30, 30}, {-7, 0, 44, 26}, {0, 0, 30, 30}},
};

class GrabZoneGeometry : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(GrabZoneGeometry, MatchesTheCard) {
    const ZoneCase& c = GetParam();
    // QRectF compares with a tolerance, so the rounding in products such as 0.34 * 300 does not
    // matter.
    EXPECT_EQ(grabHandleZone(c.card), c.handle);
    EXPECT_EQ(centerGrabZone(c.card), c.center);
}

INSTANTIATE_TEST_SUITE_P(Cards, GrabZoneGeometry, ::testing::ValuesIn(kZones),
                         testing::ByCaseName());

// On this card the handle covers x 99 to 201 and y 0 to 26, the centre zone x 120 to 180 and y 160
// to 240. The first two points lie in one zone each, and (10, 390) in neither.
TEST(GrabZones, HitTestFollowsZonesThatAreOn) {
    const QSizeF card(300, 400);
    const GrabZones both = grabZonesFor(true, true, false);
    EXPECT_TRUE(cardZoneHit({150, 10}, card, both));
    EXPECT_TRUE(cardZoneHit({150, 200}, card, both));
    EXPECT_FALSE(cardZoneHit({10, 390}, card, both));
    // The same point that hit before misses once the handle is off, since the centre zone starts
    // at y 160.
    EXPECT_FALSE(cardZoneHit({150, 10}, card, grabZonesFor(false, true, false)));
    EXPECT_FALSE(cardZoneHit({150, 200}, QSizeF(0, 0), both));
    // The smallest card size offers neither zone.
    EXPECT_FALSE(grabZonesFor(true, true, true).any());
}

TEST(GrabZoneReveal, TouchOutsideRevealsUntilItTravels) {
    const GrabZones zones{.handle = true, .center = false};
    GrabZoneReveal reveal;
    EXPECT_FALSE(reveal.pointerDown(PointerKind::Mouse, zones, false));
    EXPECT_FALSE(reveal.pointerDown(PointerKind::Touch, zones, true));
    EXPECT_FALSE(reveal.revealed());
    EXPECT_TRUE(reveal.pointerDown(PointerKind::Touch, zones, false));
    EXPECT_FALSE(reveal.pointerMove(10));
    // The total is now exactly 18, which still counts as nearly still; the next 0.5 goes past it.
    EXPECT_FALSE(reveal.pointerMove(8));
    EXPECT_TRUE(reveal.revealed());
    EXPECT_TRUE(reveal.pointerMove(0.5));
    EXPECT_FALSE(reveal.revealed());
    // The travel has already hidden the zones, so lifting the finger changes nothing.
    EXPECT_FALSE(reveal.pointerUp());
    // A card that offers no zones has nothing to reveal, even for a touch.
    EXPECT_FALSE(reveal.pointerDown(PointerKind::Touch, GrabZones{}, false));
}

}  // namespace
}  // namespace tambrel::widgets
