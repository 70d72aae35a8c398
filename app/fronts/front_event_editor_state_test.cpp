/*
 * Drives the editor state by hand through opening, editing, saving and deleting, with a fixed
 * clock and no store or widgets. Each test plays the caller's part: it takes the write from
 * beginSave, or the go-ahead from beginDelete, and reports a made-up outcome to the matching
 * finish call. Most start from the same past event, whose values form the baseline.
 */
#include "fronts/front_event_editor_state.h"

#include <gtest/gtest.h>

namespace tambrel::fronts {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// A whole number of milliseconds, so the flooring done when times are clamped leaves it unchanged
// and the tests can compare instants exactly.
const Instant kNow = graph::instantFromEpochMs(1'780'000'000'000);

// Ended an hour ago after running for two. isLive keeps its default, and the rounding test depends
// on the end being carried over.
graph::FrontEvent pastEvent() {
    graph::FrontEvent e;
    e.id = "fe_1";
    e.memberIds = {"a", "b"};
    e.start = kNow - hours(3);
    e.end = kNow - hours(1);
    e.customStatus = "co-con";
    return e;
}

TEST(FrontEventEditorState, NewEventsOpenOnAnHourEndingNoLaterThanNow) {
    struct Case {
        const char* what;
        std::optional<Instant> anchor;
        Instant start;
        Instant end;
    } cases[] = {
        {"no anchor", std::nullopt, kNow - hours(1), kNow},
        {"ten minutes ago", kNow - minutes(10), kNow - minutes(10), kNow},
        {"two hours ago", kNow - hours(2), kNow - hours(2), kNow - hours(1)},
        {"now", kNow, kNow - hours(1), kNow},
        {"in the future", kNow + hours(5), kNow - hours(1), kNow},
    };
    // The row's name is added to each failure, since the checks share the same lines for all
    // anchors.
    for (const auto& c : cases) {
        const auto s = FrontEventEditorState::forNew(c.anchor, kNow);
        EXPECT_EQ(s.current().start, c.start) << c.what;
        EXPECT_EQ(s.current().end, c.end) << c.what;
        EXPECT_TRUE(s.isCreating()) << c.what;
        EXPECT_FALSE(s.isDirty()) << c.what;
        // No members yet: nothing to save.
        EXPECT_FALSE(s.canSave()) << c.what;
    }
}

TEST(FrontEventEditorState, EditsAreDirtyUntilTheyMatchTheBaselineAgain) {
    auto s = FrontEventEditorState::forEvent(pastEvent());
    EXPECT_FALSE(s.isDirty());
    s.setStatusText("co-con!");
    EXPECT_TRUE(s.isDirty());
    s.setStatusText("co-con");
    EXPECT_FALSE(s.isDirty());
    // Removing and adding a member again moves it to the end: a change.
    s.removeMember("a");
    // The list goes from a, b to b and then to b, a. Snapshots compare ids in order, so the same
    // two members still differ from the baseline.
    s.addMembers({"a"});
    EXPECT_EQ(s.current().memberIds, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(s.isDirty());
}

TEST(FrontEventEditorState, PickedTimesAreClampedToNowAndAnEndNotAfterTheStartBlocksSave) {
    auto s = FrontEventEditorState::forEvent(pastEvent());
    // Two hours ahead is cut back to now, and so is the start one minute ahead below, which leaves
    // a span of zero length.
    s.pickEnd(kNow + hours(2), kNow);
    EXPECT_EQ(s.current().end, kNow);
    s.pickStart(kNow + minutes(1), kNow);
    EXPECT_EQ(s.current().start, kNow);
    // The end equals the start now.
    EXPECT_FALSE(s.endValid());
    EXPECT_FALSE(s.saveEnabled());
    // The refused save must leave the phase at Ready, or later saves would be blocked.
    EXPECT_EQ(s.beginSave(), std::nullopt);
    // Without an end there is no order to check, so the same start becomes savable.
    s.clearEnd();
    EXPECT_TRUE(s.endValid());
    EXPECT_TRUE(s.saveEnabled());
}

TEST(FrontEventEditorState, SavePhases) {
    auto s = FrontEventEditorState::forEvent(pastEvent());
    // Three blanks differ from the stored status as typed, so the state is dirty although the
    // write will carry no status.
    s.setStatusText("   ");
    s.clearEnd();
    const auto write = s.beginSave();
    ASSERT_TRUE(write);
    EXPECT_EQ(s.phase(), EditorPhase::Saving);
    EXPECT_EQ(write->eventId, std::optional<std::string>("fe_1"));
    EXPECT_EQ(write->customStatus, std::nullopt) << "a status of blanks is stored as none";
    EXPECT_EQ(write->endMs, std::nullopt);
    EXPECT_EQ(write->startMs, graph::epochMsOf(kNow - hours(3)));
    // One save at a time.
    EXPECT_EQ(s.beginSave(), std::nullopt);
    // A failed write keeps the old baseline: still dirty, ready to try again.
    s.finishSave(false);
    EXPECT_EQ(s.phase(), EditorPhase::Ready);
    EXPECT_TRUE(s.isDirty());
    // A successful one makes what was saved the baseline.
    ASSERT_TRUE(s.beginSave());
    // This edit lands between beginSave and finishSave. The baseline becomes the three blanks that
    // were being saved, not this newer text.
    s.setStatusText("typed while saving");
    s.finishSave(true);
    EXPECT_EQ(s.phase(), EditorPhase::Ready);
    EXPECT_TRUE(s.isDirty()) << "text typed during the save is still unsaved";
    // Typing the same three blanks matches the new baseline, which shows that it holds the
    // untrimmed text.
    s.setStatusText("   ");
    EXPECT_FALSE(s.isDirty());
}

TEST(FrontEventEditorState, DeletePhasesAndAFailedDeleteBackToReady) {
    auto s = FrontEventEditorState::forEvent(pastEvent());
    // An edit made before the delete, to see it hidden while deleting and found again after the
    // failure.
    s.setStatusText("changed");
    ASSERT_TRUE(s.beginDelete());
    EXPECT_EQ(s.phase(), EditorPhase::Deleting);
    EXPECT_FALSE(s.isDirty()) << "deleting asks nothing about unsaved edits";
    // A second delete and a save are both refused while the first delete is pending.
    EXPECT_FALSE(s.beginDelete());
    EXPECT_EQ(s.beginSave(), std::nullopt);
    s.finishDelete(false);
    EXPECT_EQ(s.phase(), EditorPhase::Ready);
    EXPECT_TRUE(s.isDirty()) << "the edits are still there after a failed delete";
    // The failure returned the phase to Ready, so the delete can be tried again.
    ASSERT_TRUE(s.beginDelete());
    s.finishDelete(true);
    EXPECT_EQ(s.phase(), EditorPhase::Deleted);

    auto fresh = FrontEventEditorState::forNew(std::nullopt, kNow);
    EXPECT_FALSE(fresh.beginDelete()) << "a new event has nothing to delete";
}

// The start of -1500 microseconds is -1.5 ms and must become -2; cutting towards zero would give
// -1. The end of 2999 microseconds becomes 2, where rounding to the nearest would give 3.
TEST(FrontEventEditorState, TimesCrossAsMillisecondsRoundedDown) {
    graph::FrontEvent e = pastEvent();
    e.start = graph::Instant(std::chrono::microseconds(-1500));
    e.end = graph::Instant(std::chrono::microseconds(2999));
    auto s = FrontEventEditorState::forEvent(e);
    s.setStatusText("x");
    const auto write = s.beginSave();
    ASSERT_TRUE(write);
    EXPECT_EQ(write->startMs, -2);
    EXPECT_EQ(write->endMs, std::optional<int64_t>(2));
}

}  // namespace
}  // namespace tambrel::fronts
