/*
 * Checks the rules behind the deck grid on plain ids, sizes and rectangles, without building a
 * widget. The larger groups are tables: each row is fed through a parameterised fixture to one
 * rule function, so a new case is a new row. The ids in kVisible stand for the deck on show in the
 * preview, drop and one-step tests. Positions and ranges are checked both against worked numbers
 * and, for the range lookup, against the layout itself, as the two must agree on which slots a
 * band touches.
 */
#include "deck/ui/deck_grid_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/case_name.h"

namespace tambrel::deck::ui {
namespace {

using graph::CardKind;
using graph::CardRef;
using widgets::CarriedCard;
using Ids = std::vector<std::string>;

// Either optional may be missing on its own, and then the expected order is the visible order
// unchanged.
struct PreviewCase {
    std::string name;
    std::optional<std::string> hovered;
    std::optional<int> index;
    Ids expected;
};

// Stands above the tables because kPreviews copies it while it is initialised; within one source
// file such objects are initialised in the order they are written.
const Ids kVisible{"a", "b", "c", "d"};

// The index counts places after the hovered card has been taken out. Taking "a" out leaves b, c,
// d, so index 3 puts it behind d. For "b" three cards remain as well, so 9 is cut to 3, and -4 for
// "c" is raised to 0.
const PreviewCase kPreviews[] = {
    {"no hover keeps the order", std::nullopt, 2, kVisible},
    {"no index keeps the order", "a", std::nullopt, kVisible},
    {"first card moved to the end", "a", 3, {"b", "c", "d", "a"}},
    {"index beyond the end is clamped", "b", 9, {"a", "c", "d", "b"}},
    {"negative index is clamped", "c", -4, {"c", "a", "b", "d"}},
    {"unknown card keeps the order", "x", 1, kVisible},
};

class PreviewOrder : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(PreviewOrder, MovesTheHoveredCard) {
    const PreviewCase& c = GetParam();
    EXPECT_EQ(previewOrder(kVisible, c.hovered, c.index), c.expected);
}

// GoogleTest needs distinct names for the cases of one suite, so the name of a new row must differ
// from those already in its table.
INSTANTIATE_TEST_SUITE_P(Cases, PreviewOrder, ::testing::ValuesIn(kPreviews),
                         testing::ByCaseName());

struct AcceptCase {
    std::string name;
    CarriedCard card;
    bool locked;
    bool accepted;
};

// The system inside the reference stays empty, so whether a card is foreign can only come from the
// separate system argument. The id "m9" is not in kVisible, which matters for the row parked from
// "mine".
CarriedCard parkedFrom(const std::string& system, CardKind kind) {
    return CarriedCard::parked("item1", CardRef{.system = {}, .kind = kind, .id = "m9"}, system);
}

// The lock holds back only cards that count as deck cards; front cards and foreign parked cards
// are accepted under it, while tags are refused even when unlocked. A card parked from "mine"
// counts as a deck card, and since "m9" is not visible it is refused although the order is
// unlocked.
const AcceptCase kAccepts[] = {
    {"visible deck card while unlocked", CarriedCard::deckMember("b"), false, true},
    {"visible deck card while locked", CarriedCard::deckMember("b"), true, false},
    {"hidden deck card", CarriedCard::deckMember("zz"), false, false},
    {"front member while locked", CarriedCard::front(CardKind::Member, "q"), true, true},
    {"front custom front", CarriedCard::front(CardKind::CustomFront, "q"), false, true},
    {"front tag", CarriedCard::front(CardKind::Tag, "q"), false, false},
    {"foreign parked member while locked", parkedFrom("other", CardKind::Member), true, true},
    {"foreign parked tag", parkedFrom("other", CardKind::Tag), false, false},
    {"parked from the viewed system follows deck rules", parkedFrom("mine", CardKind::Member),
     false, false},
    {"plain link of a visible member",
     {CardRef{{}, CardKind::Member, "a"}, {}, {}, {}},
     false,
     true},
};

class CanDropOnDeckCard : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(CanDropOnDeckCard, FollowsOriginAndLock) {
    const AcceptCase& c = GetParam();
    EXPECT_EQ(canDropOnDeckCard(c.card, std::string("mine"), kVisible, c.locked), c.accepted);
}

// The prefix makes this suite "Cases/CanDropOnDeckCard", which keeps it apart from the plain test
// below that uses the same suite name.
INSTANTIATE_TEST_SUITE_P(Cases, CanDropOnDeckCard, ::testing::ValuesIn(kAccepts),
                         testing::ByCaseName());

// With no viewed system nothing can match "mine", so the card that the table refuses as a hidden
// deck card is accepted here, even with the order locked.
TEST(CanDropOnDeckCard, ParkedWithoutAViewedSystemIsForeign) {
    EXPECT_TRUE(
        canDropOnDeckCard(parkedFrom("mine", CardKind::Member), std::nullopt, kVisible, true));
}

// The hover index is where the carried card stands in the preview before the pointer is looked at;
// the expected index is where it should go next, or nothing if the target gives no answer.
struct ArrangeCase {
    std::string name;
    CardSize size;
    std::string target;
    QPointF pointer;  // in a 100 × 100 target
    std::optional<int> hoverIndex;
    std::optional<int> expected;
};

// Indexes count the other cards only. With the carried card at 0 the preview is carried, a, b, c;
// without it c is at 2, so its right half gives 3. List cards split by height: the pointer (90,
// 40) is far right but above 50, so it still means before.
const ArrangeCase kArranges[] = {
    {"right half of right neighbour goes after it", CardSize::Square, "a", {70, 10}, 0, 1},
    {"left half of right neighbour stays before", CardSize::Square, "a", {30, 10}, 0, 0},
    {"list splits at the vertical middle", CardSize::List, "a", {90, 40}, 0, 0},
    {"list lower half goes after", CardSize::List, "a", {10, 60}, 0, 1},
    {"card before the carried one", CardSize::Square, "a", {20, 50}, 1, 0},
    {"card further on, right half", CardSize::Square, "c", {80, 50}, 0, 3},
    {"own card names no index", CardSize::Square, "carried", {70, 10}, 1, std::nullopt},
};

class ArrangeHoverIndex : public ::testing::TestWithParam<ArrangeCase> {};

TEST_P(ArrangeHoverIndex, PlacesTheCarriedCard) {
    const ArrangeCase& c = GetParam();
    // The carried card sits at its hover index in the preview.
    Ids preview{"a", "b", "c"};
    // The index is not clamped, so a row must keep it between 0 and 3, the bounds of the
    // three-card preview.
    if (c.hoverIndex) preview.insert(preview.begin() + *c.hoverIndex, "carried");
    const bool after = pointerIsAfter(c.size, c.pointer, {100, 100});
    EXPECT_EQ(arrangeHoverIndex(preview, "carried", c.target, c.hoverIndex, after), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrangeHoverIndex, ::testing::ValuesIn(kArranges),
                         testing::ByCaseName());

// A slide starts where the card was. A hop starts beside the new place, already at its height:
// moving to (0, 130) with a card 100 wide starts at x = -100, and moving back to (440, 0) starts
// at 540. A land starts at the destination itself.
TEST(SlotMove, WrappingCardsHopInFarJumpsLandAndTheRestSlide) {
    const QSizeF card(100, 120);
    const struct Case {
        const char* name;
        QPointF from;
        QPointF to;
        SlotMove::Kind kind;
        QPointF start;
    } cases[] = {
        {"a step along the row", {110, 0}, {0, 0}, SlotMove::Kind::Slide, {110, 0}},
        {"row end to the next row's start", {440, 0}, {0, 130}, SlotMove::Kind::Hop, {-100, 130}},
        {"row start to the row before's end", {0, 130}, {440, 0}, SlotMove::Kind::Hop, {540, 0}},
        {"far down one column", {0, 0}, {0, 900}, SlotMove::Kind::Land, {0, 900}},
        {"exactly 800 still slides", {0, 0}, {0, 800}, SlotMove::Kind::Slide, {0, 0}},
    };
    for (const Case& c : cases) {
        const SlotMove move = slotMoveOf(c.from, c.to, card);
        EXPECT_EQ(move.kind, c.kind) << c.name;
        EXPECT_EQ(move.start, c.start) << c.name;
    }
    // The sideways offset is the card's width but no more than 140, so a card 200 wide starts at
    // -140 and not -200. The move is about 949 long, yet changing row and column still makes it a
    // hop.
    const SlotMove wide = slotMoveOf({900, 0}, {0, 300}, QSizeF(200, 250));
    EXPECT_EQ(wide.kind, SlotMove::Kind::Hop);
    EXPECT_EQ(wide.start, QPointF(-140, 300));
}

// The hidden ids hold places 0, 2 and 5 of the full list. The visible places 1, 3 and 4 are
// refilled in turn with c, a, b.
TEST(MergeVisibleOrder, HiddenMembersKeepTheirPlaces) {
    const Ids full{"h1", "a", "h2", "b", "c", "h3"};
    EXPECT_EQ(mergeVisibleOrder(full, {"a", "b", "c"}, {"c", "a", "b"}),
              (Ids{"h1", "c", "h2", "a", "b", "h3"}));
}

// No result, as opposed to an unchanged list, tells the caller that there is nothing to write. An
// unknown id is treated like a card already at the end.
TEST(MovedBy, StopsAtTheEnds) {
    EXPECT_EQ(movedBy(kVisible, "a", -1), std::nullopt);
    EXPECT_EQ(movedBy(kVisible, "d", +1), std::nullopt);
    EXPECT_EQ(movedBy(kVisible, "x", +1), std::nullopt);
    EXPECT_EQ(movedBy(kVisible, "b", +1), (Ids{"a", "c", "b", "d"}));
    EXPECT_EQ(movedBy(kVisible, "b", -1), (Ids{"b", "a", "c", "d"}));
}

struct LayoutCase {
    std::string name;
    CardSize size;
    double width;
    size_t count;
    QRectF first;
    QRectF last;
    double height;
};

// List: 424 less 12 on each side leaves 400, and three rows of 76 give 228. Editor: 566 less 16 is
// 550, and 8 + 2 × 1000 + 8 is 2016. Square: 304 less 24 is 280, which makes two columns of 140,
// so the third card opens a second row and the height is 280.
const LayoutCase kLayouts[] = {
    {"list is one column of 76", CardSize::List, 424, 3, {12, 0, 400, 76}, {12, 152, 400, 76}, 228},
    {"editor below 720 is one column",
     CardSize::Editor,
     566,
     2,
     {8, 8, 550, 1000},
     {8, 1008, 550, 1000},
     2016},
    {"square of 140 at most",
     CardSize::Square,
     304,
     3,
     {12, 0, 140, 140},
     {12, 140, 140, 140},
     280},
};

class DeckGridLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DeckGridLayoutTest, PlacesTheSlots) {
    const LayoutCase& c = GetParam();
    const DeckGridLayout layout = deckGridLayout(c.size, c.width, c.count);
    // Stops the test on a wrong count, since front and back must not be called on an empty list.
    ASSERT_EQ(layout.cells.size(), c.count);
    EXPECT_EQ(layout.cells.front(), c.first);
    EXPECT_EQ(layout.cells.back(), c.last);
    EXPECT_DOUBLE_EQ(layout.height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeckGridLayoutTest, ::testing::ValuesIn(kLayouts),
                         testing::ByCaseName());

// The spacing comes off all four sides: 100 - 2 × 4 is 92 for squares, and 100 - 2 × 12 is 76 for
// the editor.
TEST(DeckGridLayout, CardAreaLeavesTheSpacing) {
    EXPECT_EQ(cardAreaOf({0, 0, 100, 100}, CardSize::Square), QRectF(4, 4, 92, 92));
    EXPECT_EQ(cardAreaOf({0, 0, 100, 100}, CardSize::Editor), QRectF(12, 12, 76, 76));
}

TEST(ArrangeGapRect, MarksTheCarriedCardAreaInTheTargetsCardCoordinates) {
    // Carried slot at (100, 0), target slot at (200, 0), spacing 4: the carried card's area
    // (104, 4, 92, 92) in the target card's coordinates (origin 204, 4).
    EXPECT_EQ(arrangeGapRect({100, 0, 100, 100}, {200, 0, 100, 100}, 4), QRectF(-100, 0, 92, 92));
}

// An item whose details are unknown is labelled as a copy, the same as one that was not cut.
TEST(DeckVerbs, ForeignCardsAreCopiedUnlessCut) {
    EXPECT_EQ(foreignVerb(SideDeckItemInfo{.title = "Ash", .cut = true}).label, "Move here");
    EXPECT_EQ(foreignVerb(SideDeckItemInfo{.title = "Ash", .cut = false}).label, "Copy here");
    EXPECT_EQ(foreignVerb(std::nullopt).label, "Copy here");
    EXPECT_FALSE(foreignVerb(std::nullopt).rect);
    EXPECT_EQ(pasteFailureText(PasteResult::SourceMissing, "Ash"),
              "Ash is no longer in the system it was parked from.");
    EXPECT_EQ(pasteFailureText(PasteResult::Failed, "Ash"), "Could not bring Ash here.");
}

struct RangeCase {
    std::string name;
    CardSize size;
    size_t count;
    double top;
    double bottom;
    // Half open, so last is one past the final card. Each band without cards is expected to give
    // the default range, wherever the band lies.
    DeckGridRange expected;
};

// List rows are 76 high; square cards in a grid 640 wide are 5 to a row, 123.2 high.
const RangeCase kRanges[] = {
    {"the first list row", CardSize::List, 100, 0, 76, {0, 1}},
    {"a band across three list rows", CardSize::List, 100, 70, 160, {0, 3}},
    {"a band above the grid", CardSize::List, 100, -50, -1, {}},
    {"a band below the last card", CardSize::List, 100, 7600, 8000, {}},
    {"an empty band", CardSize::List, 100, 300, 300, {}},
    {"the top row of squares and a bit", CardSize::Square, 12, 0, 124, {0, 10}},
    {"the last row is not full", CardSize::Square, 12, 200, 400, {5, 12}},
    {"no cards", CardSize::Square, 0, 0, 1000, {}},
};

class DeckGridRangeIn : public ::testing::TestWithParam<RangeCase> {};

// The band from 70 to 160 touches rows starting at 0, 76 and 152, hence [0, 3). Five squares share
// 640 - 24 = 616, so a row is 123.2 high and a band ending at 124 just reaches the second row. The
// band from 7600 only touches the end of the hundredth row, and touching is not enough.
TEST_P(DeckGridRangeIn, FindsTheCardsInTheBand) {
    const RangeCase& c = GetParam();
    EXPECT_EQ(deckGridRangeIn(c.size, 640, c.count, c.top, c.bottom), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeckGridRangeIn, ::testing::ValuesIn(kRanges),
                         testing::ByCaseName());

TEST(DeckGridRangeIn, AgreesWithTheLayoutForEveryBand) {
    // Every card whose slot reaches into the band is in the range, and no other.
    for (const CardSize size :
         {CardSize::Chibi, CardSize::Row, CardSize::Portrait, CardSize::List, CardSize::Editor}) {
        const DeckGridLayout layout = deckGridLayout(size, 900, 57);
        // The bands start 40 above the grid and run on to 40 past its end. As the step of 37 is
        // shorter than that, at least one band begins below the last slot.
        for (double top = -40; top < layout.height + 40; top += 37) {
            const double bottom = top + 250;
            const DeckGridRange range = deckGridRangeIn(size, 900, 57, top, bottom);
            for (size_t i = 0; i < layout.cells.size(); ++i) {
                const QRectF& cell = layout.cells[i];
                // Both comparisons are strict, so a slot that only shares an edge with the band is
                // out.
                const bool reaches = cell.bottom() > top && cell.top() < bottom;
                EXPECT_EQ(range.contains(i), reaches)
                    << "size " << static_cast<int>(size) << " top " << top << " card " << i;
            }
        }
    }
}

// Before the range the distance is first - index, and from last onwards it is index - last + 1:
// for [10, 20) index 9 gives 1 and index 25 gives 6. An empty range contains nothing, so index 0
// against [0, 0) is already 1 away.
TEST(DeckGridRangeDistance, CountsThePlacesOutsideTheRange) {
    struct Case {
        DeckGridRange range;
        size_t index;
        size_t expected;
    };
    const Case cases[] = {
        {{10, 20}, 0, 10}, {{10, 20}, 9, 1},  {{10, 20}, 10, 0}, {{10, 20}, 19, 0},
        {{10, 20}, 20, 1}, {{10, 20}, 25, 6}, {{0, 0}, 0, 1},    {{0, 0}, 3, 4},
        {{5, 6}, 4, 1},    {{5, 6}, 5, 0},    {{5, 6}, 6, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deckGridRangeDistance(c.range, c.index), c.expected)
            << "[" << c.range.first << ", " << c.range.last << ") index " << c.index;
    }
}

// Progress may pass 1 while the spring overshoots, by between 0.5 % and 2 % here, but the opacity
// must stay within 0 and 1 at every sampled step. The exact ends matter because the card has to
// finish on its place.
TEST(SlotMoveCurves, TheSpringOvershootsALittleAndSettlesOnItsPlace) {
    double peak = 0;
    double peakAt = 0;
    for (int i = 0; i <= 1000; ++i) {
        const double p = i / 1000.0;
        if (slotMoveProgress(p) > peak) {
            peak = slotMoveProgress(p);
            peakAt = p;
        }
        EXPECT_LE(slotHopOpacity(p), 1.0) << p;
        EXPECT_GE(slotHopOpacity(p), 0.0) << p;
    }
    EXPECT_GT(peak, 1.005);
    EXPECT_LT(peak, 1.02);
    EXPECT_GT(peakAt, 0.4);
    EXPECT_LT(peakAt, 0.7);
    EXPECT_DOUBLE_EQ(slotMoveProgress(0), 0);
    EXPECT_DOUBLE_EQ(slotMoveProgress(1), 1);
    EXPECT_DOUBLE_EQ(slotHopOpacity(0), 0);
    // Whole once the spring has come 55 % of the way (about a sixth of the move).
    EXPECT_LT(slotHopOpacity(0.15), 1.0);
    EXPECT_DOUBLE_EQ(slotHopOpacity(0.2), 1.0);
}

}  // namespace
}  // namespace tambrel::deck::ui
