/*
 * Checks how toggles, drops and commits change the front with confirmation on and off, following
 * each from the staged batch to the live front and the undo labels. Rows of a table run one action
 * each through StagedFrontFlowTest. Separate tests cover what needs steps in between: a save held
 * open, a list still loading, a change of active system, a read-only view and overlapping writes.
 * The preview is tested both as a bare function and through its provider.
 */
#include "deck/staged_front_hooks.h"

#include <gtest/gtest.h>

#include "core/async/shared_result.h"
#include "core/declined_error.h"
#include "deck/custom_front_card.h"
#include "deck/staged_front_test_support.h"
#include "fronts/custom_front_service.h"
#include "testing/case_name.h"

namespace tambrel::deck {
namespace {

using fronts::StagedFrontChanges;
using testing::Ids;
using testing::runTask;

// Picks the call under test: toggleFrontStaged, setFrontStaged or commitStagedFronts. Only Toggle
// uses `mode`.
enum class Action { Toggle, Stage, Commit };

// One row of the table. The defaults describe a commit with confirmation on, nobody fronting and
// nothing staged, so a row names only what differs. An expectation left out means empty and is
// still compared, except `live` in a row that throws.
struct Case {
    const char* name;
    Ids fronting = {};
    bool confirmation = true;
    StagedFrontChanges stagedBefore = {};
    Action action = Action::Commit;
    std::string member = {};  // Toggle and Stage
    bool flag = false;        // Toggle: fronting now; Stage: on
    FrontActionMode mode = FrontActionMode::AddToFront;
    // Card ids, not member ids: "m:" marks a member's card, and a fronter without one goes last.
    Ids cardOrder = {};
    // Makes a save fail once the setup is done.
    bool failSave = false;
    // Expected afterwards.
    Ids live = {};
    // Compared whole, so a leftover entry fails the row as much as a missing one.
    StagedFrontChanges stagedAfter = {};
    std::vector<std::string> newSteps = {};
    bool throws = false;
};

constexpr auto kSet = FrontActionMode::SetAsFront;

// Confirmation decides between writing at once and staging, but an open batch wins: with c staged
// and confirmation off, toggling d stages it too. In the stored order row, front a plus c and b
// gives a set of three; the cards put c before a, the "cf:" card matches none of them, and b has
// no card and goes last. A batch holding only "gone" leaves the set a, b as it was, so just the
// order is written and the label is "reorder front".
const Case kCases[] = {
    {.name = "confirmation off adds at once",
     .fronting = {"a"},
     .confirmation = false,
     .action = Action::Toggle,
     .member = "b",
     .live = {"a", "b"},
     .newSteps = {"add to front"}},
    {.name = "confirmation off sets as front at once",
     .fronting = {"a", "b"},
     .confirmation = false,
     .action = Action::Toggle,
     .member = "c",
     .mode = kSet,
     .live = {"c"},
     .newSteps = {"set front"}},
    {.name = "confirmation off removes a fronter at once",
     .fronting = {"a", "b"},
     .confirmation = false,
     .action = Action::Toggle,
     .member = "a",
     .flag = true,
     .live = {"b"},
     .newSteps = {"remove from front"}},
    {.name = "confirmation on stages the toggle",
     .fronting = {"a"},
     .confirmation = true,
     .action = Action::Toggle,
     .member = "b",
     .live = {"a"},
     .stagedAfter = {{"b", true}}},
    {.name = "confirmation on set as front stages the whole switch",
     .fronting = {"a", "b"},
     .confirmation = true,
     .action = Action::Toggle,
     .member = "c",
     .mode = kSet,
     .live = {"a", "b"},
     .stagedAfter = {{"a", false}, {"b", false}, {"c", true}}},
    {.name = "an open batch stages even with confirmation off",
     .fronting = {"a"},
     .confirmation = false,
     .stagedBefore = {{"c", true}},
     .action = Action::Toggle,
     .member = "d",
     .live = {"a"},
     .stagedAfter = {{"c", true}, {"d", true}}},
    {.name = "deck drop with confirmation off adds at once",
     .fronting = {"a"},
     .confirmation = false,
     .action = Action::Stage,
     .member = "c",
     .flag = true,
     .live = {"a", "c"},
     .newSteps = {"add to front"}},
    {.name = "deck drop off the front with confirmation off removes at once",
     .fronting = {"a", "b"},
     .confirmation = false,
     .action = Action::Stage,
     .member = "b",
     .live = {"a"},
     .newSteps = {"remove from front"}},
    {.name = "deck drop with confirmation on stages",
     .fronting = {"a"},
     .confirmation = true,
     .action = Action::Stage,
     .member = "a",
     .live = {"a"},
     .stagedAfter = {{"a", false}}},
    {.name = "commit switches once in stored card order",
     .fronting = {"a"},
     .confirmation = true,
     .stagedBefore = {{"c", true}, {"b", true}},
     .action = Action::Commit,
     .cardOrder = {"m:c", "cf:x", "m:a"},
     .live = {"c", "a", "b"},
     .newSteps = {"set front"}},
    {.name = "commit applies off entries",
     .fronting = {"a", "b"},
     .confirmation = true,
     .stagedBefore = {{"a", false}, {"c", true}},
     .action = Action::Commit,
     .live = {"b", "c"},
     .newSteps = {"set front"}},
    {.name = "commit leaves out members that no longer exist",
     .fronting = {"a"},
     .confirmation = true,
     .stagedBefore = {{"gone", true}, {"b", true}},
     .action = Action::Commit,
     .live = {"a", "b"},
     .newSteps = {"set front"}},
    {.name = "commit of the same set only reorders",
     .fronting = {"a", "b"},
     .confirmation = true,
     .stagedBefore = {{"gone", true}},
     .action = Action::Commit,
     .cardOrder = {"m:b", "m:a"},
     .live = {"b", "a"},
     .newSteps = {"reorder front"}},
    {.name = "commit with nothing staged writes nothing",
     .fronting = {"a"},
     .confirmation = true,
     .action = Action::Commit,
     .live = {"a"}},
    {.name = "failed commit keeps the batch",
     .fronting = {"a"},
     .confirmation = true,
     .stagedBefore = {{"b", true}},
     .action = Action::Commit,
     .failSave = true,
     .stagedAfter = {{"b", true}},
     .newSteps = {"set front"},
     .throws = true},
};

class StagedFrontFlowTest : public testing::StagedFrontFixture,
                            public ::testing::WithParamInterface<Case> {};

TEST_P(StagedFrontFlowTest, EndsAsExpected) {
    const Case& c = GetParam();
    frontNow(c.fronting);
    setConfirmation(c.confirmation);
    (void)runTask(container->notifier(frontCardOrderProvider).set(c.cardOrder));
    fronts::writeStagedFrontChanges(*container, c.stagedBefore);
    // Taken after the setup, whose own undo steps must not count as the action's.
    const auto stepsBefore = undoLabels();

    // Set right before the action: armed earlier, the failure could be used up by a save of the
    // setup.
    files.failNext = c.failSave;
    // The lambda only passes on a task made by the function it calls and is no coroutine itself,
    // so its by-reference captures need not outlive this statement.
    QCoro::Task<void> task = [&]() -> QCoro::Task<void> {
        switch (c.action) {
            case Action::Toggle:
                return fronts::toggleFrontStaged(*container, c.member, c.flag, c.mode);
            case Action::Stage:
                return fronts::setFrontStaged(*container, c.member, c.flag);
            case Action::Commit:
                return commitStagedFronts(*container);
        }
        return commitStagedFronts(*container);
    }();
    // A failed save has to reach the caller as an exception. The checks after the branch hold for
    // that row too: the batch is still there for another try, the saving flag is down and the "set
    // front" label stays recorded.
    if (c.throws) {
        EXPECT_THROW(runTask(std::move(task)), FileSystemError);
    } else {
        runTask(std::move(task));
        EXPECT_EQ(liveIds(), c.live);
    }
    EXPECT_EQ(staged(), c.stagedAfter);
    EXPECT_FALSE(saving());
    auto steps = undoLabels();
    // Cuts off the labels from before the action: with 2 earlier labels and 3 now, the last one is
    // left to compare.
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(stepsBefore.size()));
    EXPECT_EQ(steps, c.newSteps);
}

INSTANTIATE_TEST_SUITE_P(Cases, StagedFrontFlowTest, ::testing::ValuesIn(kCases),
                         tambrel::testing::ByCaseName());

class StagedFrontCommitTest : public testing::StagedFrontFixture {};

// Holds the first commit's save open while d is toggled. At the end only d may be left staged:
// clearing the whole batch would lose d, and keeping b would leave a change staged that is already
// written.
TEST_F(StagedFrontCommitTest, TogglesWhileSavingStayAndASecondCommitDoesNothing) {
    frontNow({"a"});
    fronts::writeStagedFrontChanges(*container, {{"b", true}});
    // Counted after frontNow, so the + 1 at the end is the held commit alone.
    const size_t savesBefore = files.saves.size();
    files.hold = true;
    auto commit = commitStagedFronts(*container);
    while (files.gates.empty()) testing::drainEvents();
    EXPECT_TRUE(saving());

    runTask(fronts::toggleFrontStaged(*container, "d", false, FrontActionMode::AddToFront));
    runTask(commitStagedFronts(*container));  // returns at once: the first is saving
    // A second gate here would mean the second commit had started a save of its own.
    EXPECT_EQ(files.gates.size(), 1u);

    // Lifted before the release, so that a later save runs through instead of waiting at a new
    // gate.
    files.hold = false;
    files.releaseAll();
    runTask(std::move(commit));
    EXPECT_FALSE(saving());
    EXPECT_EQ(liveIds(), (Ids{"a", "b"}));
    EXPECT_EQ(staged(), (StagedFrontChanges{{"d", true}}));
    EXPECT_EQ(files.saves.size(), savesBefore + 1);
}

// A list still loading must not count as an empty front: a commit that took it so would write just
// b, while waiting gives a and b.
TEST_F(StagedFrontCommitTest, CommitWaitsForFrontersStillLoading) {
    frontNow({"a"});
    // A view whose fronter list is still loading when the commit starts.
    auto gate = std::make_shared<SharedResult<bool>>();
    state::Container panel(*container,
                           {fronts::currentFrontersProvider.overrideWith(
                               [gate](state::Ref) -> QCoro::Task<std::vector<graph::Member>> {
                                   (void)co_await *gate;
                                   graph::Member fronter;
                                   fronter.id = "a";
                                   co_return std::vector<graph::Member>{fronter};
                               })});
    // Makes sure the provider really is stopped at the gate; otherwise the test could pass with
    // nothing left to wait for.
    ASSERT_TRUE(panel.read(fronts::currentFrontersProvider).isLoading());
    fronts::writeStagedFrontChanges(panel, {{"b", true}});
    auto commit = commitStagedFronts(panel);
    // The flag has to be up during the wait for the fronters, not just during the file save.
    EXPECT_TRUE(panel.read(fronts::stagedFrontSavingProvider));
    gate->resolve(true);
    runTask(std::move(commit));
    EXPECT_EQ(liveIds(), (Ids{"a", "b"}));
}

// The batch follows the active system: c is staged under one and x under the other, each comes
// back with its system, and committing c must leave x staged.
TEST_F(StagedFrontCommitTest, EachSystemKeepsItsOwnBatchAndTheCommitClearsWhereItBegan) {
    fronts::writeStagedFrontChanges(*container, {{"c", true}});
    registry().setActive(b);
    EXPECT_TRUE(staged().empty());
    fronts::writeStagedFrontChanges(*container, {{"x", true}});
    registry().setActive(a);
    EXPECT_EQ(staged(), (StagedFrontChanges{{"c", true}}));

    runTask(commitStagedFronts(*container));
    EXPECT_EQ(liveIds(), Ids{"c"});
    EXPECT_TRUE(staged().empty());
    registry().setActive(b);
    EXPECT_EQ(staged(), (StagedFrontChanges{{"x", true}}));
}

// A refusal ends differently from the failed save in the table: the error carries a text for the
// user, and the batch is dropped instead of kept for another try.
TEST_F(StagedFrontCommitTest, ReadOnlyViewCommitsNothingAndEndsTheBatch) {
    // A communal system is viewed read-only: the gate refuses the write, and says so.
    const auto friendAddress = history::testing::address(0x30, false);
    const systems::StoreRef friendStore = load(friendAddress);
    state::Container panel(
        *container,
        {systems::viewAddressProvider.overrideWithValue(graph::SystemId{friendAddress})});
    fronts::writeStagedFrontChanges(panel, {{"a", true}});
    // Not EXPECT_THROW, because the reason inside the exception is compared as well. The
    // ADD_FAILURE line is reached only when nothing was thrown.
    try {
        runTask(commitStagedFronts(panel));
        ADD_FAILURE() << "the refused commit passed as done";
    } catch (const DeclinedError& e) {
        EXPECT_EQ(e.reason(), QStringLiteral("This system is read-only here, so nothing changed."));
    }
    EXPECT_TRUE(panel.read(fronts::stagedFrontChangesProvider).empty());
    EXPECT_FALSE(panel.read(fronts::stagedFrontSavingProvider));
    // Looks in the viewed system's own store, where a front written in spite of the refusal would
    // show.
    EXPECT_FALSE(fronts::FrontService::currentLiveEvent(*friendStore).has_value());
}

struct PreviewCase {
    const char* name;
    Ids current;
    StagedFrontChanges staged;
    Ids cardOrder;
    Ids expected;
};

// The second row traces the ordering: b, a plus c gives b, a, c; c and a have cards and come first
// in card order, then b. In the last row a is fronting already and must not be listed twice.
const PreviewCase kPreviewCases[] = {
    {"nothing staged keeps the fronters own order", {"b", "a"}, {}, {"m:a", "m:b"}, {"b", "a"}},
    {"staged changes follow the card order ids without a card last",
     {"b", "a"},
     {{"c", true}},
     {"m:c", "m:a"},
     {"c", "a", "b"}},
    {"an unknown member is left out", {"a"}, {{"gone", true}}, {}, {"a"}},
    {"an off entry removes the fronter", {"a", "b"}, {{"a", false}}, {}, {"b"}},
    {"an on entry for a fronter changes nothing", {"a"}, {{"a", true}}, {}, {"a"}},
};

class PreviewTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewTest, ListsTheFrontersAfterTheBatch) {
    const PreviewCase& c = GetParam();
    // An id is enough, since the preview matches and orders members by id alone.
    auto members = [](const Ids& ids) {
        std::vector<graph::Member> out;
        for (const auto& id : ids) {
            graph::Member m;
            m.id = id;
            out.push_back(m);
        }
        return out;
    };
    Ids got;
    // The member lists are temporaries that live until previewFronters has returned, and the loop
    // runs over the vector it returned. Known members are a to d, which makes "gone" the unknown
    // one.
    for (const auto& m : previewFronters(members(c.current), members({"a", "b", "c", "d"}),
                                         c.staged, c.cardOrder)) {
        got.push_back(m.id);
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewTest, ::testing::ValuesIn(kPreviewCases),
                         tambrel::testing::ByCaseName());

// Reads through the providers instead of passing lists in: front a with a staged off and d staged
// on leaves d.
TEST_F(StagedFrontCommitTest, PreviewProviderFollowsTheBatch) {
    frontNow({"a"});
    fronts::writeStagedFrontChanges(*container, {{"d", true}, {"a", false}});
    Ids got;
    for (const auto& m : container->read(previewFrontersProvider)) got.push_back(m.id);
    EXPECT_EQ(got, Ids{"d"});
}

// Immediate writes started one after another without waiting, on a system whose history is
// long enough that reading the live front leaves the UI thread: each must still see the front
// the one before it wrote, so none is lost.
TEST_F(StagedFrontCommitTest, OverlappingImmediateWritesAllLand) {
    // Each old event carries a tombstone flag and no members, so it lengthens the history without
    // adding a fronter.
    for (int i = 0; i < 2100; ++i) {
        storeA->upsertNode(graph::testing::node(
            "fe_old_" + std::to_string(i), graph::NodeType::FrontEvent, R"({"__tombstone":true})"));
    }
    frontNow({"a"});
    // With confirmation off and no batch open, the calls below write instead of staging.
    setConfirmation(false);
    // The front goes from a to a, b, then a, b, c, then b, c. A write that started from the front
    // before its predecessor's change would drop a member or bring a back.
    auto first = fronts::toggleFrontStaged(*container, "b", false, FrontActionMode::AddToFront);
    auto second = fronts::setFrontStaged(*container, "c", true);
    auto third = fronts::toggleFrontStaged(*container, "a", true, FrontActionMode::AddToFront);
    runTask(std::move(first));
    runTask(std::move(second));
    runTask(std::move(third));
    settle();
    EXPECT_EQ(liveIds(), (Ids{"b", "c"}));
    const auto steps = undoLabels();
    // Stops the test here on a shorter list, where end() - 3 would be out of range.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
              (std::vector<std::string>{"add to front", "add to front", "remove from front"}));
}

}  // namespace
}  // namespace tambrel::deck

namespace tambrel::deck {
namespace {

// A front card carried back onto the deck: a member becomes a staged change, a custom front
// leaves at once and is never staged as a member, any other card changes nothing.
class UnfrontCardTest : public testing::StagedFrontFixture {
protected:
    // A custom front is a node of type Member told apart by its "kind" property; the node is put
    // in the store before its contained members are set.
    std::string addCustomFront(const std::string& id, const Ids& members) {
        storeA->upsertNode(graph::testing::node(id, graph::NodeType::Member,
                                                R"({"kind":"customFront","name":"Duo"})"));
        fronts::setContainedMembers(*storeA, id, members, graph::instantFromEpochMs(1000));
        return id;
    }
};

TEST_F(UnfrontCardTest, EachKindLeavesTheFrontItsOwnWay) {
    const std::string cf = addCustomFront("cf_duo", {"a", "b"});
    frontNow({"c", cf});
    const Ids before = liveIds();
    // If the custom front never got to the front, withoutCf would equal `before` and the check
    // after its removal would prove nothing.
    ASSERT_NE(std::find(before.begin(), before.end(), cf), before.end());
    Ids withoutCf = before;
    std::erase(withoutCf, cf);

    // The custom front leaves at once, even with front confirmation on; nothing is staged.
    runTask(unfrontCard(*container, {"", graph::CardKind::CustomFront, cf}));
    settle();
    EXPECT_EQ(liveIds(), withoutCf);
    EXPECT_TRUE(staged().empty());

    // The id is that of a fronting member, so only the card's kind can keep it from being taken
    // off.
    runTask(unfrontCard(*container, {"", graph::CardKind::Tag, "c"}));
    settle();
    EXPECT_EQ(liveIds(), withoutCf);
    EXPECT_TRUE(staged().empty());

    // A member waits as a staged change.
    runTask(unfrontCard(*container, {"", graph::CardKind::Member, "c"}));
    settle();
    // Still fronting: the change exists only in the batch until a commit.
    EXPECT_EQ(liveIds(), withoutCf);
    EXPECT_TRUE(staged().contains("c"));
}

}  // namespace
}  // namespace tambrel::deck
