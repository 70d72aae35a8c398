/*
 * Key sequences run through walkDeck as data rows, and the end focus and last result are compared
 * with what each row expects. The table test plays the part of the deck: it keeps the focus and
 * the "g" time between presses and feeds them into the next call. Separate tests cover the filters
 * for releases and text fields, the key mapping and the scroll target. The fixture tests go
 * through handleDeckKeyEvent instead and read the outcome back from the container's providers.
 */
#include "deck/deck_keys.h"

#include <gtest/gtest.h>

#include "deck/deck_state.h"
#include "deck/deck_test_support.h"
#include "testing/case_name.h"

namespace tambrel::deck {
namespace {

using K = DeckKey;
using A = DeckKeyAction;

// One key of a sequence: the key, Shift, Ctrl, and its time in milliseconds.
struct Press {
    K key;
    bool shift = false;
    bool control = false;
    // Counted from the start of the sequence; the test turns it into the microseconds that
    // walkDeck takes.
    int64_t ms = 0;
};

// One row of the table: a deck, the focus it starts with (-1 for none) and the keys to play on it.
struct WalkCase {
    const char* name;
    int count, columns, start;
    std::vector<Press> keys;
    int wantFocus;           // the focused index after the sequence
    DeckKeyResult wantLast;  // the result of the last key
};

// Runs the walk as the deck does: a Select moves the focus, ClearFocus drops it.
class DeckWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(DeckWalk, EndsOnTheExpectedCard) {
    const WalkCase& c = GetParam();
    int focus = c.start;
    // Lives outside the loop so that a "g" in one press can pair with a "g" in the next.
    std::optional<int64_t> lastG;
    DeckKeyResult result;
    for (const Press& p : c.keys) {
        DeckKeyEvent event{
            .key = p.key, .shift = p.shift, .control = p.control, .timeMicros = p.ms * 1000};
        result = walkDeck(focus, c.count, c.columns, event, false, lastG);
        // The next press starts from the moved focus: End then Home on five cards goes 2, 4, 0.
        if (result.action == A::Select) focus = result.index;
        if (result.action == A::ClearFocus) focus = -1;
    }
    EXPECT_EQ(focus, c.wantFocus);
    // The focus alone cannot tell a handled key that stays put from an ignored one. Down from card
    // 5 of 7 must still answer Select with 5, which keeps the key from the enclosing handlers.
    EXPECT_EQ(result, c.wantLast);
}

const DeckKeyResult kIgnored{};
DeckKeyResult sel(int i) { return {A::Select, i}; }

// With 7 cards in 3 columns the rows are 0-2, 3-5 and 6: J from 3 lands on 6, while Down from 5
// would need card 8 and stays. For pairs, 449 ms still counts and 450 ms does not; that late "g"
// starts a pair of its own, so a third one at 700 ms comes 250 ms after it and jumps to 0.
INSTANTIATE_TEST_SUITE_P(
    Keys, DeckWalk,
    ::testing::Values(
        WalkCase{"any arrow from no focus goes to 0", 7, 3, -1, {{K::Up}}, 0, sel(0)},
        WalkCase{"h from no focus goes to 0", 7, 3, -1, {{K::H}}, 0, sel(0)},
        WalkCase{"down past the last row stays", 7, 3, 5, {{K::Down}}, 5, sel(5)},
        WalkCase{"down into a short row", 7, 3, 3, {{K::J}}, 6, sel(6)},
        WalkCase{"up by a row", 7, 3, 4, {{K::K}}, 1, sel(1)},
        WalkCase{"up from the first row stays", 7, 3, 2, {{K::Up}}, 2, sel(2)},
        WalkCase{"right stops at the end", 3, 3, 2, {{K::L}, {K::Right}}, 2, sel(2)},
        WalkCase{"left stops at 0", 3, 3, 1, {{K::Left}, {K::H}}, 0, sel(0)},
        WalkCase{"stale focus clamps", 3, 1, 9, {{K::Right}}, 2, sel(2)},
        WalkCase{"zero columns step by one", 4, 0, 0, {{K::Down}}, 1, sel(1)},
        WalkCase{"g g within 449 ms",
                 5,
                 2,
                 3,
                 {{K::G, false, false, 0}, {K::G, false, false, 449}},
                 0,
                 sel(0)},
        WalkCase{"g g at 450 ms starts a new pair",
                 5,
                 2,
                 3,
                 {{K::G, false, false, 0}, {K::G, false, false, 450}},
                 3,
                 kIgnored},
        WalkCase{"third g completes the new pair",
                 5,
                 2,
                 3,
                 {{K::G, false, false, 0}, {K::G, false, false, 450}, {K::G, false, false, 700}},
                 0,
                 sel(0)},
        WalkCase{"shift g goes last without a g before", 5, 2, -1, {{K::G, true}}, 4, sel(4)},
        WalkCase{"home and end", 5, 2, 2, {{K::End}, {K::Home}}, 0, sel(0)},
        WalkCase{"enter opens the focused card", 5, 2, 2, {{K::Enter}}, 2, {A::Open, 2}},
        WalkCase{"o without focus is ignored", 5, 2, -1, {{K::O}}, -1, kIgnored},
        WalkCase{"space on a stale focus is ignored", 2, 2, 5, {{K::Space}}, 5, kIgnored},
        WalkCase{"escape clears the focus", 5, 2, 2, {{K::Escape}}, -1, {A::ClearFocus, -1}},
        WalkCase{"escape without focus is ignored", 5, 2, -1, {{K::Escape}}, -1, kIgnored},
        WalkCase{"ctrl j does nothing", 5, 2, 1, {{K::J, false, true}}, 1, kIgnored},
        WalkCase{"slash asks for search on an empty deck",
                 0,
                 2,
                 -1,
                 {{K::Slash}},
                 -1,
                 {A::FocusSearch, -1}},
        WalkCase{"shift slash is not ours", 3, 2, -1, {{K::Slash, true}}, -1, kIgnored},
        WalkCase{"arrows on an empty deck are ignored", 0, 2, -1, {{K::Down}}, -1, kIgnored},
        WalkCase{"other keys are ignored", 3, 2, 0, {{K::Other}}, 0, kIgnored}),
    [](const ::testing::TestParamInfo<WalkCase>& param) {
        // googletest takes only letters, digits and underscores in a parameter name, so the spaced
        // text cannot be used as it stands.
        return tambrel::testing::caseName(param.param.name);
    });

TEST(DeckWalkFilters, IgnoresReleasesAndTextFields) {
    std::optional<int64_t> lastG;
    // J on card 0 of 3 would move to card 1, so only the release flag, and in the next line the
    // focused text field, can make it unhandled.
    EXPECT_FALSE(walkDeck(0, 3, 1, {.key = K::J, .pressOrRepeat = false}, false, lastG).handled());
    EXPECT_FALSE(walkDeck(0, 3, 1, {.key = K::J}, true, lastG).handled());
    EXPECT_EQ(deckKeyFromQt(Qt::Key_Return), K::Enter);
    EXPECT_EQ(deckKeyFromQt(Qt::Key_J), K::J);
    EXPECT_EQ(deckKeyFromQt(Qt::Key_Z), K::Other);
}

TEST(FocusedCardScroll, SpreadsRowsOverTheScrollRange) {
    // Without cards there are no rows, hence no target.
    EXPECT_EQ(focusedCardScrollTarget(0, 3, 0, 100, 50), std::nullopt);
    // Row 0 computes to -60 and is held at 0.
    EXPECT_EQ(focusedCardScrollTarget(0, 3, 9, 300, 100), 0.0);
    // Nine cards in 3 columns make 3 rows, and card 7 is in row 2. Range plus viewport is 400,
    // split by rows plus one into steps of 100, so the target is 200 - 60 = 140.
    EXPECT_DOUBLE_EQ(*focusedCardScrollTarget(7, 3, 9, 300, 100), 400.0 / 4 * 2 - 60);
    // Here row 8 of 9 gives 1000 / 10 * 8 - 60 = 740, which is cut to the scroll range of 100.
    EXPECT_EQ(focusedCardScrollTarget(8, 1, 9, 100, 900), 100.0);
}

class DeckKeys : public testing::DeckFixture {};

TEST_F(DeckKeys, SelectionReachesTheSideDeckAndEnterOpensTheRoute) {
    const std::vector<std::string> members = {"m1", "m2", "m3"};
    std::vector<std::string> opened;
    const auto open = [&](const std::string& route) { opened.push_back(route); };
    EXPECT_TRUE(handleDeckKeyEvent(*container, members, 2, {.key = K::Down}, false, open));
    // The first Down only brings the focus to card 0; this one moves a row of two, to index 2,
    // which is "m3".
    EXPECT_TRUE(handleDeckKeyEvent(*container, members, 2, {.key = K::Down}, false, open));
    EXPECT_EQ(container->read(deckFocusedIndexProvider), 2);
    EXPECT_EQ(container->read(sideDeckFocusedMemberProvider), "m3");
    EXPECT_TRUE(handleDeckKeyEvent(*container, members, 2, {.key = K::Enter}, false, open));
    EXPECT_EQ(opened, std::vector<std::string>{"/member/m3"});
    EXPECT_TRUE(handleDeckKeyEvent(*container, members, 2, {.key = K::Escape}, false, open));
    EXPECT_EQ(container->read(deckFocusedIndexProvider), -1);
    EXPECT_EQ(container->read(sideDeckFocusedMemberProvider), std::nullopt);
    // Search works without cards too: the request counter goes from 0 to 1 although the member
    // list is empty.
    EXPECT_TRUE(handleDeckKeyEvent(*container, {}, 2, {.key = K::Slash}, false, open));
    EXPECT_EQ(container->read(deckSearchFocusRequest), 1);
}

// The first "g" of a pair belongs to the decks of one application: another container (another
// profile's window, the next test) starts its own pair, while a deck of the same one ends it.
TEST_F(DeckKeys, AGPairBelongsToTheDecksOfOneContainer) {
    const std::vector<std::string> members = {"m1", "m2", "m3"};
    DeckKeyEvent g{.key = K::G, .timeMicros = 1'000'000};
    // The first "g" answers unhandled even though its time is kept. No route is opened by "g", so
    // an empty callback will do.
    EXPECT_FALSE(handleDeckKeyEvent(*container, members, 1, g, false, {}));

    state::Container other({preferenceStoreProvider.overrideWithValue(prefs.get())});
    // 100 ms later is well within the pair window, so only the separate container can keep this
    // "g" from completing a pair.
    g.timeMicros += 100'000;
    EXPECT_FALSE(handleDeckKeyEvent(other, members, 1, g, false, {}));
    EXPECT_EQ(other.read(deckFocusedIndexProvider), -1);

    // Same event time, but in the first container: its "g" is still waiting, untouched by the
    // other container, and the pair selects card 0.
    EXPECT_TRUE(handleDeckKeyEvent(*container, members, 1, g, false, {}));
    EXPECT_EQ(container->read(deckFocusedIndexProvider), 0);
}

}  // namespace
}  // namespace tambrel::deck
