/*
 * Drives the pane strip, the choice of focus and the tween through their public calls, with tables
 * of cases for the pure functions and a FakeClock where time matters. The model tests feed
 * computeStripPanes output into setPanes, then drag, reset or replace the panes and read the
 * result back with currentSlots. Slots are fractions of the strip, so checks against a pixel
 * minimum multiply by the same width that was passed in. A transition moves on when a test
 * advances the clock, so no test waits in real time. Each clock is declared before the model or
 * tween that refers to it and therefore outlives it.
 */
#include "table/pane_strip.h"

#include <gtest/gtest.h>

#include "table/clock_tween.h"
#include "table/table_motion.h"
#include "table/table_test_support.h"
#include "table/table_workspace_state.h"
#include "testing/case_name.h"
#include "testing/fake_clock.h"

namespace tambrel::table {
namespace {

// Container ids "c0" to "c(n-1)". The number in an id equals its position, so the model tests can
// be read against the pane indices; 0 gives an empty list.
std::vector<std::string> ids(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("c" + std::to_string(i));
    return out;
}

// Writes the indices in strip order with a star on the focused pane: a window of 3, 4 and 5 with
// the focus on 4 becomes "3 4* 5". One string comparison thus checks window, order and focus
// together.
std::string describePanes(const std::vector<StripPane>& panes) {
    std::string out;
    for (const auto& p : panes) {
        if (!out.empty()) out += ' ';
        out += std::to_string(p.index) + (p.focused ? "*" : "");
    }
    return out;
}

// Widths in and out are fractions of the strip; only stripWidth is in pixels, and it turns the 200
// px minimum into a fraction (0.2 at 1000).
struct MinimumCase {
    const char* name;
    std::vector<double> widths;
    double stripWidth;
    std::vector<double> expected;
};

class MinimumWidths : public ::testing::TestWithParam<MinimumCase> {};

TEST_P(MinimumWidths, RaiseNarrowPanesAndShareTheRestInRatio) {
    const MinimumCase& k = GetParam();
    const std::vector<double> got = enforceMinimumWidths(k.widths, k.stripWidth);
    // A fatal check, because the loop below indexes `expected` by the size of `got`.
    ASSERT_EQ(got.size(), k.expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], k.expected[i], 1e-9) << i;
}

// At 500 px three panes cannot have 200 each, so the minimum becomes a third and nothing is left
// to share by ratio. A single pane's equal share is the whole strip, so it stays at 1 even at 100
// px. A strip width of 0 has no pixel minimum to convert, and the widths come back as given.
INSTANTIATE_TEST_SUITE_P(
    PaneStrip, MinimumWidths,
    ::testing::Values(
        MinimumCase{"all wide enough", {0.6, 0.4}, 1000, {0.6, 0.4}},
        // 0.1 rises to 0.2; the others share 0.8 as 0.7 : 0.2, and 0.178 rises in the next pass.
        MinimumCase{"two passes", {0.7, 0.2, 0.1}, 1000, {0.6, 0.2, 0.2}},
        MinimumCase{"narrower than a minimum each", {0.5, 0.3, 0.2}, 500,
                    {1.0 / 3, 1.0 / 3, 1.0 / 3}},
        MinimumCase{"one pane unchanged", {1.0}, 100, {1.0}},
        MinimumCase{"no width unchanged", {0.9, 0.1}, 0, {0.9, 0.1}}),
    tambrel::testing::ByCaseName());

// `focus` is a position in the open list and must be below `open`, since the test indexes with it.
// `previousStart` is the index of the first pane in the window shown before, or nullopt when there
// was none.
struct PanesCase {
    const char* name;
    double width;
    int open;
    int focus;
    std::optional<int> previousStart;
    const char* panes;
    std::vector<double> fractions;
};

class StripPanes : public ::testing::TestWithParam<PanesCase> {};

TEST_P(StripPanes, ShowTheFocusWithItsNeighboursAndKeepTheWindow) {
    const PanesCase& k = GetParam();
    const std::vector<std::string> open = ids(k.open);
    const auto panes =
        computeStripPanes(k.width, open, open[static_cast<size_t>(k.focus)], k.previousStart);
    EXPECT_EQ(describePanes(panes), k.panes);
    ASSERT_EQ(panes.size(), k.fractions.size());
    // The tolerance is wide because the table holds rounded shares: 0.611 stands for 0.44 / 0.72.
    for (size_t i = 0; i < panes.size(); ++i) EXPECT_NEAR(panes[i].fraction, k.fractions[i], 1e-3);
}

// The focused pane's larger share depends on the density as well as on the count: two panes split
// 0.6 to 0.4 at 600 px, but at 1100 px they keep the trio's ratio of 0.44 to 0.28. With a previous
// start of 0 the window covers 0 to 2, so focus 4 moves it by two, to 2 to 4, and the focus ends
// at the edge instead of the centre.
INSTANTIATE_TEST_SUITE_P(
    PaneStrip, StripPanes,
    ::testing::Values(
        PanesCase{"paged below 600", 599, 3, 1, std::nullopt, "1*", {1.0}},
        PanesCase{"pair at 600", 600, 3, 0, std::nullopt, "0* 1", {0.6, 0.4}},
        PanesCase{"trio centres the focus", 1100, 3, 1, std::nullopt, "0 1* 2",
                  {0.28, 0.44, 0.28}},
        PanesCase{"trio of two", 1100, 2, 0, std::nullopt, "0* 1", {0.611, 0.389}},
        PanesCase{"six open, focus fifth", 1100, 6, 4, std::nullopt, "3 4* 5",
                  {0.28, 0.44, 0.28}},
        PanesCase{"window moves just far enough right", 1100, 6, 4, 0, "2 3 4*",
                  {0.28, 0.28, 0.44}},
        PanesCase{"window moves left to the focus", 1100, 6, 1, 2, "1* 2 3",
                  {0.44, 0.28, 0.28}},
        PanesCase{"window stays while the focus is inside", 1100, 6, 3, 2, "2 3* 4",
                  {0.28, 0.44, 0.28}}),
    tambrel::testing::ByCaseName());

TEST(PaneStripModel, DividerDragsStopAtTheMinimumAndSurviveAFocusChange) {
    tambrel::testing::FakeClock clock;
    PaneStripModel model(clock);
    model.setPanes(computeStripPanes(1100, ids(3), "c0", std::nullopt), 1100);  // 0.44 .28 .28
    // c0 starts at 0.44 × 1100 = 484 px, and 300 less would leave 184, so the divider stops at
    // 200. What c0 loses goes to c1 alone: their sum stays 0.72 and c2 is not touched.
    model.onDividerDrag("c0", "c1", -300, 1100);
    EXPECT_NEAR(model.currentSlots(1100)["c0"].width * 1100, 200, 1e-6);
    EXPECT_NEAR(model.currentSlots(1100)["c1"].width + model.currentSlots(1100)["c0"].width,
                0.72, 1e-9);
    // Not neighbours, or a pane that is not there: ignored.
    model.onDividerDrag("c0", "c2", 50, 1100);
    // An unknown id must neither change a width nor add a slot to the strip.
    model.onDividerDrag("zz", "c1", 50, 1100);
    EXPECT_NEAR(model.currentSlots(1100)["c0"].width * 1100, 200, 1e-6);
    const int generation = model.dividerGeneration();
    // The focus moves inside the window: the user's widths stay.
    model.setPanes(computeStripPanes(1100, ids(3), "c2", 0), 1100);
    EXPECT_TRUE(model.hasCustomWidths());
    // An unchanged generation lets a drag in progress go on across a focus change, although the
    // panes' own shares did change.
    EXPECT_EQ(model.dividerGeneration(), generation);
    // Another container shows: the widths go, and a drag in progress stops following.
    model.setPanes(computeStripPanes(1100, ids(4), "c3", 0), 1100);
    EXPECT_FALSE(model.hasCustomWidths());
    // Focus c3 lies outside the window 0 to 2, so it moves to c1, c2, c3. The custom widths
    // belonged to positions of the old set and would otherwise land on the wrong containers.
    EXPECT_GT(model.dividerGeneration(), generation);

    PaneStripModel pair(clock);
    pair.setPanes(computeStripPanes(1000, ids(2), "c0", std::nullopt), 1000);  // 0.6 / 0.4
    // The same limit from the other side: 400 − 500 would make c1 negative, so the right pane is
    // held at 200 px and c0 gets 800.
    pair.onDividerDrag("c0", "c1", 500, 1000);
    EXPECT_NEAR(pair.currentSlots(1000)["c1"].width * 1000, 200, 1e-6);
}

// Narrower than 200 a pane, the minimum is an equal share: every drag leaves the panes equal.
TEST(PaneStripModel, AStripTooNarrowForTheMinimumCannotBeResized) {
    tambrel::testing::FakeClock clock;
    PaneStripModel model(clock);
    // The panes are computed for 1100 px to get three of them, since 500 px would yield one; the
    // model is then told the narrow width.
    model.setPanes(computeStripPanes(1100, ids(3), "c1", std::nullopt), 500);
    for (const double delta : {-300.0, -20.0, 20.0, 300.0}) {
        model.onDividerDrag("c0", "c1", delta, 500);
        model.onDividerDrag("c1", "c2", delta, 500);
        for (const auto& [id, slot] : model.currentSlots(500)) {
            EXPECT_NEAR(slot.width, 1.0 / 3, 1e-9) << id << " after " << delta;
        }
    }
    // A reset brings back the panes' own shares.
    model.resetSplit(500);
    // The reset springs back over time, so the full duration must pass before the final widths can
    // be read. The panes' own shares are not raised to the minimum: c0 and c2 return to 0.28,
    // which is 140 px here.
    clock.advance(kStripTransitionMs);
    EXPECT_FALSE(model.hasCustomWidths());
    EXPECT_NEAR(model.currentSlots(500)["c1"].width, 0.44, 1e-9);
}

// Goes from two panes to one. With animation c1 stays in the slots until the transition has run;
// with reduced motion it must be gone as soon as setPanes returns, which is why the clock is not
// advanced in that round.
TEST(PaneStripModel, ALeavingPaneFadesOutInPlaceThenGoes) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "animated");
        tambrel::testing::FakeClock clock;
        PaneStripModel model(clock);
        model.setReduceMotion(reduced);
        // Without a container a leaving pane is dropped instead of faded, so every id is reported
        // as present here.
        model.setHasContainer([](const std::string&) { return true; });
        model.setPanes(computeStripPanes(1000, ids(2), "c0", std::nullopt), 1000);
        // Taken before the change, while c1 still stands at 0.6; the fade must keep that start
        // even as c0 widens over it.
        const PaneStripSlot leaving = model.currentSlots(1000)["c1"];
        model.setPanes(computeStripPanes(1000, {"c0"}, "c0", std::nullopt), 1000);
        if (!reduced) {
            clock.advance(50);
            const auto mid = model.currentSlots(1000);
            ASSERT_TRUE(mid.contains("c1"));
            EXPECT_DOUBLE_EQ(mid.at("c1").start, leaving.start);  // in place
            EXPECT_GT(mid.at("c1").visibility, 0.0);
            EXPECT_LT(mid.at("c1").visibility, 1.0);
            EXPECT_EQ(model.drawOrder(), (std::vector<std::string>{"c1", "c0"}));  // underneath
            clock.advance(kStripTransitionMs);
        }
        EXPECT_FALSE(model.isMoving());
        EXPECT_FALSE(model.currentSlots(1000).contains("c1"));
        EXPECT_DOUBLE_EQ(model.currentSlots(1000).at("c0").width, 1.0);
    }
}

TEST(PaneStripModel, APaneWhoseContainerIsGoneDoesNotFadeOut) {
    tambrel::testing::FakeClock clock;
    PaneStripModel model(clock);
    bool exists = true;
    // Captures the flag by reference, so the container can vanish between the two setPanes calls
    // without installing another function.
    model.setHasContainer([&exists](const std::string& id) { return id != "c1" || exists; });
    model.setPanes(computeStripPanes(1000, ids(2), "c0", std::nullopt), 1000);
    exists = false;
    model.setPanes(computeStripPanes(1000, {"c0"}, "c0", std::nullopt), 1000);
    // Checked with no clock advance: c1 must be missing from the very first frame of the
    // transition.
    EXPECT_FALSE(model.currentSlots(1000).contains("c1"));
    EXPECT_EQ(model.drawOrder(), (std::vector<std::string>{"c0"}));
}

// ---- Focus of the linear layouts ----------------------------------------------------------------

struct FocusCase {
    const char* name;
    std::vector<std::string> open;
    std::optional<std::string> focused;
    const char* expected;
};

// Distance is counted in the order of the home sources, not in the open list. From tags, journals
// is one step away and front two; members and journals are one step each, so the earlier wins.
class LinearFocus : public ::testing::TestWithParam<FocusCase> {};

TEST_P(LinearFocus, PassesToTheNearestOpenContainerTheEarlierOnATie) {
    const FocusCase& k = GetParam();
    TableWorkspaceState::Options options;
    options.defs = testing::homeTableDefs();
    // Index 1 is members, the point distances are measured from when no focus was adopted: front
    // is one step away, spaces three.
    options.initialIndex = 1;
    TableWorkspaceState state(std::move(options));
    if (k.focused) state.adoptFocus(*k.focused);
    const auto got = state.pickFocus(k.open);
    EXPECT_EQ(got.value_or("none"), k.expected);
}

// Home sources in order: front members tags journals spaces timeline portable headspace.
INSTANTIATE_TEST_SUITE_P(
    Workspace, LinearFocus,
    ::testing::Values(FocusCase{"nothing open", {}, "tags", "none"},
                      FocusCase{"the focused one is open", {"front", "tags"}, "tags", "tags"},
                      FocusCase{"parked focus, nearer after", {"front", "journals"}, "tags",
                                "journals"},
                      FocusCase{"tie goes to the earlier", {"members", "journals"}, "tags",
                                "members"},
                      FocusCase{"no focus: from the initial index", {"front", "spaces"},
                                std::nullopt, "front"}),
    tambrel::testing::ByCaseName());

TEST(ClockTween, RunsFromZeroToOneOnTheClockAndAtOnceWithoutDuration) {
    tambrel::testing::FakeClock clock;
    ClockTween tween(clock);
    std::vector<double> seen;
    // The callback runs inside start() with 0, so the first frame is drawn without waiting for a
    // timer.
    tween.start(100, [&seen](double t) { seen.push_back(t); });
    EXPECT_EQ(seen, std::vector<double>{0.0});
    clock.advance(50);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_GT(seen.back(), 0.0);
    EXPECT_LT(seen.back(), 1.0);
    // 110 ms in total overshoots the 100 ms duration; the last value must still be exactly 1.
    clock.advance(60);
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    EXPECT_FALSE(tween.isRunning());
    seen.clear();
    // Without a duration 0 is skipped: one call with 1, and no timer stays behind.
    tween.start(0, [&seen](double t) { seen.push_back(t); });
    EXPECT_EQ(seen, std::vector<double>{1.0});
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_NEAR(easeOutCubic(0.5), 0.8, 0.1);  // quick start, slow end
    EXPECT_DOUBLE_EQ(easeOutCubic(1), 1.0);
}

}  // namespace
}  // namespace tambrel::table
