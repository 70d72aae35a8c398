/*
 * Checks the fuse plan against a table of target and carried cards, then the set comparison, then
 * the arming timer on a fake clock. The plan rows share two saved custom fronts and build the
 * target inside the test body. The arming tests move time by hand, so the delay's edges are hit
 * exactly and no real waiting takes place.
 */
#include "deck/fuse_rules.h"

#include <gtest/gtest.h>

#include "testing/case_name.h"
#include "testing/fake_clock.h"

namespace tambrel::deck {
namespace {

using Ids = std::vector<std::string>;

graph::Member member(const std::string& id) {
    graph::Member m;
    m.id = id;
    m.name = id;
    return m;
}

graph::CustomFront customFront(const std::string& id, Ids memberIds) {
    graph::CustomFront cf;
    cf.id = id;
    cf.memberIds = std::move(memberIds);
    return cf;
}

graph::CardRef card(graph::CardKind kind, std::string id) {
    graph::CardRef ref;
    ref.kind = kind;
    ref.id = std::move(id);
    return ref;
}

constexpr auto kMember = graph::CardKind::Member;
constexpr auto kCustom = graph::CardKind::CustomFront;

// Names the target card, which the test body turns into an entry from member a or one of the saved
// custom fronts.
enum class Target { MemberA, CustomAB, CustomA };

struct PlanCase {
    const char* name;
    Target target;
    graph::CardRef carried;
    Ids known = {"a", "b", "c"};  // members that exist
    FusePlan expected = FuseNothing{};
};

// The first one lists b before a on purpose: dropping c on it must offer b, a, c, which shows that
// the target's own order is kept instead of a sorted one. The second has a single member, so
// dropping a on it leaves one distinct id and nothing to fuse, although the set equals a saved
// one.
const std::vector<graph::CustomFront> kCustomFronts = {customFront("ab", {"b", "a"}),
                                                       customFront("solo", {"a"})};

const PlanCase kPlanCases[] = {
    {.name = "two members equal to a saved set front it",
     .target = Target::MemberA,
     .carried = card(kMember, "b"),
     .expected = FuseIntoExisting{"ab"}},
    {.name = "a member onto a custom front holding it fronts that custom front",
     .target = Target::CustomAB,
     .carried = card(kMember, "a"),
     .expected = FuseIntoExisting{"ab"}},
    {.name = "a new set asks in fuse order",
     .target = Target::CustomAB,
     .carried = card(kMember, "c"),
     .expected = FuseIntoNew{{member("b"), member("a"), member("c")}}},
    {.name = "a single-member custom front onto its member does nothing",
     .target = Target::CustomA,
     .carried = card(kMember, "a"),
     .expected = FuseNothing{}},
    {.name = "fewer than two existing members does nothing",
     .target = Target::MemberA,
     .carried = card(kMember, "gone"),
     .known = {"a"},
     .expected = FuseNothing{}},
    {.name = "an unknown custom front carries no members",
     .target = Target::MemberA,
     .carried = card(kCustom, "nope"),
     .expected = FuseNothing{}},
    {.name = "a custom front carried onto a member joins its members",
     .target = Target::MemberA,
     .carried = card(kCustom, "ab"),
     .expected = FuseIntoExisting{"ab"}},
    {.name = "a tag card carries nothing",
     .target = Target::MemberA,
     .carried = card(graph::CardKind::Tag, "t"),
     .expected = FuseNothing{}},
};

class FusePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(FusePlanTest, PlansExpected) {
    const PlanCase& c = GetParam();
    std::vector<graph::Member> known;
    for (const auto& id : c.known) known.push_back(member(id));
    FrontCardEntry target{member("a")};
    if (c.target == Target::CustomAB) target = {kCustomFronts[0]};
    if (c.target == Target::CustomA) target = {kCustomFronts[1]};
    // The variants are equal only if they hold the same alternative and its contents match; for a
    // new front that means the same ids in the same order.
    EXPECT_EQ(planFuse(target, c.carried, known, kCustomFronts), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FusePlanTest, ::testing::ValuesIn(kPlanCases),
                         tambrel::testing::ByCaseName());

TEST(HasSameMemberSetTest, ComparesAsSets) {
    const auto cf = customFront("x", {"a", "b"});
    EXPECT_TRUE(hasSameMemberSet(cf, {"b", "a"}));
    EXPECT_FALSE(hasSameMemberSet(cf, {"a"}));
    EXPECT_FALSE(hasSameMemberSet(cf, {"a", "b", "c"}));
    // Both lists have two entries and each entry of the first occurs in the second, so a check by
    // length and containment would wrongly accept them.
    EXPECT_FALSE(hasSameMemberSet(customFront("y", {"a", "a"}), {"a", "b"}));
}

// Declaration order matters: `arming` keeps a pointer to `clock` and cancels its timer on
// destruction, and members are destroyed in reverse, so the clock must be declared first.
class FuseArmingTest : public ::testing::Test {
protected:
    tambrel::testing::FakeClock clock;
    int changes = 0;
    FuseArming arming{clock, [this] { ++changes; }};
};

TEST_F(FuseArmingTest, ArmsAfterRestingLongEnough) {
    EXPECT_FALSE(arming.hover("m:b"));
    EXPECT_EQ(arming.pending(), "m:b");
    // Stops at 449 ms. The hover that follows must not restart the wait, or the single millisecond
    // after it would not be enough to arm at 450.
    clock.advance(kFuseArmDelayMs - 1);
    EXPECT_FALSE(arming.hover("m:b"));
    EXPECT_EQ(arming.armed(), std::nullopt);
    clock.advance(1);
    EXPECT_EQ(arming.armed(), "m:b");
    EXPECT_EQ(arming.pending(), std::nullopt);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(arming.hover("m:b"));
}

TEST_F(FuseArmingTest, MovingToAnotherCardStartsOver) {
    (void)arming.hover("m:b");
    clock.advance(300);
    (void)arming.hover("m:c");
    // 600 ms have passed in total, but only 300 of them on the second card, so nothing is armed
    // until another 150 bring it to 450.
    clock.advance(300);
    EXPECT_EQ(arming.armed(), std::nullopt);
    clock.advance(150);
    EXPECT_EQ(arming.armed(), "m:c");
}

TEST_F(FuseArmingTest, LeavingTheCandidateDisarms) {
    (void)arming.hover("m:b");
    clock.advance(kFuseArmDelayMs);
    ASSERT_EQ(arming.armed(), "m:b");
    EXPECT_FALSE(arming.hover(std::nullopt));
    EXPECT_EQ(arming.armed(), std::nullopt);
    // One call for arming and one for disarming.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(FuseArmingTest, ClearBeforeTheDelayNeverArms) {
    (void)arming.hover("m:b");
    arming.clear();
    clock.advance(1000);
    EXPECT_EQ(arming.armed(), std::nullopt);
    // Clearing a candidate that was only pending is not reported, since no armed target appeared
    // or went.
    EXPECT_EQ(changes, 0);
}

}  // namespace
}  // namespace tambrel::deck
