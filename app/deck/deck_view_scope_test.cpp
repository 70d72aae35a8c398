/*
 * Builds child containers over the fixture's root and checks that each view is seeded from its own
 * filters, writes back only what changed, and leaves the root and its sibling views alone. Filter
 * writes are captured in a map, so a test can compare everything that was stored at once. Rosters
 * and member lists load asynchronously, so the tests either read, drain the events and read again,
 * or run the provider's future to its end.
 */
#include "deck/deck_view_scope.h"

#include <gtest/gtest.h>

#include <set>

#include "deck/deck_state.h"
#include "deck/deck_test_support.h"

namespace tambrel::deck {
namespace {

using tambrel::testing::runTask;
using testing::drainEvents;
using Stored = std::map<std::string, std::string>;

class DeckViewScope : public testing::DeckFixture {
protected:
    // A view whose filter writes land in `writes`.
    std::unique_ptr<state::Container> view(Stored stored, Stored& writes) {
        // The callback keeps a reference to `writes`, so the map has to be declared before the
        // view and outlive it.
        DeckViewFilters filters{
            std::move(stored),
            [&writes](const std::string& k, const std::string& v) { writes[k] = v; }};
        // The view is a child of the fixture's container. It is local to the test body, so it is
        // gone before TearDown resets the parent.
        return std::make_unique<state::Container>(*container,
                                                  deckViewOverrides(std::move(filters)));
    }
};

TEST_F(DeckViewScope, SeedsFromTheStoredFiltersAndWritesChangesBack) {
    Stored writes;
    // The sort name is deliberately unknown, while the other three filters are valid, which shows
    // that one bad value does not spoil the rest.
    auto v =
        view({{"query", "an"}, {"arch", "arch"}, {"size", "list"}, {"sort", "shuffle"}}, writes);
    EXPECT_EQ(v->read(deckSearchQueryProvider), "an");
    EXPECT_EQ(v->read(deckArchModeProvider), DeckArchMode::Arch);
    EXPECT_EQ(v->read(deckViewCardSizeProvider), CardSize::List);
    EXPECT_EQ(v->read(deckViewSortModeProvider), DeckSortMode::LastFront);  // no such mode
    EXPECT_EQ(v->read(deckFocusedIndexProvider), -1);
    // Seeding is not a change: nothing is written, not even to replace the unknown sort name with
    // the mode that was used.
    EXPECT_TRUE(writes.empty());

    v->notifier(deckViewSortModeProvider).set(DeckSortMode::CustomOrder);
    v->notifier(deckArchModeProvider).set(DeckArchMode::Deck);
    v->notifier(deckSearchQueryProvider).set("bo");
    // The whole map is compared, so a stray write would fail too. "size" is absent because it was
    // never set.
    EXPECT_EQ(writes, (Stored{{"sort", "customOrder"}, {"arch", "deck"}, {"query", "bo"}}));
    // The root deck is untouched.
    EXPECT_EQ(container->read(deckSearchQueryProvider), "");
    // The root has no sort mode of its own here, whereas a view is always seeded with a concrete
    // one.
    EXPECT_EQ(container->read(deckViewSortModeProvider), std::nullopt);
}

TEST_F(DeckViewScope, TwoViewsKeepTheirOwnQueryRosterAndSize) {
    member("m1", R"({"name":"Ann"})");
    member("m2", R"({"name":"Bo"})");
    // The members went straight into the store, so the graph version is bumped by hand to announce
    // them.
    container->notifier(systems::graphVersionProvider).bump();
    Stored writesA, writesB;
    auto va = view({{"query", "ann"}}, writesA);
    auto vb = view({{"query", "bo"}, {"sort", "alphabetical"}}, writesB);
    (void)va->read(embeddedDeckRosterProvider);
    (void)vb->read(embeddedDeckRosterProvider);
    // The two reads above start the loads, and draining lets them finish before the rosters are
    // compared.
    drainEvents();
    EXPECT_EQ(va->read(embeddedDeckRosterProvider).ids(), std::vector<std::string>{"m1"});
    EXPECT_EQ(vb->read(embeddedDeckRosterProvider).ids(), std::vector<std::string>{"m2"});

    const auto noOpen = [](const std::string&) {};
    DeckKeyEvent ctrl{.control = true};
    EXPECT_TRUE(handleDeckViewKey(*va, Qt::Key_Minus, ctrl, false, 500, noOpen));
    // No size was stored, so the view began at Portrait, and one step smaller is Square.
    EXPECT_EQ(va->read(deckViewCardSizeProvider), CardSize::Square);
    EXPECT_EQ(vb->read(deckViewCardSizeProvider), CardSize::Portrait);
    // Only the size is written; the seeded query "ann" is not stored again.
    EXPECT_EQ(writesA, (Stored{{"size", "square"}}));
    EXPECT_TRUE(writesB.empty());

    // Keys walk the view's own roster; a text field keeps its keys.
    EXPECT_TRUE(handleDeckViewKey(*va, Qt::Key_J, {}, false, 500, noOpen));
    // From -1, no focused card, the first step lands on index 0.
    EXPECT_EQ(va->read(deckFocusedIndexProvider), 0);
    EXPECT_EQ(vb->read(deckFocusedIndexProvider), -1);
    // The text field check comes before the chords, so the key is reported as unhandled and the
    // size stays.
    EXPECT_FALSE(handleDeckViewKey(*vb, Qt::Key_Plus, ctrl, true, 500, noOpen));
    EXPECT_EQ(vb->read(deckViewCardSizeProvider), CardSize::Portrait);
}

// A view sorted as the member list shows the list's own records; one sorted otherwise reads its
// own list.
TEST_F(DeckViewScope, AViewSortedAsTheMemberListSharesItsRecords) {
    // The names run against the ids, so sorting by name has to put m2 first.
    member("m1", R"({"name":"Bo"})");
    member("m2", R"({"name":"Ann"})");
    container->notifier(systems::graphVersionProvider).bump();
    Stored writes;
    auto same = view({{"sort", "lastFront"}}, writes);
    auto other = view({{"sort", "alphabetical"}}, writes);
    const MemberList list = runTask(container->future(members::membersProvider));
    const MemberList shared = runTask(same->future(deckMembersProvider));
    EXPECT_EQ(shared, list);  // the same records in the same order
    const MemberList own = runTask(other->future(deckMembersProvider));
    ASSERT_EQ(own.size(), 2u);
    EXPECT_EQ(own[0].name, "Ann");
    // Its own order of the same records: no member is copied for it.
    std::set<const Member*> ownRecords, listRecords;
    // Iterates by reference, because the addresses compared below must be those of the records and
    // not of loop copies.
    for (const Member& m : own) ownRecords.insert(&m);
    for (const Member& m : list) listRecords.insert(&m);
    // Sets of addresses ignore the order, so they match only if both lists point at the same
    // records.
    EXPECT_EQ(ownRecords, listRecords);

    other->notifier(deckViewSortModeProvider).set(DeckSortMode::LastFront);
    EXPECT_EQ(runTask(other->future(deckMembersProvider)), list);
}

TEST_F(DeckViewScope, SizeSteppingStopsAtBothEnds) {
    Stored writes;
    // "editor" and "chibi" are the two ends of the size scale, so each step below has nowhere to
    // go.
    auto big = view({{"size", "editor"}}, writes);
    auto small = view({{"size", "chibi"}}, writes);
    const auto noOpen = [](const std::string&) {};
    // The chord still counts as handled when the size cannot change, so the key does not go on to
    // walk the cards.
    EXPECT_TRUE(handleDeckViewKey(*big, Qt::Key_Equal, {.meta = true}, false, 500, noOpen));
    EXPECT_TRUE(handleDeckViewKey(*small, Qt::Key_Minus, {.control = true}, false, 500, noOpen));
    EXPECT_EQ(big->read(deckViewCardSizeProvider), CardSize::Editor);
    EXPECT_EQ(small->read(deckViewCardSizeProvider), CardSize::Chibi);
}

}  // namespace
}  // namespace tambrel::deck
