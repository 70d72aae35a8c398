/*
 * Runs the pure batch edits on literal input and compares the whole resulting batch, so no
 * container, store or coroutine takes part. Equality covers the entry vector, which means a wrong
 * order fails a case just as a wrong value does. The toggle and stage rules are driven by tables,
 * the remaining functions by single tests.
 */
#include "fronts/staged_front_changes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fronts/front_action_mode.h"
#include "testing/case_name.h"

namespace tambrel::fronts {
namespace {

using Ids = std::vector<std::string>;
constexpr auto kAdd = FrontActionMode::AddToFront;
constexpr auto kSet = FrontActionMode::SetAsFront;

struct ToggleCase {
    const char* name;
    StagedFrontChanges staged;
    std::string member;
    // Passed on separately from `current`, so each row has to keep the two consistent by hand:
    // true only when `member` is listed there.
    bool frontingNow;
    FrontActionMode mode;
    Ids current;
    StagedFrontChanges expected;
};

// In SetAsFrontAgainUndoesItself, c already has an entry, so that entry goes; c is not fronting
// and the mode is setAsFront, so the off entries of fronters a and b go as well and the batch ends
// empty.
const ToggleCase kToggleCases[] = {
    {"AddStagesOn", {}, "c", false, kAdd, {"a"}, {{"c", true}}},
    {"FrontingMemberStagesOff", {}, "a", true, kAdd, {"a"}, {{"a", false}}},
    {"FrontingMemberWithSetAsFrontStagesOff", {}, "a", true, kSet, {"a"}, {{"a", false}}},
    {"StagedMemberLosesItsEntry", {{"c", true}, {"d", true}}, "c", false, kAdd, {}, {{"d", true}}},
    {"SetAsFrontStagesFrontersOffAndMemberOn",
     {},
     "c",
     false,
     kSet,
     {"a", "b"},
     {{"a", false}, {"b", false}, {"c", true}}},
    {"SetAsFrontDropsOtherOnEntries",
     {{"d", true}},
     "c",
     false,
     kSet,
     {"a", "b"},
     {{"a", false}, {"b", false}, {"c", true}}},
    {"SetAsFrontAgainUndoesItself",
     {{"a", false}, {"b", false}, {"c", true}},
     "c",
     false,
     kSet,
     {"a", "b"},
     {}},
    {"WhileFrontersLoadSetAsFrontOnlyStagesTheMember", {}, "c", false, kSet, {}, {{"c", true}}},
};

class ToggleTest : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleTest, EditsTheBatch) {
    const ToggleCase& c = GetParam();
    EXPECT_EQ(toggledStagedChanges(c.staged, c.member, c.frontingNow, c.mode, c.current),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Staged, ToggleTest, ::testing::ValuesIn(kToggleCases),
                         tambrel::testing::ByCaseName());

struct StageCase {
    const char* name;
    StagedFrontChanges staged;
    std::string member;
    bool on;
    Ids current;
    StagedFrontChanges expected;
};

// An empty `current` makes every member count as not fronting: in
// OffWhileFrontersLoadStoresNothing, off then equals a's state, so its staged on is removed rather
// than flipped. In the last row a does front, so its entry flips to off and stays second, behind
// c.
const StageCase kStageCases[] = {
    {"OnForNonFronterStagesOn", {}, "c", true, {"a"}, {{"c", true}}},
    {"OnAgainDoesNotDuplicate", {{"c", true}}, "c", true, {"a"}, {{"c", true}}},
    {"OffCancelsAStagedOn", {{"c", true}}, "c", false, {"a"}, {}},
    {"OnForFronterCancelsItsOff", {{"a", false}}, "a", true, {"a"}, {}},
    {"OnForFronterStoresNothing", {}, "a", true, {"a"}, {}},
    {"OffWhileFrontersLoadStoresNothing", {{"a", true}}, "a", false, {}, {}},
    {"OffForFronterStagesOffInPlace",
     {{"c", true}, {"a", true}},
     "a",
     false,
     {"a"},
     {{"c", true}, {"a", false}}},
};

class StageTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(StageTest, EditsTheBatch) {
    const StageCase& c = GetParam();
    EXPECT_EQ(stagedWith(c.staged, c.member, c.on, c.current), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Staged, StageTest, ::testing::ValuesIn(kStageCases),
                         tambrel::testing::ByCaseName());

TEST(StagedFrontChangesTest, FronterIdsAfterAppliesEntriesInOrder) {
    // Step by step: c is appended (a, b, c), a is removed (b, c), and b is already present, so its
    // on entry neither duplicates nor moves it.
    EXPECT_EQ(fronterIdsAfter({"a", "b"}, {{"c", true}, {"a", false}, {"b", true}}),
              (Ids{"b", "c"}));
    EXPECT_EQ(fronterIdsAfter({}, {}), Ids{});
}

TEST(StagedFrontChangesTest, WithoutCommittedKeepsWhatChangedMeanwhile) {
    const StagedFrontChanges committed{{"a", true}, {"b", false}};
    // b flipped and d was added while the commit ran; a was committed as it stands.
    const StagedFrontChanges now{{"a", true}, {"b", true}, {"d", true}};
    // Member and value must both match for an entry to go: a matches, b was committed as false but
    // is now true, and d was never committed.
    EXPECT_EQ(withoutCommitted(now, committed), (StagedFrontChanges{{"b", true}, {"d", true}}));
}

TEST(FrontActionModeTest, TextFormNamesTheMember) {
    EXPECT_EQ(toText(FrontActionMode::AddToFront), "FrontActionMode.addToFront");
    EXPECT_EQ(toText(FrontActionMode::SetAsFront), "FrontActionMode.setAsFront");
}

}  // namespace
}  // namespace tambrel::fronts
