/*
 * Drives a shown strip of three member cards through its drop target, its setters and moveStep(),
 * and checks what it shows and what it asks its owner to do. A drag runs as dragEnter, dragMove
 * and dragDrop with points from at(), and the two owner callbacks set in SetUp() record their
 * calls in `applied` and `fused`. Those callbacks are coroutines, so a test that expects a call
 * runs drainEvents() before reading the records. Time moves only through the fake clock, which
 * lets the fuse delay be tested to the millisecond.
 */
#include "deck/ui/front_cards_strip.h"

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>
#include <memory>

#include "core/async/next_turn.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "widgets/card_drop_target.h"

namespace tambrel::deck::ui {
namespace {

using Ids = std::vector<std::string>;
using tambrel::testing::drainEvents;

// The name repeats the id, so "a" here is the card the strip lists as "m:a".
graph::Member member(const std::string& id) {
    graph::Member m;
    m.id = id;
    m.name = id;
    return m;
}

widgets::Carried carried(widgets::CarriedCard card) {
    widgets::Carried c;
    c.card = std::move(card);
    return c;
}

// One call of the apply-order callback, with its arguments kept as they arrived.
struct Applied {
    graph::CardRef card;
    Ids ids;
    bool wasInFront = false;
};

// A shown window holding a strip of square cards (140 wide, 8 apart, 12 in) over a fake clock,
// recording what the strip asked its owner to do.
class FrontCardsStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(1000, 800);
        strip = new FrontCardsStrip(clock, &window);
        strip->setHorizontal(true);
        strip->setGeometry(0, 0, 1000, 200);
        strip->setApplyOrder(
            [this](graph::CardRef card, Ids ids, bool wasInFront) -> QCoro::Task<void> {
                applied.push_back({std::move(card), std::move(ids), wasInFront});
                co_return;
            });
        strip->setFuse([this](graph::CardRef c, FrontCardEntry target) -> QCoro::Task<void> {
            // The carried card is recorded by its plain id and the target by its card id, so
            // fusing c onto a gives ("c", "m:a").
            fused.emplace_back(c.id, target.cardId());
            co_return;
        });
        // isVisible() is false for any child of a hidden window, so the empty-strip test means
        // something only because the window is shown.
        window.show();
        FrontStripInputs in;
        in.members = {member("a"), member("b"), member("c")};
        strip->setInputs(in);
        // Keeps the width at 1000 and takes over whatever height the strip has once it holds
        // cards.
        strip->resize(1000, strip->height());
        drainEvents();
    }
    // The centre of the card at `slot`, plus `dx`, in global coordinates.
    QPointF at(size_t slot, double dx = 0) const {
        // A card and its gap take 140 + 8 = 148 px and half a card is 70. Slot 1 is therefore
        // centred at 12 + 148 + 70 = 230, and dx = -65 gives 165, 5 px inside the left edge of a
        // card that starts at 160.
        const double x = 12 + static_cast<double>(slot) * 148 + 70 + dx;
        return strip->dropTarget()->mapToGlobal(QPointF(x, 40));
    }
    widgets::CardDropTarget& target() const { return *strip->dropTarget(); }

    // Declared before the window so that it is destroyed after it: the strip is a child of the
    // window and was built with this clock.
    tambrel::testing::FakeClock clock;
    QWidget window;
    FrontCardsStrip* strip = nullptr;
    std::vector<Applied> applied;
    std::vector<std::pair<std::string, std::string>> fused;
};

TEST_F(FrontCardsStripTest, EmptyStripTakesNoSpace) {
    strip->setInputs({});
    EXPECT_EQ(strip->height(), 0);
    EXPECT_FALSE(strip->isVisible());
    EXPECT_TRUE(strip->entries().empty());
}

TEST_F(FrontCardsStripTest, DeckCardShowsFrontWithPlaceholderAndLandsThere) {
    const auto card = carried(widgets::CarriedCard::deckMember("n"));
    ASSERT_TRUE(target().dragEnter(card));
    target().dragMove(card, at(1, -65));  // left edge of b
    ASSERT_TRUE(target().hover());
    EXPECT_EQ(target().hover()->verb.label, "Front");
    // The order already holds the carried card during the hover, before any drop.
    EXPECT_EQ(strip->shownIds(), (Ids{"m:a", "m:n", "m:b", "m:c"}));
    EXPECT_EQ(strip->cardWidget("m:n"), nullptr);  // a placeholder stands in
    target().dragDrop(card, at(1, -65));
    drainEvents();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].card.id, "n");
    EXPECT_EQ(applied[0].ids, (Ids{"m:a", "m:n", "m:b", "m:c"}));
    // The card came from the deck, so the owner is told it was not in front before.
    EXPECT_FALSE(applied[0].wasInFront);
}

TEST_F(FrontCardsStripTest, RestingOnACardArmsTheFuseAfterTheDelay) {
    const auto card = carried(widgets::CarriedCard::front(graph::CardKind::Member, "c"));
    ASSERT_TRUE(target().dragEnter(card));
    target().dragMove(card, at(0));
    EXPECT_EQ(target().hover()->verb.label, "Move");
    EXPECT_EQ(strip->pendingTarget(), "m:a");
    // Stops one millisecond short of the delay to pin the boundary: still unarmed here, armed by
    // the single millisecond that follows.
    clock.advance(kFuseArmDelayMs - 1);
    EXPECT_EQ(strip->armedTarget(), std::nullopt);
    clock.advance(1);
    drainEvents();
    EXPECT_EQ(strip->armedTarget(), "m:a");
    // The label is read again after a further move, one pixel on and still near the centre of a,
    // and now says "Fuse" where it said "Move".
    target().dragMove(card, at(0, 1));
    EXPECT_EQ(target().hover()->verb.label, "Fuse");
    target().dragDrop(card, at(0, 1));
    drainEvents();
    // A drop on an armed card fuses instead of reordering, so the order callback must stay silent.
    EXPECT_TRUE(applied.empty());
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0], (std::pair<std::string, std::string>("c", "m:a")));
}

TEST_F(FrontCardsStripTest, EdgeOfACardCancelsThePendingFuse) {
    const auto card = carried(widgets::CarriedCard::front(graph::CardKind::Member, "c"));
    ASSERT_TRUE(target().dragEnter(card));
    target().dragMove(card, at(0));
    clock.advance(300);
    // Moves from the centre of a to 5 px inside its left edge, which means "insert before a" and
    // no longer "rest on a". The second wait must then arm nothing, and c is shown first.
    target().dragMove(card, at(0, -65));
    clock.advance(300);
    EXPECT_EQ(strip->armedTarget(), std::nullopt);
    EXPECT_EQ(strip->pendingTarget(), std::nullopt);
    EXPECT_EQ(strip->shownIds(), (Ids{"m:c", "m:a", "m:b"}));
}

TEST_F(FrontCardsStripTest, DroppingOnItsOwnPlaceSavesNothing) {
    const auto card = carried(widgets::CarriedCard::front(graph::CardKind::Member, "b"));
    ASSERT_TRUE(target().dragEnter(card));
    // Card b hovers over the slot it already holds, so the drop changes no order, and without a
    // wait no fuse is armed.
    target().dragMove(card, at(1));
    target().dragDrop(card, at(1));
    drainEvents();
    EXPECT_TRUE(applied.empty());
    EXPECT_TRUE(fused.empty());
}

TEST_F(FrontCardsStripTest, RefusesOtherKindsAndForeignParkedCards) {
    strip->setViewedKey("sysA");
    widgets::CarriedCard tag;
    tag.ref.kind = graph::CardKind::Tag;
    tag.ref.id = "t";
    EXPECT_FALSE(target().dragEnter(carried(tag)));
    graph::CardRef ref;
    ref.kind = graph::CardKind::Member;
    ref.id = "a";
    // The two parked cards differ only in their last argument; the one that matches the viewed key
    // is accepted, although a member "a" is already in the strip.
    EXPECT_FALSE(target().dragEnter(carried(widgets::CarriedCard::parked("i", ref, "sysB"))));
    EXPECT_TRUE(target().dragEnter(carried(widgets::CarriedCard::parked("i", ref, "sysA"))));
}

TEST_F(FrontCardsStripTest, OneStepMovesStopAtTheEnds) {
    strip->moveStep("m:a", -1);
    strip->moveStep("m:c", +1);
    EXPECT_TRUE(applied.empty());
    strip->moveStep("m:a", +1);
    drainEvents();
    // Counted after the events have run, so a late call from either of the two moves at the ends
    // would show up here as well.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].ids, (Ids{"m:b", "m:a", "m:c"}));
    EXPECT_TRUE(applied[0].wasInFront);
}

TEST_F(FrontCardsStripTest, PendingOrderHoldsUntilTheSaveFinishes) {
    // The owner's save does not finish until the test says so.
    bool release = false;
    // Replaces the recording callback with one that keeps yielding until `release` is set. The
    // flag is a local captured by reference, so the save has to finish before the test returns.
    strip->setApplyOrder([&release](graph::CardRef, Ids, bool) -> QCoro::Task<void> {
        while (!release) co_await NextTurn{};
    });
    strip->moveStep("m:c", -1);
    EXPECT_EQ(strip->shownIds(), (Ids{"m:a", "m:c", "m:b"}));
    FrontStripInputs in;
    in.members = {member("a"), member("b"), member("c")};  // the graph has not caught up yet
    // Sends the old order again while the save runs; the strip must keep showing the pending a, c,
    // b.
    strip->setInputs(in);
    EXPECT_EQ(strip->shownIds(), (Ids{"m:a", "m:c", "m:b"}));
    release = true;
    drainEvents();
    // The inputs never took up the move, so once the save ends the strip falls back to their order
    // a, b, c.
    EXPECT_EQ(strip->shownIds(), (Ids{"m:a", "m:b", "m:c"}));
}

}  // namespace
}  // namespace tambrel::deck::ui
