/*
 * Checks the strip's ordering, drop, step, hover and sizing functions with plain values, mostly
 * through tables of named cases. For each table a parameterized test builds the arguments from one
 * case and compares the result with the expected field. Entry orders are compared as card id
 * strings, so a single list checks both the kind and the place of each card. The hover cases share
 * one fixed row of rectangles, and their points only make sense against it.
 */
#include "deck/front_strip.h"

#include <gtest/gtest.h>

#include "testing/case_name.h"

namespace tambrel::deck {
namespace {

using fronts::StagedFrontChanges;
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

std::vector<graph::Member> members(const Ids& ids) {
    std::vector<graph::Member> out;
    for (const auto& id : ids) out.push_back(member(id));
    return out;
}

// The defaults let a case name just the inputs it is about. An omitted expected list means the
// strip must come out empty.
struct EntriesCase {
    const char* name;
    Ids members = {};
    Ids customFronts = {};
    bool editable = true;
    Ids cardOrder = {};
    StagedFrontChanges staged = {};
    std::optional<Ids> pending = std::nullopt;
    Ids expected = {};
};

// The pending order case shows both stages: the card order makes slots m:a, cf:c1, m:b, so members
// own slots 0 and 2. The pending list b, zz, a, b reduces to b, a, which fits two slots and gives
// m:b, cf:c1, m:a. A pending list of just a fits one slot of two and is passed over.
const EntriesCase kEntryCases[] = {
    {.name = "custom fronts first then members in input order",
     .members = {"a", "b"},
     .customFronts = {"c1"},
     .expected = {"cf:c1", "m:a", "m:b"}},
    {.name = "a fronting custom front among the members shows once",
     .members = {"a", "c1", "b"},
     .customFronts = {"c1"},
     .expected = {"cf:c1", "m:a", "m:b"}},
    // The card order places the custom front among the member slots; the members that fill
    // those slots keep the live front's order.
    {.name = "card order places cards and members keep their own order",
     .members = {"a", "b", "c"},
     .customFronts = {"c1"},
     .cardOrder = {"m:x", "m:c", "cf:c1"},
     .expected = {"m:a", "cf:c1", "m:b", "m:c"}},
    {.name = "pending order refills the member slots around a custom front",
     .members = {"a", "b"},
     .customFronts = {"c1"},
     .cardOrder = {"m:a", "cf:c1", "m:b"},
     .pending = Ids{"b", "zz", "a", "b"},
     .expected = {"m:b", "cf:c1", "m:a"}},
    {.name = "pending order missing a member falls back to the input",
     .members = {"b", "a"},
     .cardOrder = {"m:a", "m:b"},
     .pending = Ids{"a"},
     .expected = {"m:b", "m:a"}},
    {.name = "staged addition goes after its predecessor in the card order",
     .members = {"a", "b", "n"},
     .cardOrder = {"m:a", "m:n", "m:b"},
     .staged = {{"n", true}},
     .expected = {"m:a", "m:n", "m:b"}},
    {.name = "staged addition without a predecessor goes first",
     .members = {"a", "b", "n"},
     .cardOrder = {"m:n"},
     .staged = {{"n", true}},
     .expected = {"m:n", "m:a", "m:b"}},
    {.name = "staged addition the card order does not name goes last",
     .members = {"n", "a"},
     .cardOrder = {"m:a"},
     .staged = {{"n", true}},
     .expected = {"m:a", "m:n"}},
    {.name = "not editable ignores card order and staging",
     .members = {"b", "a"},
     .customFronts = {"c1"},
     .editable = false,
     .cardOrder = {"m:a", "m:b", "cf:c1"},
     .staged = {{"b", true}},
     .expected = {"cf:c1", "m:b", "m:a"}},
    {.name = "nothing fronting gives no entries"},
};

class FrontStripEntriesTest : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(FrontStripEntriesTest, ShowsExpectedOrder) {
    const EntriesCase& c = GetParam();
    FrontStripInputs in;
    in.members = members(c.members);
    // The custom fronts get no members because frontStripEntries looks only at their ids.
    for (const auto& id : c.customFronts) in.customFronts.push_back(customFront(id, {}));
    in.editable = c.editable;
    in.cardOrder = c.cardOrder;
    in.staged = c.staged;
    in.pendingMemberOrder = c.pending;
    EXPECT_EQ(cardIdsOf(frontStripEntries(in)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontStripEntriesTest, ::testing::ValuesIn(kEntryCases),
                         tambrel::testing::ByCaseName());

// An expected value of none stands for a drop that changes nothing; wasInFront is then not
// compared, so its default does not matter in such a case.
struct DropCase {
    const char* name;
    Ids shown;
    std::string carried;
    std::optional<size_t> insertAt;
    std::optional<Ids> expected;
    bool wasInFront = false;
};

// An index counts the cards left after the carried one is taken out. For m:a dropped at 9 in m:a,
// m:b, only m:b remains, so 9 is clamped to 1 and the card lands last.
const DropCase kDropCases[] = {
    {"own place changes nothing", {"m:a", "m:b", "m:c"}, "m:b", 1, std::nullopt},
    {"third to first", {"m:a", "m:b", "m:c"}, "m:c", 0, Ids{"m:c", "m:a", "m:b"}, true},
    {"new card at insertion index", {"m:a", "m:b"}, "m:n", 1, Ids{"m:a", "m:n", "m:b"}},
    {"new card without index goes last", {"m:a"}, "cf:x", std::nullopt, Ids{"m:a", "cf:x"}},
    {"index past the end is clamped", {"m:a", "m:b"}, "m:a", 9, Ids{"m:b", "m:a"}, true},
    {"first card into an empty strip", {}, "m:a", 0, Ids{"m:a"}},
};

class FrontStripDropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(FrontStripDropTest, GivesNewOrder) {
    const DropCase& c = GetParam();
    const auto result = orderAfterDrop(c.shown, c.carried, c.insertAt);
    // ASSERT ends the test on a mismatch, so past the next line both optionals are known to hold a
    // value and can be dereferenced.
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (!result) return;
    EXPECT_EQ(result->ids, *c.expected);
    EXPECT_EQ(result->wasInFront, c.wasInFront);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontStripDropTest, ::testing::ValuesIn(kDropCases),
                         tambrel::testing::ByCaseName());

struct StepCase {
    const char* name;
    std::string id;
    int delta;
    std::optional<Ids> expected;
};

// Positions refer to the fixed list m:a, m:b, cf:c. For cf:c with +1 the target 3 is clamped to 2,
// its present place, so there is no new order. Moving m:b earlier and m:a later swap the same pair
// and expect the same list.
const StepCase kStepCases[] = {
    {"first earlier does nothing", "m:a", -1, std::nullopt},
    {"last later does nothing", "cf:c", +1, std::nullopt},
    {"middle earlier", "m:b", -1, Ids{"m:b", "m:a", "cf:c"}},
    {"first later", "m:a", +1, Ids{"m:b", "m:a", "cf:c"}},
    {"unknown card does nothing", "m:z", +1, std::nullopt},
};

class FrontStripStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(FrontStripStepTest, MovesOnePlace) {
    const StepCase& c = GetParam();
    EXPECT_EQ(orderAfterStep({"m:a", "m:b", "cf:c"}, c.id, c.delta), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontStripStepTest, ::testing::ValuesIn(kStepCases),
                         tambrel::testing::ByCaseName());

TEST(FrontCardIdTest, OnlyMembersAndCustomFrontsHaveOne) {
    graph::CardRef ref;
    ref.id = "x";
    ref.kind = graph::CardKind::Member;
    EXPECT_EQ(frontCardId(ref), "m:x");
    ref.kind = graph::CardKind::CustomFront;
    EXPECT_EQ(frontCardId(ref), "cf:x");
    ref.kind = graph::CardKind::Tag;
    EXPECT_EQ(frontCardId(ref), std::nullopt);
    // The t: entry shows that other prefixes are skipped as well. The parentheses around Ids are
    // needed because the macro would otherwise split its arguments at the comma inside the braces.
    EXPECT_EQ(memberIdsOfCardOrder({"m:a", "cf:b", "m:c", "t:d"}), (Ids{"a", "c"}));
}

// Three cards 100 wide in one row, 10 apart.
const std::vector<QRectF> kRow = {QRectF(0, 0, 100, 50), QRectF(110, 0, 100, 50),
                                  QRectF(220, 0, 100, 50)};

// dragged is a position in kRow, while current and the expected index count the cards without the
// dragged one.
struct HoverCase {
    const char* name;
    std::optional<size_t> dragged;
    std::optional<size_t> current;
    QPointF p;
    StripHover expected;
};

// Card 1 spans x 110 to 210, so 160 is at 0.5 of its width and fuses, 112 at 0.02 is its left part
// and 205 at 0.95 its right part. With card 0 dragged, these two outer parts give index 0 and 1.
// The point at x 105 lies between two cards and leaves the index alone.
const HoverCase kHoverCases[] = {
    {"middle of another card is a fuse candidate", 0, 0, {160, 20}, {1, 0}},
    {"own card is never a candidate", 1, 1, {160, 20}, {std::nullopt, 1}},
    {"left edge of a later card goes before it", 0, 0, {112, 20}, {std::nullopt, 0}},
    {"right edge of a later card goes after it", 0, 0, {205, 20}, {std::nullopt, 1}},
    {"left edge of an earlier card from outside goes before it",
     std::nullopt,
     std::nullopt,
     {2, 20},
     {std::nullopt, 0}},
    {"right of the last card is the end", std::nullopt, std::nullopt, {400, 10}, {std::nullopt, 3}},
    {"below the cards is the end", std::nullopt, 1, {50, 80}, {std::nullopt, 3}},
    {"in a gap keeps the index", 2, 1, {105, 20}, {std::nullopt, 1}},
};

class FrontStripHoverTest : public ::testing::TestWithParam<HoverCase> {};

TEST_P(FrontStripHoverTest, FindsPlace) {
    const HoverCase& c = GetParam();
    // The count of 3 fits the cases where no laid-out card is dragged. Those with a dragged card
    // end before the count is used, because they pass a current index and do not reach the end of
    // the strip.
    EXPECT_EQ(hoverAt(kRow, c.dragged, c.current, 3, c.p), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontStripHoverTest, ::testing::ValuesIn(kHoverCases),
                         tambrel::testing::ByCaseName());

TEST(FrontCardLayoutTest, WidthsAndHeights) {
    // The usable width is 1000 - 24 = 976. Five cards with four gaps of 8 share it: (976 - 32) / 5
    // = 188.8.
    EXPECT_DOUBLE_EQ(frontCardWidth(CardSize::TinyRow, 1000, false), 188.8);
    EXPECT_DOUBLE_EQ(frontCardWidth(CardSize::TinyRow, 1000, true), 220);
    EXPECT_DOUBLE_EQ(frontCardWidth(CardSize::Square, std::nullopt, false), 140);
    EXPECT_DOUBLE_EQ(frontCardWidth(CardSize::Editor, 100, false), 76);  // one card, full width
    // Chibi has aspect 1, so 40 is raised to the general minimum of 56. TinyRow below gives 100 /
    // 3.2 = 31.25 and ends at the higher minimum of 72.
    EXPECT_DOUBLE_EQ(frontCardHeight(CardSize::Chibi, 40, 1000), 56);
    EXPECT_DOUBLE_EQ(frontCardHeight(CardSize::TinyRow, 100, 1000), 72);
    // 600 / 0.5625 is about 1067, above each limit tried here, so these three lines show the limit
    // itself: 650 from the window, then 1300 cut to 720 and 65 raised to 200.
    EXPECT_DOUBLE_EQ(frontCardHeight(CardSize::Portrait, 600, 1000), 650);
    EXPECT_DOUBLE_EQ(frontCardHeight(CardSize::Portrait, 600, 2000), 720);
    EXPECT_DOUBLE_EQ(frontCardHeight(CardSize::Portrait, 600, 100), 200);
    EXPECT_DOUBLE_EQ(frontCardShape(CardSize::Editor).aspect, 0.62);
}

TEST(FrontStripCarryTest, PutsTheCarriedCardAtTheIndex) {
    EXPECT_EQ(orderWhileCarried({"m:a", "m:b"}, "m:n", 1), (Ids{"m:a", "m:n", "m:b"}));
    // The carried id is taken out before the index is clamped, so it appears once in the result
    // even when the list already held it.
    EXPECT_EQ(orderWhileCarried({"m:a", "m:b"}, "m:a", 9), (Ids{"m:b", "m:a"}));
}

}  // namespace
}  // namespace tambrel::deck
