/*
 * Pins the rank arithmetic to exact strings and to random splitting, then tries it on a store. The
 * pure tests walk tables of inputs and expected results; the fixture tests run the coroutines
 * through runTask and look at the stored ranks, the undo labels and the saves. Ranks are compared
 * letter for letter, because two devices that split the same gap must arrive at the same text.
 */
#include "deck/card_rank.h"

#include <gtest/gtest.h>

#include <random>

#include "deck/deck_test_support.h"
#include "members/member_order.h"

namespace tambrel::deck {
namespace {

using testing::DeckFixture;
using testing::drainEvents;
using testing::runTask;

using Opt = std::optional<std::string>;

// Hands back the message of the ArgumentError that f throws. A normal return gives "(no error)",
// so a missing throw fails the text search in the caller; an exception of another type is not
// caught here.
std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const ArgumentError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(RankBetween, GivesTheAgreedRanksSoDevicesStayInStep) {
    struct Case {
        Opt a, b;
        const char* want;
    };
    // By place in the alphabet G is 16, V is 31 and l is 47. From "V" to the open end, halfway
    // between 31 and 62 is 46.5, which rounds up to l. Between "49" and "5" the first digits are
    // neighbours, so 4 is kept and the gap from 9 to 62 is halved: 35.5, up to 36, which is a.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "V"},
        {"V", std::nullopt, "l"},
        {std::nullopt, "V", "G"},
        {"1", "2", "1V"},
        {"1", "3", "2"},
        {"49", "5", "4a"},
        {"z", std::nullopt, "zV"},
        {std::nullopt, "1", "0V"},
        {std::nullopt, "01", "00V"},
        {"1", "11", "10V"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rankBetween(c.a, c.b), c.want)
            << c.a.value_or("null") << " .. " << c.b.value_or("null");
    }
}

TEST(RankBetween, RefusesInvalidOrUnorderedBounds) {
    struct Case {
        Opt a, b;
        const char* want;
    };
    // The first two rows hold valid ranks and fail on their order alone. "10" fails for its
    // trailing zero, and "" is a given bound that is invalid, not an open end.
    const Case cases[] = {
        {"V", "V", "rankBetween needs a < b, got \"V\" and \"V\""},
        {"l", "V", "rankBetween needs a < b, got \"l\" and \"V\""},
        {"10", std::nullopt, "(a): not a valid rank"},
        {"", std::nullopt, "(a): not a valid rank"},
        {std::nullopt, "a-b", "(b): not a valid rank"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(errorText([&] { (void)rankBetween(c.a, c.b); }).find(c.want), std::string::npos)
            << c.want;
    }
}

TEST(RankValidity, FollowsTheAlphabetAndTheTrailingZeroRule) {
    EXPECT_TRUE(isValidRank("0V"));
    EXPECT_TRUE(isValidRank("z"));
    EXPECT_FALSE(isValidRank(""));
    EXPECT_FALSE(isValidRank("V0"));
    EXPECT_FALSE(isValidRank("V_"));
    // In UTF-8 this letter takes more than one byte, and none of them is in the alphabet.
    EXPECT_FALSE(isValidRank("é"));
}

TEST(EvenlySpacedRanks, SpreadsOverTheWholeRange) {
    struct Case {
        int n;
        std::vector<std::string> want;
    };
    // The rows fit repeated halving, with the odd card going to the upper half. For five cards V
    // is the middle one, G and O fill the lower side, and l and t the upper.
    const Case cases[] = {
        {0, {}},
        {1, {"V"}},
        {2, {"V", "l"}},
        {3, {"G", "V", "l"}},
        {5, {"G", "O", "V", "l", "t"}},
        {7, {"8", "G", "O", "V", "d", "l", "t"}},
    };
    for (const Case& c : cases) EXPECT_EQ(evenlySpacedRanks(c.n), c.want) << c.n;
    EXPECT_NE(errorText([] { (void)evenlySpacedRanks(-1); }).find("(n): must not be negative"),
              std::string::npos);
}

// Any two adjacent ranks, however often a gap was split, still have a valid rank between them.
TEST(RankBetween, AlwaysFindsARankBetweenAdjacentRanks) {
    std::vector<std::string> ranks = evenlySpacedRanks(200);
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        // Picks a gap, not a rank: 0 lies before the first rank and size() after the last, hence
        // one more choice than there are ranks. Those two gaps have an open end.
        const size_t i = random() % (ranks.size() + 1);
        const Opt lo = i > 0 ? Opt(ranks[i - 1]) : std::nullopt;
        const Opt hi = i < ranks.size() ? Opt(ranks[i]) : std::nullopt;
        const std::string mid = rankBetween(lo, hi);
        // ASSERT stops the test here, since a bad rank put into the list would spoil the bounds of
        // later rounds.
        ASSERT_TRUE(isValidRank(mid)) << mid;
        if (lo) {
            ASSERT_LT(*lo, mid);
        }
        if (hi) {
            ASSERT_LT(mid, *hi);
        }
        // Inserting at the gap keeps the list ascending, which the next round needs for its
        // bounds.
        ranks.insert(ranks.begin() + static_cast<std::ptrdiff_t>(i), mid);
    }
}

TEST(PlanDeckRanks, WritesOneRankOrRebalances) {
    struct Case {
        const char* name;
        std::vector<Opt> ranks;
        size_t moved;
        bool rebalance;
        std::vector<std::pair<size_t, std::string>> writes;
    };
    // The moved card's own old rank does not count in the order check: in "moved to the end" the
    // last "G" is out of order, yet one write is enough. A rebalance leaves out cards that already
    // fit: four cards get G, V, l, t, so the first one, already at G, is not written.
    const Case cases[] = {
        {"moved to the front", {std::nullopt, "G", "V"}, 0, false, {{0, "8"}}},
        {"moved to the end", {"G", "V", "G"}, 2, false, {{2, "l"}}},
        {"already between its neighbours", {"G", "O", "V"}, 1, false, {}},
        {"one card unranked",
         {"G", "O", std::nullopt, "V"},
         0,
         true,
         {{1, "V"}, {2, "l"}, {3, "t"}}},
        {"two cards out of order", {"V", "G", "l"}, 2, true, {{0, "G"}, {1, "V"}}},
        {"an invalid stored rank", {"G", "O0", "l"}, 0, true, {{1, "V"}}},
    };
    for (const Case& c : cases) {
        const RankPlan plan = planDeckRanks(c.ranks, c.moved);
        EXPECT_EQ(plan.rebalance, c.rebalance) << c.name;
        EXPECT_EQ(plan.writes, c.writes) << c.name;
    }
}

class ApplyDeckRanks : public DeckFixture {};

TEST_F(ApplyDeckRanks, FirstDropRanksEveryMemberAsOneUndoableStep) {
    member("m1");
    member("m2");
    member("m3");
    // "t1" is a live node but a tag, and "gone" is no node at all. Both drop out, so the three
    // members get the ranks for three cards, G, V and l, not those for five.
    storeA->upsertNode(testing::node("t1", graph::NodeType::Tag, R"({"label":"x"})"));
    const bool rebalanced =
        runTask(applyDeckRanks(notifier().scopeFor(), "m3", {"m3", "t1", "gone", "m1", "m2"}));
    EXPECT_TRUE(rebalanced);
    EXPECT_EQ(rankOf("m3"), "G");
    EXPECT_EQ(rankOf("m1"), "V");
    EXPECT_EQ(rankOf("m2"), "l");
    EXPECT_FALSE(storeA->nodeById("t1")->properties.json().contains("deckRank"));
    EXPECT_EQ(undoLabels(), std::vector<std::string>{"arrange deck"});
    // Three rank writes, but one save.
    EXPECT_EQ(files.saves.size(), 1u);
}

TEST_F(ApplyDeckRanks, LaterDropWritesOnlyTheMovedCardAndUndoRestoresIt) {
    member("m1", R"({"name":"a","deckRank":"G"})");
    member("m2", R"({"name":"b","deckRank":"V"})");
    member("m3", R"({"name":"c","deckRank":"l"})");
    // m3 lands between G (16) and V (31); the middle, 23.5, rounds up to 24, which is O.
    EXPECT_FALSE(runTask(applyDeckRanks(notifier().scopeFor(), "m3", {"m1", "m3", "m2"})));
    EXPECT_EQ(rankOf("m3"), "O");
    EXPECT_EQ(rankOf("m1"), "G");
    ASSERT_EQ(undoLabels(), std::vector<std::string>{"arrange deck"});
    (void)runTask(stack()->undo());
    EXPECT_EQ(rankOf("m3"), "l");
}

TEST_F(ApplyDeckRanks, CardAlreadyInPlaceWritesNothing) {
    member("m1", R"({"name":"a","deckRank":"G"})");
    member("m2", R"({"name":"b","deckRank":"V"})");
    EXPECT_FALSE(runTask(applyDeckRanks(notifier().scopeFor(), "m2", {"m1", "m2"})));
    EXPECT_TRUE(undoLabels().empty());
    EXPECT_FALSE(runTask(applyDeckRanks(notifier().scopeFor(), "nobody", {"m1", "m2"})));
    // Covers both calls above: the card in place and the id that is no member.
    EXPECT_TRUE(files.saves.empty());
}

TEST_F(ApplyDeckRanks, ClearingTheLegacyListKeepsTheGlobalFallbackAway) {
    const std::string key = a.key();
    runTask(prefs->setString("card_custom_order", R"(["m2","m1"])"));
    runTask(prefs->setString(customOrderKey(key), R"(["m1"])"));
    (void)container->read(members::customOrderProvider);
    // Lets the load started by the first read finish, so that the list can be asserted.
    drainEvents();
    ASSERT_EQ(container->read(members::customOrderProvider), std::vector<std::string>{"m1"});

    runTask(clearLegacyCustomOrder(*container, key));
    // An absent key would let the global ["m2","m1"] show through again.
    EXPECT_EQ(prefs->getString(customOrderKey(key)), "[]");
    EXPECT_TRUE(container->read(members::customOrderProvider).empty());
    // The second look comes after pending events, to catch a late load that would bring "m1" back.
    drainEvents();
    EXPECT_TRUE(container->read(members::customOrderProvider).empty());

    // Without the global list the system's key goes; without a system the global key goes.
    runTask(prefs->remove("card_custom_order"));
    runTask(clearLegacyCustomOrder(*container, key));
    EXPECT_FALSE(prefs->contains(customOrderKey(key)));
    // Puts the global key back, so that the call without a system has something to remove.
    runTask(prefs->setString("card_custom_order", "[]"));
    runTask(clearLegacyCustomOrder(*container, std::nullopt));
    EXPECT_FALSE(prefs->contains("card_custom_order"));
}

}  // namespace
}  // namespace tambrel::deck
