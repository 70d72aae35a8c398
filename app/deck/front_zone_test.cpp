/*
 * Drives the front zone's entry points against a fixture container and checks what each leaves
 * behind. The table-driven part seeds the live front, the confirmation setting, the stored card
 * order and the staged changes, runs one action, then compares live front, staged changes and card
 * order. The fuse part swaps the naming sheet for a scripted answer and follows a custom front
 * from being saved through coming back, dissolving and unfronting. Both parts share the container,
 * so seeding has to come before the action under test.
 */
#include "deck/front_zone.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "deck/front_card_order.h"
#include "deck/staged_front_test_support.h"
#include "fronts/custom_front_service.h"
#include "testing/case_name.h"

namespace tambrel::deck {
namespace {

using fronts::StagedFrontChanges;
using testing::Ids;
using testing::runTask;

// Selects the entry point a case calls. Insert and EmptyZone read only the member id from the
// case's card, while DeckStrip also passes the current fronters.
enum class Action { Apply, DeckStrip, EmptyZone, Insert };

graph::CardRef card(graph::CardKind kind, std::string id) {
    graph::CardRef ref;
    ref.kind = kind;
    ref.id = std::move(id);
    return ref;
}

// One row of the flow table. Designated initialisers must follow the declaration order, so a new
// field belongs where the rows can still name it in sequence. Fields left out keep their defaults:
// confirmation is on, and the expected live front, staged changes and card order are empty, so an
// omitted expectation is still checked.
struct Case {
    const char* name;
    Ids fronting = {};
    bool confirmation = true;
    StagedFrontChanges stagedBefore = {};
    Ids cardOrderBefore = {};
    Action action = Action::Apply;
    graph::CardRef card = {};  // Apply; the member for the others
    // The two uses differ in form: Apply takes card ids with their kind prefix, such as "m:c" or
    // "cf:cf", while DeckStrip takes bare member ids such as "a".
    Ids newIds = {};           // Apply: the strip's new order; DeckStrip: current fronters
    bool wasInFront = false;   // Apply
    size_t index = 0;          // Insert
    // Expected afterwards.
    Ids live = {};
    StagedFrontChanges stagedAfter = {};
    Ids cardOrderAfter = {};
};

const auto kM = graph::CardKind::Member;

// The row on ids no longer shown pins down the merge: with m:x, m:a, m:y, m:b stored and m:b, m:a
// dropped, the result is m:x, m:b, m:a, m:y. The hidden m:x keeps its place ahead of the strip and
// m:y survives behind it, so neither is lost by a reorder that doesn't mention them.
const Case kCases[] = {
    {.name = "reorder of a fronting member is written even with confirmation on",
     .fronting = {"a", "b", "c"},
     .card = card(kM, "c"),
     .newIds = {"m:c", "m:a", "m:b"},
     .wasInFront = true,
     .live = {"c", "a", "b"},
     .cardOrderAfter = {"m:c", "m:a", "m:b"}},
    {.name = "reorder while something is staged only stores the order",
     .fronting = {"a", "b", "c"},
     .confirmation = false,
     .stagedBefore = {{"d", true}},
     .card = card(kM, "c"),
     .newIds = {"m:c", "m:a", "m:b"},
     .wasInFront = true,
     .live = {"a", "b", "c"},
     .stagedAfter = {{"d", true}},
     .cardOrderAfter = {"m:c", "m:a", "m:b"}},
    {.name = "new member with confirmation on is staged at its place",
     .fronting = {"a"},
     .card = card(kM, "b"),
     .newIds = {"m:b", "m:a"},
     .live = {"a"},
     .stagedAfter = {{"b", true}},
     .cardOrderAfter = {"m:b", "m:a"}},
    {.name = "new member with confirmation off is fronted at its place",
     .fronting = {"a", "c"},
     .confirmation = false,
     .card = card(kM, "b"),
     .newIds = {"m:a", "m:b", "m:c"},
     .live = {"a", "b", "c"},
     .cardOrderAfter = {"m:a", "m:b", "m:c"}},
    {.name = "stored order keeps ids no longer shown",
     .fronting = {"a", "b"},
     .confirmation = false,
     .cardOrderBefore = {"m:x", "m:a", "m:y", "m:b"},
     .card = card(kM, "b"),
     .newIds = {"m:b", "m:a"},
     .wasInFront = true,
     .live = {"b", "a"},
     .cardOrderAfter = {"m:x", "m:b", "m:a", "m:y"}},
    {.name = "custom front card only changes the order",
     .fronting = {"a"},
     .confirmation = false,
     .card = card(graph::CardKind::CustomFront, "cf"),
     .newIds = {"cf:cf", "m:a"},
     .live = {"a"},
     .cardOrderAfter = {"cf:cf", "m:a"}},
    {.name = "deck strip appends at once without staging",
     .fronting = {"a", "b"},
     .confirmation = false,
     .action = Action::DeckStrip,
     .card = card(kM, "c"),
     .newIds = {"a", "b"},
     .live = {"a", "b", "c"}},
    {.name = "deck strip stages and stores the order with confirmation on",
     .fronting = {"a", "b"},
     .action = Action::DeckStrip,
     .card = card(kM, "c"),
     .newIds = {"a", "b"},
     .live = {"a", "b"},
     .stagedAfter = {{"c", true}},
     .cardOrderAfter = {"m:a", "m:b", "m:c"}},
    {.name = "deck strip ignores a member already fronting",
     .fronting = {"a", "b"},
     .confirmation = false,
     .action = Action::DeckStrip,
     .card = card(kM, "a"),
     .newIds = {"a", "b"},
     .live = {"a", "b"}},
    {.name = "empty zone stores the member then stages it",
     .action = Action::EmptyZone,
     .card = card(kM, "a"),
     .stagedAfter = {{"a", true}},
     .cardOrderAfter = {"m:a"}},
    {.name = "insert past the end appends",
     .fronting = {"a", "b"},
     .action = Action::Insert,
     .card = card(kM, "d"),
     .index = 99,
     .live = {"a", "b", "d"}},
    {.name = "insert of a fronter moves it",
     .fronting = {"a", "b", "c"},
     .action = Action::Insert,
     .card = card(kM, "c"),
     .index = 0,
     .live = {"c", "a", "b"}},
};

class FrontZoneFlowTest : public testing::StagedFrontFixture,
                          public ::testing::WithParamInterface<Case> {};

TEST_P(FrontZoneFlowTest, EndsAsExpected) {
    const Case& c = GetParam();
    // An empty list means nobody fronts, so the fixture's starting front is left alone instead of
    // being set to an empty one.
    if (!c.fronting.empty()) frontNow(c.fronting);
    setConfirmation(c.confirmation);
    (void)runTask(container->notifier(frontCardOrderProvider).set(c.cardOrderBefore));
    fronts::writeStagedFrontChanges(*container, c.stagedBefore);

    // The lambda is called on the spot and returns the chosen task with a plain return, so it
    // isn't a coroutine itself and its reference captures needn't outlive the call. The arguments
    // handed on belong to the container and the test parameter, which both last until the task has
    // run.
    QCoro::Task<void> task = [&]() -> QCoro::Task<void> {
        switch (c.action) {
            case Action::Apply:
                return applyFrontCardOrder(*container, c.card, c.newIds, c.wasInFront);
            case Action::DeckStrip:
                return frontFromDeckStrip(*container, c.card.id, c.newIds);
            case Action::EmptyZone:
                return frontFromEmptyZone(*container, c.card.id);
            case Action::Insert:
                return insertFronterAt(*container, c.card.id, c.index);
        }
        // Reached only if the action holds a value outside the enumerators; it gives that path a
        // return value too.
        return insertFronterAt(*container, c.card.id, c.index);
    }();
    runTask(std::move(task));
    // All three results are compared in each row, so a row also proves what must stay untouched.
    // Inserting at index 99, for example, expects a, b, d live and both the staged changes and the
    // card order still empty.
    EXPECT_EQ(liveIds(), c.live);
    EXPECT_EQ(staged(), c.stagedAfter);
    EXPECT_EQ(container->read(frontCardOrderProvider), c.cardOrderAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontZoneFlowTest, ::testing::ValuesIn(kCases),
                         tambrel::testing::ByCaseName());

class FrontZoneFuseTest : public testing::StagedFrontFixture {
protected:
    // ADD_FAILURE marks the test as failed but doesn't stop it, so an unknown id goes on with a
    // default member.
    graph::Member loaded(const std::string& id) {
        for (const auto& m : runTask(container->future(members::membersProvider))) {
            if (m.id == id) return m;
        }
        ADD_FAILURE() << "no member " << id;
        return {};
    }
    std::vector<graph::CustomFront> customFronts() {
        settle();
        return runTask(container->future(fronts::allCustomFrontsProvider));
    }
    // A sheet that answers with `name` (none: dismissed) and counts how often it opened.
    AskCustomFront sheet(std::optional<std::string> name) {
        // The name is captured by value because the sheet can be called after the helper has
        // returned. The body has no co_await, so it answers without suspending.
        return
            [this, name](std::vector<graph::Member> members,
                         std::string primary) -> QCoro::Task<std::optional<CustomFrontProposal>> {
                // Counted before the dismissal check, so a dismissed sheet still shows up as one
                // that was opened.
                ++asked;
                asks.push_back(members);
                if (!name) co_return std::nullopt;
                CustomFrontProposal p;
                p.name = *name;
                // Keeps the order in which the members were offered, which lets a test read the
                // fuse order back from the saved record.
                for (const auto& m : members) p.memberIds.push_back(m.id);
                p.primaryMemberId = primary;
                co_return p;
            };
    }
    void fuse(const graph::CardRef& carried, const FrontCardEntry& target,
              std::optional<std::string> name) {
        // The carried card and the target may be temporaries of the caller; the task finishes
        // inside this call, while they still exist.
        runTask(fuseFrontCards(*container, carried, target, sheet(std::move(name))));
        settle();
    }
    int asked = 0;
    std::vector<std::vector<graph::Member>> asks;
};

TEST_F(FrontZoneFuseTest, NewSetAsksSavesAndFrontsAtOnceThenComesBack) {
    frontNow({"a", "b"});
    setConfirmation(true);
    // Dropping b onto a must offer a first, since the target's members lead. Confirmation is on,
    // yet the staged changes are expected to stay empty: a fuse takes effect directly.
    fuse(card(kM, "b"), {loaded("a")}, "Duo");
    // Fatal checks, because the lines below index into the recorded asks and would read past the
    // end if the sheet hadn't opened.
    ASSERT_EQ(asked, 1);
    ASSERT_EQ(asks[0].size(), 2u);
    EXPECT_EQ(asks[0][0].id, "a");
    const auto saved = customFronts();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].name, "Duo");
    EXPECT_EQ(saved[0].memberIds, (Ids{"a", "b"}));
    // The custom front leads the live front (the service lists its members after it).
    ASSERT_FALSE(liveIds().empty());
    EXPECT_EQ(liveIds().front(), saved[0].id);
    EXPECT_TRUE(staged().empty());

    // The same pair again fronts the saved custom front without asking.
    frontNow({"a", "b"});
    // Carried card and target are swapped, giving b, a instead of a, b. The saved front still
    // matches because sets are compared, so the sheet stays closed and "Other" is never used.
    fuse(card(kM, "a"), {loaded("b")}, "Other");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(customFronts().size(), 1u);
    ASSERT_FALSE(liveIds().empty());
    EXPECT_EQ(liveIds().front(), saved[0].id);
}

TEST_F(FrontZoneFuseTest, DismissedSheetChangesNothing) {
    frontNow({"a", "b"});
    fuse(card(kM, "b"), {loaded("a")}, std::nullopt);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(customFronts().empty());
    EXPECT_EQ(liveIds(), (Ids{"a", "b"}));
}

TEST_F(FrontZoneFuseTest, DissolveAndUnfrontCustomFront) {
    frontNow({"c"});
    // Neither a nor b is fronting here; the fuse works on the two cards given and replaces c in
    // the live front.
    fuse(card(kM, "b"), {loaded("a")}, "Duo");
    const auto saved = customFronts();
    ASSERT_EQ(saved.size(), 1u);
    const std::string id = saved[0].id;

    runTask(dissolveCustomFront(*container, id));
    settle();
    // An exact comparison: the custom front gives way to its own members, and c, which it had
    // displaced, doesn't return.
    EXPECT_EQ(liveIds(), (Ids{"a", "b"}));
    EXPECT_EQ(customFronts().size(), 1u);  // the record stays, so it can come back

    // Puts c beside the custom front, so the test can tell removing one entry from clearing the
    // whole front.
    frontNow({"c", id});
    runTask(unfrontCustomFront(*container, id));
    settle();
    const Ids live = liveIds();
    // Counts instead of comparing the list, so the test fixes only that the custom front is gone
    // and c is there once, not what else is listed.
    EXPECT_EQ(std::count(live.begin(), live.end(), id), 0);
    EXPECT_EQ(std::count(live.begin(), live.end(), "c"), 1);
}

}  // namespace
}  // namespace tambrel::deck
