/*
 * Checks the deck's pure functions and its provider chain from stored members to the roster on
 * view. The pure functions run over tables of inputs and expected results. The provider tests
 * write members into the fixture's store, bump the graph version, set the search, arch mode or
 * scope through notifiers, then read the roster. Reading starts the asynchronous member list, so
 * the event loop is drained before the first result is compared. The worker tests swap in a runner
 * that either holds its searches, to be answered by index in any order, or answers at once.
 */
#include "deck/deck_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/log.h"
#include "deck/deck_test_support.h"
#include "fronts/front_queries.h"

namespace tambrel::deck {
namespace {

using graph::EdgeType;
using testing::DeckFixture;
using testing::drainEvents;

Member person(std::string id, std::string name, std::optional<std::string> display = std::nullopt,
              std::optional<std::string> pronouns = std::nullopt) {
    Member m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.displayName = std::move(display);
    m.pronouns = std::move(pronouns);
    return m;
}

// The width used for tiles is smaller than the width given: 24 less in the portrait, chibi and
// square cases, 16 less in the editor ones.
TEST(CardGridMetrics, FitsColumnsToTheWidth) {
    struct Case {
        CardSize size;
        double width;
        int columns;
        double height;
    };
    // Portrait at 524 leaves 500, so four tiles of 125 and a height of 125 / 0.5625, about 222.2.
    // Chibi rounds the column count up: 64 usable is one column, 65 is two of 32.5. Widths of 10
    // and 0 leave nothing, and the usable width is then taken as 1, so neither columns nor height
    // reach zero. At 1e12 the column count stops at 1048576 and the tiles grow instead. List keeps
    // a height of 76 at a width of 5000.
    const Case cases[] = {
        {CardSize::Portrait, 10, 1, 1 / 0.5625},
        {CardSize::Portrait, 524, 4, 500.0 / 4 / 0.5625},
        {CardSize::Chibi, 88, 1, 64},
        {CardSize::Chibi, 89, 2, 32.5},
        {CardSize::List, 5000, 1, 76},
        {CardSize::Editor, 1936, 3, 1920.0 / 3 / 0.55},
        {CardSize::Editor, 4500, 6, 4484.0 / 6 / 0.55},
        {CardSize::Editor, 0, 1, 1 / 0.55},
        {CardSize::Square, 1e12, 1048576, (1e12 - 24) / 1048576},
    };
    for (const Case& c : cases) {
        const GridMetrics m = cardGridMetrics(c.size, c.width);
        EXPECT_EQ(m.columns, c.columns) << c.width;
        EXPECT_NEAR(m.tileHeight, c.height, 1e-9) << c.width;
    }
    EXPECT_EQ(editorColumnCount(719), 1);
    EXPECT_EQ(editorColumnCount(1279), 2);
    EXPECT_EQ(editorColumnCount(1920), 3);
    EXPECT_EQ(editorColumnCount(3200), 5);
}

// Next moves towards Editor and previous towards Chibi; at its own end each returns the size it
// was given.
TEST(CardSizeStepping, StopsAtBothEnds) {
    EXPECT_EQ(nextCardSize(CardSize::Editor), CardSize::Editor);
    EXPECT_EQ(previousCardSize(CardSize::Chibi), CardSize::Chibi);
    EXPECT_EQ(nextCardSize(CardSize::Portrait), CardSize::PortraitLarge);
    EXPECT_EQ(previousCardSize(CardSize::List), CardSize::Row);
}

// "lovelace ADA" finds m1 but not m2, whose two tokens sit in different texts, one in the name and
// one in the pronouns. The "ébè" case needs lower-casing that also covers accented letters, since
// the stored name starts with a capital É.
TEST(DeckSearch, MatchesEveryTokenWithinOneText) {
    const MemberList members(std::vector<Member>{
        person("m1", "Ada Lovelace"),
        person("m2", "Lovelace", std::nullopt, "ada/her"),
        person("m3", "Grace", "Rear Admiral Grace"),
        person("ada", "Someone"),
        person("m5", "Ébène"),
    });
    struct Case {
        const char* query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"   ", {"m1", "m2", "m3", "ada", "m5"}},
        {"ada", {"ada"}},  // an exact id wins over names that contain it
        {"lovelace ADA", {"m1"}},
        {"  admiral   grace ", {"m3"}},
        {"her", {"m2"}},
        {"ébè", {"m5"}},
        {"nobody", {}},
    };
    for (const Case& c : cases) {
        const EmbeddedDeckRoster shown =
            buildEmbeddedRoster(members, DeckArchMode::Deck, c.query, std::nullopt, false, {});
        EXPECT_EQ(shown.ids(), c.want) << c.query;
    }
}

TEST(MemberRoute, NamesTheViewedSystemOnlyWhenItIsNotTheActiveOne) {
    EXPECT_EQ(memberRoute("m1", false, "k", "k"), "/member/m1");
    EXPECT_EQ(memberRoute("m1", true, std::nullopt, "k"), "/member/m1/edit");
    // Colon, slash and space in the key become %3A, %2F and %20, so the key cannot be read as part
    // of the route's own path.
    EXPECT_EQ(memberRoute("m1", false, "a:b/c d", "k"), "/member/m1?sys=a%3Ab%2Fc%20d");
}

TEST(FrontCardOrder, PlacesIdsWhereTheyWereOrAtTheEnd) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* name;
        Ids order, ids, want;
    };
    // In the last case m:a is the earliest of the group in the old order, at position 0, so the
    // whole group lands there in the order of `ids`, and m:b follows. The first case shows that
    // duplicates in the old order are dropped even when there is nothing to place.
    const Case cases[] = {
        {"nothing to place", {"m:a", "m:a", "m:b"}, {}, {"m:a", "m:b"}},
        {"new id goes last", {"m:a", "cf:x"}, {"m:c"}, {"m:a", "cf:x", "m:c"}},
        {"known id keeps its place", {"m:a", "m:b", "m:c"}, {"m:b"}, {"m:a", "m:b", "m:c"}},
        {"group joins at its first",
         {"m:a", "m:b", "m:c"},
         {"m:c", "m:z", "m:a"},
         {"m:c", "m:z", "m:a", "m:b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(placeFrontCardIds(c.order, c.ids), c.want) << c.name;
    // cf:x has no "m:" prefix, m:q names no member and the second m:c is a duplicate, so the cards
    // yield c and a; b has no card and follows.
    EXPECT_EQ(memberIdsFromCardIds({"a", "b", "c"}, {"cf:x", "m:c", "m:q", "m:a", "m:c"}),
              (Ids{"c", "a", "b"}));
}

TEST(EmbeddedRoster, CountsScopeSearchAndDormantMembers) {
    std::vector<Member> all = {person("m1", "Ann"), person("m2", "Anna"), person("m3", "Bo"),
                               person("m4", "Anya"), person("m5", "Ant")};
    all[3].archived = true;
    all[4].isTemplate = true;
    const std::set<std::string> scope = {"m1", "m3"};
    const MemberList list(all);
    // The archived m4 and the template m5 are not on the deck, which leaves a deckCount of 3. "an"
    // matches m1 and m2; the scope keeps m1, and removing the dormant m1 then empties the list
    // without lowering shownCount.
    const EmbeddedDeckRoster r =
        buildEmbeddedRoster(list, DeckArchMode::Deck, "an", scope, false, {"m1"});
    EXPECT_EQ(r.ids(), std::vector<std::string>{});
    EXPECT_EQ(r.deckCount, 3);
    EXPECT_EQ(r.shownCount, 1);         // m1, dormant but counted
    EXPECT_EQ(r.outsideScopeCount, 1);  // m2 matched the search outside the scope
    // m2 is still outside the scope here, but without a search text it is not counted as such.
    const EmbeddedDeckRoster noSearch =
        buildEmbeddedRoster(list, DeckArchMode::Deck, "", scope, false, {});
    EXPECT_EQ(noSearch.ids(), (std::vector<std::string>{"m1", "m3"}));
    EXPECT_EQ(noSearch.outsideScopeCount, 0);
    const EmbeddedDeckRoster archived =
        buildEmbeddedRoster(list, DeckArchMode::Arch, "", std::nullopt, true, {});
    EXPECT_EQ(archived.ids(), std::vector<std::string>{"m4"});
    EXPECT_TRUE(archived.scopePending);
}

class DeckProviders : public DeckFixture {
protected:
    // The first read starts the provider, draining lets its asynchronous inputs finish, and the
    // second read fetches the value they led to.
    template <typename P>
    typename P::Value settled(const P& provider) {
        (void)container->read(provider);
        drainEvents();
        return container->read(provider);
    }
};

TEST_F(DeckProviders, RosterFollowsSearchArchAndSubsystemScope) {
    member("m1", R"({"name":"Ann"})");
    member("m2", R"({"name":"Anna","archived":true})");
    member("m3", R"({"name":"Bo"})");
    storeA->upsertNode(testing::node("t1", graph::NodeType::Tag, R"({"label":"Sub"})"));
    storeA->upsertEdge(graph::testing::edge("e1", "m3", "t1", EdgeType::TaggedWith));
    // Bumped after the last write, so the member list and the tag scope are read from the complete
    // graph.
    container->notifier(systems::graphVersionProvider).bump();

    EXPECT_EQ(settled(embeddedDeckRosterProvider).ids(), (std::vector<std::string>{"m1", "m3"}));
    container->notifier(deckSearchQueryProvider).set("an");
    EXPECT_EQ(settled(embeddedDeckRosterProvider).ids(), std::vector<std::string>{"m1"});
    container->notifier(deckArchModeProvider).set(DeckArchMode::Arch);
    // The text "an" is still set: arch mode searches the archived members, where Anna matches.
    EXPECT_EQ(settled(embeddedDeckRosterProvider).ids(), std::vector<std::string>{"m2"});

    container->notifier(deckArchModeProvider).set(DeckArchMode::Deck);
    container->notifier(deckSearchQueryProvider).set("");
    container->notifier(fronts::subsystemScopeProvider).set(std::string("t1"));
    const EmbeddedDeckRoster scoped = settled(embeddedDeckRosterProvider);
    EXPECT_FALSE(scoped.scopePending);
    EXPECT_EQ(scoped.ids(), std::vector<std::string>{"m3"});
    // deckCount ignores the scope: m1 and m3 are on the deck, though m3 alone carries the tag.
    EXPECT_EQ(scoped.deckCount, 2);
    EXPECT_EQ(settled(visibleDeckMembersProvider).ids(), std::vector<std::string>{"m3"});
}

// A deck searched on a worker (the held runner searches every deck so) finds what the search
// found at once: names, display names, pronouns, an exact id, every token within one text.
TEST_F(DeckProviders, SearchAnsweredOnAWorkerFindsNamesDisplayNamesPronounsAndIds) {
    member("m1", R"({"name":"Ada Lovelace"})");
    member("m2", R"({"name":"Lovelace","pronouns":"ada/her"})");
    member("m3", R"({"name":"Grace","displayName":"Rear Admiral Grace"})");
    member("ada", R"({"name":"Someone"})");
    member("m5", R"({"name":"Ébène"})");
    member("m6", R"({"name":"Adaline","archived":true})");
    container->notifier(systems::graphVersionProvider).bump();
    // Declared before the view, so it outlives the container that uses its runner.
    testing::HeldDeckSearches held;
    state::Container view(*container, {held.runnerOverride()});
    const auto roster = [&view] {
        (void)view.read(embeddedDeckRosterProvider);
        drainEvents();
        return view.read(embeddedDeckRosterProvider);
    };
    ASSERT_EQ(roster().ids(), (std::vector<std::string>{"m1", "m2", "m3", "ada", "m5"}));
    struct Case {
        const char* query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"ada", {"ada"}},  // an exact id wins over names that contain it
        {"lovelace ADA", {"m1"}}, {"  admiral   grace ", {"m3"}}, {"her", {"m2"}}, {"ébè", {"m5"}},
        {"adaline", {}},  // archived: not on the deck
        {"nobody", {}},
    };
    for (const Case& c : cases) {
        // Answered searches stay in the count, so the old size is the index of the search that the
        // next set() starts. That search must have reached the runner before set() returns, as
        // nothing is drained in between.
        const size_t before = held.size();
        view.notifier(deckSearchQueryProvider).set(c.query);
        ASSERT_EQ(held.size(), before + 1) << c.query;
        held.answer(before);
        const EmbeddedDeckRoster r = roster();
        std::vector<std::string> ids = r.ids();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.want) << c.query;
        EXPECT_EQ(r.shownCount, static_cast<int>(c.want.size())) << c.query;
    }
    // Emptying the text shows the whole deck at once.
    const size_t before = held.size();
    view.notifier(deckSearchQueryProvider).set("  ");
    EXPECT_EQ(held.size(), before);
    EXPECT_EQ(view.read(embeddedDeckRosterProvider).size(), 5u);
}

// Answers that arrive out of order: the deck keeps the last answer while a search runs, and an
// older search's answer that arrives after a newer one is dropped.
TEST_F(DeckProviders, TheNewestSearchWinsWhenAnswersArriveOutOfOrder) {
    member("m1", R"({"name":"Ann"})");
    member("m2", R"({"name":"Anna"})");
    member("m3", R"({"name":"Bo"})");
    container->notifier(systems::graphVersionProvider).bump();
    testing::HeldDeckSearches held;
    state::Container view(*container, {held.runnerOverride()});
    (void)view.read(embeddedDeckRosterProvider);
    drainEvents();
    const auto ids = [&view] {
        std::vector<std::string> out = view.read(embeddedDeckRosterProvider).ids();
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(ids(), (std::vector<std::string>{"m1", "m2", "m3"}));

    // These become searches 0, 1 and 2. Both "a" and "ann" match m1 and m2, while "anna" matches
    // m2 alone, so a late older answer that landed would show up as an extra m1.
    view.notifier(deckSearchQueryProvider).set("a");
    view.notifier(deckSearchQueryProvider).set("ann");
    view.notifier(deckSearchQueryProvider).set("anna");
    ASSERT_EQ(held.size(), 3u);
    // Nothing answered yet: the whole deck stays.
    EXPECT_EQ(ids(), (std::vector<std::string>{"m1", "m2", "m3"}));
    held.answer(2);
    EXPECT_EQ(ids(), std::vector<std::string>{"m2"});
    EXPECT_EQ(view.read(deckSearchMatchesProvider).query, "anna");
    held.answer(0);
    held.answer(1);
    EXPECT_EQ(ids(), std::vector<std::string>{"m2"});
    EXPECT_EQ(view.read(deckSearchMatchesProvider).query, "anna");

    // In order as well: only the newest one lands.
    view.notifier(deckSearchQueryProvider).set("b");
    view.notifier(deckSearchQueryProvider).set("bo");
    // Search 3 would bring m3, but "bo" has already started, so the roster stays on the answer for
    // "anna".
    held.answer(3);
    EXPECT_EQ(ids(), std::vector<std::string>{"m2"});
    held.answer(4);
    EXPECT_EQ(ids(), std::vector<std::string>{"m3"});

    // A new member list is searched at once, with the text in the field.
    member("m4", R"({"name":"Bob"})");
    container->notifier(systems::graphVersionProvider).bump();
    // "bo" now matches Bo and Bob. The count staying at 5 shows that the runner was not asked.
    EXPECT_EQ(ids(), (std::vector<std::string>{"m3", "m4"}));
    EXPECT_EQ(held.size(), 5u);
}

// A runner may have its answer before its task first waits (a worker that finished at once):
// the search that asked shows it, and nothing fails on the way.
TEST_F(DeckProviders, ASearchAnsweredAtOnceShowsItsAnswerWithoutAFailure) {
    member("m1", R"({"name":"Ann"})");
    member("m2", R"({"name":"Bo"})");
    container->notifier(systems::graphVersionProvider).bump();
    DeckSearchRunner atOnce;
    atOnce.inlineBelow = 0;
    // A QCoro task runs eagerly up to its first wait. This one has none, so the answer is ready
    // before run() returns, while the notifier is still handing the search over.
    atOnce.run = [](DeckSearchRunner::Search search) -> QCoro::Task<std::vector<uint32_t>> {
        co_return search();
    };
    state::Container view(*container, {deckSearchRunnerProvider.overrideWithValue(atOnce)});
    (void)view.read(embeddedDeckRosterProvider);
    drainEvents();
    ASSERT_EQ(view.read(embeddedDeckRosterProvider).size(), 2u);
    std::vector<std::string> lines;
    // The sink refers to the local `lines`, so the former one must be put back before the test
    // ends. The loop uses EXPECT, which does not return early, so the restore below is reached.
    const ConsoleSink before =
        setConsoleSink([&lines](const std::string& line) { lines.push_back(line); });
    for (const char* query : {"b", "bo", "a"}) {
        view.notifier(deckSearchQueryProvider).set(query);
        drainEvents();
        EXPECT_EQ(view.read(deckSearchMatchesProvider).query, query);
    }
    setConsoleSink(before);
    EXPECT_EQ(view.read(embeddedDeckRosterProvider).ids(), std::vector<std::string>{"m1"});
    // The message is evaluated on failure alone, so front() is not called on an empty list.
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(DeckProviders, SteppingTheStoredCardSizeWritesItAlsoAtTheEnd) {
    (void)settled(cardSizeProvider);
    // The size is read and settled first, so the step starts from the loaded value, Portrait, and
    // goes one up.
    stepCardSize(*container, true);
    EXPECT_EQ(container->read(cardSizeProvider), CardSize::PortraitLarge);
    drainEvents();
    // The container shows the new size at once; the stored text, kept under the system's key, is
    // checked after draining.
    EXPECT_EQ(prefs->getString("card_size_" + a.key()), "portraitLarge");
    EXPECT_EQ(requestDeckSearchFocus(*container), 0);
    EXPECT_EQ(container->read(deckSearchFocusRequest), 1);
}

}  // namespace
}  // namespace tambrel::deck
