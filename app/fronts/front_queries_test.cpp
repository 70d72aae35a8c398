/*
 * Builds small graph stores in memory and compares what the pure front queries and the providers
 * over them answer, mostly as ordered id lists. The pure functions are called on a store or a
 * history directly; the providers are read through a ViewedStore, whose container serves one
 * viewed store, or none when given null. A write goes straight into the store, so a provider that
 * was already read needs bumpGraphVersion before its new answer is checked. Histories of thousands
 * of events take the route over worker threads, and their answers are held against the same query
 * run in place. The last tests leave the viewed store null and feed the global fronters from a
 * system registry.
 */
#include "fronts/front_queries.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <atomic>

#include "core/async/pending_work.h"
#include "core/clock.h"
#include "fronts/front_queries_test_support.h"
#include "fronts/live_front_events.h"
#include "fronts/member_queries.h"
#include "graph/graph_errors.h"
#include "systems/system_registry.h"
#include "testing/fake_clock.h"

namespace tambrel::fronts {
namespace {

using namespace testing;
using graph::instantFromEpochMs;
using graph::testing::J;

// An event covers start <= time < end, so at 2000 event A (1000 to 2000) is out and C (2000 to
// 3000) is already in. The history arrives newest first while the ids come out earliest start
// first. At 5600 the open B gives b, E gives c and a, and F repeats a and adds d: b, c, a, d.
TEST(FronterAt, CoversStartUpToButNotIncludingTheEnd) {
    auto s = newStore();
    for (const char* id : {"a", "b", "c", "d"}) addMember(*s, id);
    addTag(*s, "ghost");  // an id in an event that is no member node
    addEvent(*s, "A", {"a"}, 1000, 2000);
    addEvent(*s, "B", {"b"}, 1500, std::nullopt);
    // Two ids here never become members, for different reasons: "ghost" has a node, but a tag's,
    // and "missing" has no node at all.
    addEvent(*s, "C", {"c", "ghost", "missing"}, 2000, 3000);
    addEvent(*s, "E", {"c", "a"}, 5000, 6000);
    addEvent(*s, "F", {"a", "d"}, 5500, 7000);
    const auto history = frontHistory(*s);
    struct Boundary {
        const char* name;
        int64_t at;
        Ids expected;
    } const boundaries[] = {
        {"before every start", 999, {}},
        {"exact start", 1000, {"a"}},
        {"one before the end", 1999, {"a", "b"}},
        {"overlap, earliest start first", 1500, {"a", "b"}},
        {"exact end excludes, next start includes", 2000, {"b", "c"}},
        {"last moment of C", 2999, {"b", "c"}},
        {"exact end of C", 3000, {"b"}},
        {"shared member once, earliest event's order", 5600, {"b", "c", "a", "d"}},
        {"exact end of E inside F", 6000, {"b", "a", "d"}},
        {"open event runs on", 1'000'000'000, {"b"}},
    };
    for (const auto& c : boundaries) {
        EXPECT_EQ(idsOf(frontersAt(*s, history, instantFromEpochMs(c.at), {})), c.expected)
            << c.name;
    }
    // The raw ids keep what the member list drops: at 2500 B gives b and C gives c, ghost and
    // missing. Turning ids into members is the step that filters.
    EXPECT_EQ(fronterIdsAt(history, instantFromEpochMs(2500)), (Ids{"b", "c", "ghost", "missing"}));
    // With an empty history nobody fronts, although the store still holds the events: the moment
    // is looked up in the history passed in, and the store serves to find the member nodes.
    EXPECT_TRUE(frontersAt(*s, {}, instantFromEpochMs(1000), {}).empty());
}

// Order follows the store, not the start times: e1 starts at 100 and e2 at 50, yet e1's ids come
// first. Within e1 the custom front leads, then b and a; e2 repeats a, which is dropped, and adds
// "gone". That id has no node, so it stays in the id list and is missing from the members. "old"
// has an end, so its z is in neither.
TEST(LiveFronters, JoinLiveEventsInOrderWithTheCustomFrontFirst) {
    auto s = newStore();
    addMember(*s, "a");
    addMember(*s, "b");
    addMember(*s, "cf", R"({"kind":"customFront"})");
    addEvent(*s, "e1", {"b", "a"}, 100, std::nullopt, std::nullopt, "cf");
    addEvent(*s, "e2", {"a", "gone"}, 50, std::nullopt);
    addEvent(*s, "old", {"z"}, 10, 20);
    EXPECT_EQ(liveFrontMemberIds(*s), (Ids{"cf", "b", "a", "gone"}));
    ViewedStore view(s);
    EXPECT_EQ(idsOf(view.value(currentFrontersProvider)), (Ids{"cf", "b", "a"}));
    const auto fronts = view.value(liveCustomFrontsProvider);
    ASSERT_EQ(fronts.size(), 1u);
    EXPECT_EQ(fronts[0].id, "cf");
}

// The answer is kept beside the store between asks; every write to the store is seen by the next.
TEST(LiveFronters, EachAskSeesTheStoreAsItIsNow) {
    auto s = newStore();
    addEvent(*s, "e1", {"a"}, 100, std::nullopt);
    EXPECT_EQ(liveFrontMemberIds(*s), (Ids{"a"}));
    // Asked again with no write between, so the kept answer has to be as good as the first one.
    EXPECT_EQ(liveFrontMemberIds(*s), (Ids{"a"}));
    addEvent(*s, "e2", {"b"}, 200, std::nullopt);
    EXPECT_EQ(liveFrontMemberIds(*s), (Ids{"a", "b"}));
    // Writing an event under an id already in use replaces it: e1 now has an end and leaves the
    // live list, while e2 stays.
    addEvent(*s, "e1", {"a"}, 100, 150);
    EXPECT_EQ(liveFrontMemberIds(*s), (Ids{"b"}));
    s->deleteNode("e2");
    EXPECT_EQ(liveFrontMemberIds(*s), Ids{});
    // A copy is another store: it starts without the kept answer.
    addEvent(*s, "e3", {"c"}, 300, std::nullopt);
    EXPECT_EQ(liveFrontMemberIds(*s), (Ids{"c"}));
    // Copied after the original has kept an answer. Were that answer carried along or shared, the
    // event e4 written to the copy would be missing from the copy or show up in the original.
    graph::InMemoryGraphStore copy = *s;
    addEvent(copy, "e4", {"d"}, 400, std::nullopt);
    EXPECT_EQ(liveFrontMemberIds(copy), (Ids{"c", "d"}));
    EXPECT_EQ(liveFrontMemberIds(*s), (Ids{"c"}));
}

// The kept answer stands over writes of other records and is read again after any front event
// changed, went, came or stopped being one: after each write it is what a fresh copy answers.
TEST(LiveFronters, TheKeptAnswerFollowsEveryKindOfWrite) {
    auto s = newStore();
    addMember(*s, "a");
    addEvent(*s, "e1", {"a"}, 100, std::nullopt);
    addEvent(*s, "e2", {"b"}, 200, std::nullopt);
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"a member saved", [&] { addMember(*s, "a", R"({"name":"renamed"})"); }},
        {"an edge written",
         [&] {
             // Both the member save and this edge leave the live events as they were, so the
             // answer must come out unchanged after them.
             s->upsertEdge(graph::GraphEdge("t", "a", "b", EdgeType::TaggedWith, Json::object()));
         }},
        {"an event closed", [&] { addEvent(*s, "e1", {"a"}, 100, 150); }},
        {"an event opened", [&] { addEvent(*s, "e3", {"c"}, 300, std::nullopt); }},
        {"an event deleted", [&] { s->deleteNode("e3"); }},
        {"an event turned into a member", [&] { addMember(*s, "e2"); }},
        {"a member turned into an event", [&] { addEvent(*s, "a", {"d"}, 400, std::nullopt); }},
        {"another event opened", [&] { addEvent(*s, "e5", {"e"}, 500, std::nullopt); }},
        // The live events keep the store's order of events, not the order they were written in.
        {"an earlier event opened again", [&] { addEvent(*s, "e1", {"a"}, 100, std::nullopt); }},
        {"a deleted event written again", [&] { addEvent(*s, "e3", {"c"}, 300, std::nullopt); }},
        {"a switch: one closed, one opened",
         [&] {
             addEvent(*s, "e5", {"e"}, 500, 600);
             addEvent(*s, "e6", {"f", "a"}, 600, std::nullopt);
         }},
    };
    // Asking before each write makes sure an answer is already kept when the write lands; without
    // that ask a stale answer could not show. The writes build on one another, so their order in
    // the table matters: e3 has to be opened before it can be deleted, and deleted before it is
    // written again.
    for (const auto& [what, write] : writes) {
        (void)liveFrontMemberIds(*s);
        write();
        const graph::InMemoryGraphStore fresh = *s;
        EXPECT_EQ(liveFrontMemberIds(*s), liveFrontMemberIds(fresh)) << what;
        // The live event nodes are compared as well as the member ids, because two different sets
        // of events can join to the same member list.
        const auto eventIds = [](const graph::InMemoryGraphStore& store) {
            Ids ids;
            for (const graph::GraphNode* node : liveFrontEventNodes(store)) ids.push_back(node->id);
            return ids;
        };
        EXPECT_EQ(eventIds(*s), eventIds(fresh)) << what;
    }
    // The live events end as e1 (a), e3 (c), the node "a" now holding d, and e6 (f, a), which join
    // to a, c, d, f. Closing and reopening e1, or deleting and rewriting e3, does not move them to
    // the end: e3 still comes before "a", which became an event before e3 was written again.
    EXPECT_EQ(liveFrontMemberIds(*s), (Ids{"a", "c", "d", "f"}));
}

TEST(LiveFronters, ImportedAvatarStandsInForTheNodesOwn) {
    auto s = newStore();
    addMember(*s, "a", R"({"avatarUrl":"https://old"})");
    addEvent(*s, "e", {"a"}, 1, std::nullopt);
    ViewedStore view(s);
    // The imported avatars are keyed by member id and laid over the members as they are read, so
    // the address in the node gives way to the one put here.
    view.container.notifier(systems::webImportedAvatarsProvider).put({{"a", "https://new"}});
    const auto members = view.value(currentFrontersProvider);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].avatarUrl, "https://new");
}

// The label has to match to the letter: a capital or a trailing space makes it another tag, and
// the result is empty. The order b, a is that of the tagging, not of the event, which lists a
// before b.
TEST(OnlineFronters, OnlyTheTagLabelledExactlyShared) {
    struct Case {
        const char* label;
        Ids expected;
    } const cases[] = {{"shared", {"b", "a"}}, {"Shared", {}}, {"shared ", {}}};
    for (const auto& c : cases) {
        auto s = newStore();
        for (const char* id : {"a", "b", "c"}) addMember(*s, id);
        addTag(*s, "t", std::string(R"({"label":")") + c.label + "\"}");
        tagWith(*s, "b", "t");
        tagWith(*s, "a", "t");
        // A second edge from the same member to the same tag, told apart by its suffix; a must
        // still be listed once.
        tagWith(*s, "a", "t", "_again");
        tagWith(*s, "c", "t");  // not fronting
        addEvent(*s, "e", {"a", "b"}, 1, std::nullopt);
        // The list is copied out of the temporary ViewedStore, which is gone at the end of this
        // statement, and then passed to the query as its live fronters.
        const auto live = ViewedStore(s).value(currentFrontersProvider);
        EXPECT_EQ(idsOf(onlineFronters(*s, sortedTags(*s), live, {})), c.expected) << c.label;
    }
}

// "closed" starts earliest, at 10, but has ended. "empty" and "tie" both start at 100 and the one
// first in the store wins, even though it holds no members; skipping events without members would
// give "tie".
TEST(LiveFrontEvent, EarliestLiveStartEvenWithoutMembers) {
    auto s = newStore();
    addEvent(*s, "later", {"a"}, 200, std::nullopt);
    addEvent(*s, "empty", {}, 100, std::nullopt);
    addEvent(*s, "tie", {"b"}, 100, std::nullopt);
    addEvent(*s, "closed", {"c"}, 10, 20);
    const auto live = liveFrontEvent(*s);
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(live->id, "empty");

    auto none = newStore();
    addEvent(*none, "closed", {"c"}, 10, 20);
    EXPECT_FALSE(liveFrontEvent(*none).has_value());
}

// The events are written out of time order (e1, e3, e2), so newest first has to come from sorting
// by start. A custom front is found by its own id like a member: "cf" is not among e3's members,
// yet its history holds e3. No nodes exist for a, b or cf at this point, so a history does not
// depend on them.
TEST(FrontHistory, NewestFirstAndPerMemberWithCustomFrontsByOwnId) {
    auto s = newStore();
    addEvent(*s, "e1", {"a"}, 100, 200);
    addEvent(*s, "e3", {"b"}, 300, std::nullopt, std::nullopt, "cf");
    addEvent(*s, "e2", {"a", "b"}, 200, 300);
    const auto history = frontHistory(*s);
    EXPECT_EQ(idsOf(history), (Ids{"e3", "e2", "e1"}));
    ViewedStore view(s);
    EXPECT_EQ(idsOf(view.value(memberFrontHistoryProvider("a"))), (Ids{"e2", "e1"}));
    EXPECT_EQ(idsOf(view.value(memberFrontHistoryProvider("cf"))), (Ids{"e3"}));
    EXPECT_EQ(frontEventById(*s, "e2")->memberIds, (Ids{"a", "b"}));
    addMember(*s, "m");
    // A node that exists but is not a front event gives none, the same as an id without a node.
    EXPECT_FALSE(frontEventById(*s, "m").has_value());
    EXPECT_FALSE(frontEventById(*s, "nothing").has_value());

    const auto last = lastFrontedMap(history);
    EXPECT_EQ(last.at("a"), instantFromEpochMs(200));
    EXPECT_EQ(last.at("b"), instantFromEpochMs(300));  // the live event is the newer one
}

// The first event in a newest first history that holds an id decides its start: a is in e1 (200)
// and e3 (400) and gets 400, c is in e3 and e4 and gets 500. The keys come out as a, b, c because
// the map sorts by id, although the history meets c first.
TEST(FrontHistory, LastFrontedMapKeepsEachMembersNewestStartInIdOrder) {
    auto s = newStore();
    addEvent(*s, "e1", {"a"}, 200, 300);
    addEvent(*s, "e2", {"b"}, 300, 400);
    addEvent(*s, "e3", {"c", "a"}, 400, 500);
    addEvent(*s, "e4", {"c"}, 500, std::nullopt);
    const auto last = lastFrontedMap(frontHistory(*s));
    Ids keys;
    for (const auto& [id, start] : last) keys.push_back(id);
    EXPECT_EQ(keys, (Ids{"a", "b", "c"}));
    EXPECT_EQ(last.at("a"), instantFromEpochMs(400));
    EXPECT_EQ(last.at("b"), instantFromEpochMs(300));
    EXPECT_EQ(last.at("c"), instantFromEpochMs(500));
    EXPECT_TRUE(lastFrontedMap({}).empty());
}

// The first system gives x, y, in the order of its nodes although its event lists y first. The
// second adds z and also has x, which keeps its first place but takes the second system's name.
TEST(GlobalFronters, OneEntryPerIdWithTheLaterSystemsRecordAtTheFirstPlace) {
    auto first = newStore();
    addMember(*first, "x", R"({"name":"X in first"})");
    addMember(*first, "y");
    addEvent(*first, "e", {"y", "x"}, 1, std::nullopt);
    auto second = newStore();
    addMember(*second, "z");
    addMember(*second, "x", R"({"name":"X in second"})");
    addEvent(*second, "e", {"x", "z"}, 1, std::nullopt);
    auto idle = newStore();
    addMember(*idle, "w");
    graph::WillowAddress a1, a2, a3;
    a1.namespaceId.fill(1);
    a2.namespaceId.fill(2);
    a3.namespaceId.fill(3);
    // An idle system has a member but no live event, so w is not listed; an entry whose store is
    // null adds nothing and does not stop the others.
    const auto members = globalFronters({{a1, first}, {a3, idle}, {a2, second}, {a3, nullptr}}, {});
    EXPECT_EQ(idsOf(members), (Ids{"x", "y", "z"}));  // each system in member-node order
    EXPECT_EQ(members[0].name, "X in second");
}

TEST(GlobalFronters, SystemsNotLoadedAddTheFrontersTheirSummariesList) {
    auto loaded = newStore();
    addMember(*loaded, "x", R"({"name":"X here"})");
    addMember(*loaded, "y");
    addEvent(*loaded, "e", {"x", "y"}, 1, std::nullopt);
    graph::WillowAddress a1;
    a1.namespaceId.fill(1);
    const std::vector<Json> stored = {
        J(R"([{"id":"n","properties":{"name":"Nell","color":"#00ff00","avatarUrl":"https://a/n"}},
              {"id":"x","properties":{"name":"X there"}}])"),
        // Elements that do not read as members are passed over, the rest still shows.
        J(R"([{"properties":{"name":"no id"}}, {"id":"p","properties":"text"}, 7,
              {"id":"q","properties":{"name":12}}, {"id":"r","properties":{"name":"Rae"}}])"),
        J(R"({"id":"s"})")};
    // The third summary is an object where a list is expected and adds nothing. From the other two
    // come n, a second x and r: x replaces the record of the loaded system at its place, and n and
    // r follow y.
    const auto members = globalFronters({{a1, loaded}}, {}, stored);
    EXPECT_EQ(idsOf(members), (Ids{"x", "y", "n", "r"}));
    EXPECT_EQ(members[0].name, "X there");  // the later system's record, at the first place
    EXPECT_EQ(members[2].name, "Nell");
    EXPECT_TRUE(members[2].hasColor);
    EXPECT_EQ(members[2].avatarUrl, "https://a/n");
}

TEST(FrontProviders, FollowTheGraphVersionAndTheViewedStore) {
    ViewedStore view(newStore());
    addMember(*view.store, "a");
    addMember(*view.store, "b");
    addEvent(*view.store, "e1", {"a"}, 1000, std::nullopt);
    EXPECT_EQ(idsOf(view.value(currentFrontersProvider)), (Ids{"a"}));
    // This provider is read without waiting and would be empty while the history loads, so one
    // entry also means that a short history is ready at the first read.
    EXPECT_EQ(view.container.read(lastFrontedMapProvider).size(), 1u);

    addEvent(*view.store, "e1", {"a"}, 1000, 2000, false);
    addEvent(*view.store, "e2", {"b"}, 2000, std::nullopt);
    // The store writes alone do not reach a provider that has already been read; the new version
    // is what makes it compute again.
    view.bumpGraphVersion();
    EXPECT_EQ(idsOf(view.value(currentFrontersProvider)), (Ids{"b"}));
    EXPECT_EQ(idsOf(view.value(liveFrontingMembersProvider)), (Ids{"b"}));
    EXPECT_EQ(view.value(liveFrontStartedAtProvider), instantFromEpochMs(2000));
    // Who fronted in the past follows the rewritten events: 1500 lies in e1, now 1000 to 2000, and
    // before the start of e2.
    EXPECT_EQ(idsOf(view.value(fronterAtProvider(instantFromEpochMs(1500)))), (Ids{"a"}));
    EXPECT_EQ(view.container.read(lastFrontedMapProvider).size(), 2u);

    // Without a viewed store these providers answer with empty data, neither loading nor an error.
    ViewedStore none(nullptr);
    EXPECT_TRUE(none.value(currentFrontersProvider).empty());
    EXPECT_FALSE(none.value(liveFrontEventProvider).has_value());
    EXPECT_TRUE(none.value(fronterAtProvider(instantFromEpochMs(1500))).empty());
}

TEST(FrontProviders, AnUnreadableEventIsTheProvidersErrorAndTheLastFrontedMapIsEmpty) {
    ViewedStore view(newStore());
    // One unreadable start fails a whole query: even the history of "a", which this event does not
    // name, cannot be given without reading it. The last fronted map has no way to pass an error
    // on, so it falls back to empty.
    view.store->upsertNode(
        graph::testing::node("bad", NodeType::FrontEvent, R"({"startTime":"yesterday"})"));
    EXPECT_THROW(view.value(frontHistoryProvider), graph::GraphTypeError);
    EXPECT_THROW(view.value(currentFrontersProvider), graph::GraphTypeError);
    EXPECT_THROW(view.value(memberFrontHistoryProvider("a")), graph::GraphTypeError);
    EXPECT_TRUE(view.container.read(lastFrontedMapProvider).empty());
}

// Reads of a long history still under way when their container goes (the window's end) hold the
// last hold on the store they read: freeing a whole store takes far longer than a frame, so it
// never goes on the UI thread.
TEST(FrontProviders, AStoreLeftOnlyToReadsUnderWayIsFreedOnAWorker) {
    constexpr int kEvents = 2500;
    // -1 until the store is freed, then 1 for the UI thread or 0 for another. The deleter shares
    // ownership of the flag and may run on a worker, hence the shared pointer and the atomic.
    auto freedOnUiThread = std::make_shared<std::atomic<int>>(-1);
    // A shared pointer runs its deleter on the thread that lets go of the last reference, so
    // recording the current thread there tells who freed the store.
    std::shared_ptr<graph::InMemoryGraphStore> store(
        new graph::InMemoryGraphStore, [freedOnUiThread](graph::InMemoryGraphStore* gone) {
            *freedOnUiThread =
                QThread::currentThread() == QCoreApplication::instance()->thread() ? 1 : 0;
            delete gone;
        });
    addMember(*store, "a");
    for (int i = 0; i < kEvents; ++i) {
        const int64_t start = 1000 + int64_t(i) * 10;
        addEvent(*store, "e" + std::to_string(i), {"a"}, start, start + 5);
    }
    // The store is moved in so that no reference stays behind in the test; one kept here would
    // outlive the reads and free the store on the UI thread.
    auto view = std::make_unique<ViewedStore>(std::move(store));
    // Watches the store without holding it, so that its end can be checked once the view is gone.
    const std::weak_ptr<graph::InMemoryGraphStore> watched = view->store;
    // Started, not awaited: each read waits for its worker when the container goes.
    (void)view->container.read(frontHistoryProvider);
    (void)view->container.read(memberFrontHistoryProvider("a"));
    (void)view->container.read(fronterAtProvider(graph::instantFromEpochMs(1002)));
    view.reset();
    // The reads still under way finish here; until they do, they may hold the store alive.
    settlePendingWork();
    ASSERT_TRUE(watched.expired());
    EXPECT_EQ(freedOnUiThread->load(), 0);
}

// A history long enough to be read on a worker gives what the same queries give on the calling
// thread, tombstoned events left out; an unreadable event is still the providers' error, as it
// was thrown.
TEST(FrontProviders, ALongHistoryReadOnAWorkerAnswersAsTheStoreDoes) {
    constexpr int kEvents = 2500;
    ViewedStore view(newStore());
    for (const char* id : {"a", "b", "c"}) addMember(*view.store, id);
    for (int i = 0; i < kEvents; ++i) {
        // Members take turns, a, b, c, a and so on. Each event but the last two lasts 15 while a
        // new one starts every 10, so neighbours overlap by 5. The open ones are e2498, of c, and
        // e2499, of a.
        const std::string member = i % 3 == 0 ? "a" : (i % 3 == 1 ? "b" : "c");
        const int64_t start = 1000 + int64_t(i) * 10;
        addEvent(*view.store, "e" + std::to_string(i), {member}, start,
                 i >= kEvents - 2 ? std::nullopt : std::optional<int64_t>(start + 15));
    }
    view.store->deleteNode("e" + std::to_string(kEvents - 1));  // the live event of "a"
    view.store->deleteNode("e7");
    addMember(*view.store, "cf", R"({"kind":"customFront"})");
    addEvent(*view.store, "e-cf", {"b"}, 900, std::nullopt, std::nullopt, "cf");

    const std::vector<graph::FrontEvent> history = view.value(frontHistoryProvider);
    EXPECT_EQ(idsOf(history), idsOf(frontHistory(*view.store)));
    // 2500 events, less the two deleted, plus the one with the custom front: 2499.
    EXPECT_EQ(history.size(), size_t(kEvents - 1));
    for (const char* member : {"a", "b", "cf", "nobody"}) {
        EXPECT_EQ(idsOf(view.value(memberFrontHistoryProvider(member))),
                  idsOf(eventsListing(frontHistory(*view.store), member)))
            << member;
    }
    EXPECT_EQ(view.value(memberFrontHistoryProvider("cf")).size(), 1u);
    EXPECT_EQ(idsOf(view.value(currentFrontersProvider)), idsOf(liveMembersNow(*view.store)));
    // Two live events are left: e2498 with c, then e-cf, written last, with its custom front
    // before b. Store order puts c first although e-cf started long before.
    EXPECT_EQ(idsOf(view.value(currentFrontersProvider)), (Ids{"c", "cf", "b"}));
    EXPECT_EQ(idsOf(view.value(liveCustomFrontsProvider)), (Ids{"cf"}));
    // The same walk on the worker gave the roster its front facts.
    EXPECT_EQ(idsOf(*keptMemberRoster(*view.store)), idsOf(buildMemberRoster(*view.store).members));
    // Once read, who fronts follows a change at once: it never goes back to loading (the screens
    // and the front actions would read that as nobody fronting).
    addEvent(*view.store, "e-now", {"a"}, 100'000, std::nullopt);
    view.bumpGraphVersion();
    // Read directly, since view.value would wait and so hide a provider that had gone back to
    // loading.
    const auto fronters = view.container.read(currentFrontersProvider);
    ASSERT_TRUE(fronters.hasData());
    EXPECT_EQ(idsOf(fronters.value()), (Ids{"c", "cf", "b", "a"}));
    EXPECT_EQ(idsOf(*keptMemberRoster(*view.store)), idsOf(buildMemberRoster(*view.store).members));
    // The moments are 1071, inside the deleted e7 and the end of e6; 1092, where e8 and e9
    // overlap; and 5, before every start.
    for (const int64_t at : {int64_t(1000 + 7 * 10 + 1), int64_t(1000 + 8 * 10 + 12), int64_t(5)}) {
        const Instant time = instantFromEpochMs(at);
        EXPECT_EQ(idsOf(view.value(fronterAtProvider(time))),
                  idsOf(frontersAt(*view.store, frontHistory(*view.store), time, {})))
            << at;
    }
    // At 1092 the open e-cf (from 900) gives cf and b, e8 (1080 to 1095) gives c and e9 (1090 to
    // 1105) gives a.
    EXPECT_EQ(idsOf(view.value(fronterAtProvider(instantFromEpochMs(1000 + 8 * 10 + 12)))),
              (Ids{"cf", "b", "c", "a"}));

    // Added after good answers were given: the providers must now report the error and not hold on
    // to what they last knew.
    view.store->upsertNode(
        graph::testing::node("bad", NodeType::FrontEvent, R"({"startTime":"yesterday"})"));
    view.bumpGraphVersion();
    EXPECT_THROW(view.value(frontHistoryProvider), graph::GraphTypeError);
    EXPECT_THROW(view.value(currentFrontersProvider), graph::GraphTypeError);
    EXPECT_THROW(view.value(memberFrontHistoryProvider("a")), graph::GraphTypeError);
}

// The screens' providers ask who fronts at once as a system opens: one walk of a long history
// answers all the asks of one version, rather than a walk each on every core.
TEST(FrontProviders, AsksOfOneVersionShareOneWalkOfALongHistory) {
    // Long enough for the walk to be still running when the two reads below are checked for
    // loading and the busy threads are counted.
    constexpr int kEvents = 40'000;
    ViewedStore view(newStore());
    for (const char* id : {"a", "b"}) addMember(*view.store, id);
    addMember(*view.store, "cf", R"({"kind":"customFront"})");
    for (int i = 0; i < kEvents; ++i) {
        const int64_t start = 1000 + int64_t(i) * 10;
        addEvent(*view.store, "e" + std::to_string(i), {i % 2 == 0 ? "a" : "b"}, start,
                 i >= kEvents - 1 ? std::nullopt : std::optional<int64_t>(start + 5));
    }
    addEvent(*view.store, "e-cf", {"b"}, 900, std::nullopt, std::nullopt, "cf");
    QThreadPool& pool = *QThreadPool::globalInstance();
    // Waits out work left in the shared pool by earlier tests, which would otherwise be counted
    // below.
    pool.waitForDone();
    ASSERT_EQ(pool.activeThreadCount(), 0);
    // Each read starts its provider's build, which asks before its first wait.
    EXPECT_TRUE(view.container.read(currentFrontersProvider).isLoading());
    EXPECT_TRUE(view.container.read(liveCustomFrontsProvider).isLoading());
    // At most one, not exactly one, because the walk may already have ended by the time the
    // threads are counted. A walk for each read could show two.
    EXPECT_LE(pool.activeThreadCount(), 1);
    EXPECT_EQ(idsOf(view.value(currentFrontersProvider)), idsOf(liveMembersNow(*view.store)));
    EXPECT_EQ(idsOf(view.value(liveCustomFrontsProvider)), (Ids{"cf"}));
}

// The id asked for is put in the set whether or not a tag has it, so the result is never empty.
// For a real tag the children are found by their parentId: root brings in child.
TEST(TagSubtreeIds, AnUnknownIdIsItsOwnSubtree) {
    ViewedStore view(newStore());
    addTag(*view.store, "root");
    addTag(*view.store, "child", R"({"parentId":"root"})");
    EXPECT_EQ(view.value(tagSubtreeIdsProvider("nobody")), (std::set<std::string>{"nobody"}));
    EXPECT_EQ(view.value(tagSubtreeIdsProvider("root")), (std::set<std::string>{"root", "child"}));
}

// a is tagged with the child and still falls under root, since members are gathered over the whole
// subtree. b is tagged with root itself but archived, and is left out.
TEST(SubsystemScopeFilter, NoneWithoutScopeThenDataOfTheSubtreeAndItsMembers) {
    ViewedStore view(newStore());
    addTag(*view.store, "root");
    addTag(*view.store, "child", R"({"parentId":"root"})");
    addMember(*view.store, "a");
    addMember(*view.store, "b", R"({"archived":true})");
    tagWith(*view.store, "a", "child");
    tagWith(*view.store, "b", "root");
    // No scope chosen is an absent value, which a caller can tell apart from a filter that is
    // loading or one that matches nobody.
    EXPECT_FALSE(view.container.read(subsystemScopeFilterProvider).has_value());

    view.container.notifier(subsystemScopeProvider).set(std::string("root"));
    auto filter = view.container.read(subsystemScopeFilterProvider);
    ASSERT_TRUE(filter.has_value());
    ASSERT_TRUE(filter->hasData());
    EXPECT_EQ(filter->value().tagIds, (std::set<std::string>{"root", "child"}));
    EXPECT_EQ(filter->value().memberIds, (std::set<std::string>{"a"}));

    // With a scope chosen but no viewed store the filter reports loading, not an empty filter,
    // which would read as a scope without members.
    ViewedStore none(nullptr);
    none.container.notifier(subsystemScopeProvider).set(std::string("root"));
    auto loading = none.container.read(subsystemScopeFilterProvider);
    ASSERT_TRUE(loading.has_value());
    EXPECT_TRUE(loading->isLoading());
}

// A numeric name makes the member unreadable while the tag itself reads well, so the error seen
// here comes from the members and not from the subtree.
TEST(SubsystemScopeFilter, PassesTheMembersError) {
    ViewedStore view(newStore());
    addTag(*view.store, "root");
    addMember(*view.store, "a", R"({"name":7})");
    tagWith(*view.store, "a", "root");
    view.container.notifier(subsystemScopeProvider).set(std::string("root"));
    auto filter = view.container.read(subsystemScopeFilterProvider);
    ASSERT_TRUE(filter.has_value());
    EXPECT_TRUE(filter->hasError());
}

TEST(GlobalFrontersProvider, ReadsTheLoadedSystemsOfTheRegistry) {
    tambrel::testing::FakeClock clock;
    auto registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    // No store is viewed, so the fronter found can come from nowhere but the registry, which is
    // put in place as the container is made.
    ViewedStore view(nullptr, {systems::systemRegistryProvider.overrideWithValue(registry)});
    auto store = newStore();
    addMember(*store, "a");
    addEvent(*store, "e", {"a"}, 1, std::nullopt);
    graph::WillowAddress address;
    address.namespaceId.fill(7);
    registry->load(address, store, systems::SystemRegistryEntry{.address = address});
    EXPECT_EQ(idsOf(view.value(globalFrontersProvider)), (Ids{"a"}));
}

// The registry of these tests: "a" fronts in a loaded system; a second system is registered
// without its store, from a stored summary, and loads through a loader counting its calls.
struct UnloadedSystems {
    tambrel::testing::FakeClock clock;
    std::shared_ptr<systems::SystemRegistry> registry =
        std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    // Declared after the registry because members are initialised in order of declaration and the
    // override takes the registry pointer.
    ViewedStore view{nullptr, {systems::systemRegistryProvider.overrideWithValue(registry)}};
    graph::WillowAddress open, other;
    // Held here until the loader hands it over, so the registry knows the second system by its
    // summary alone.
    systems::StoreRef otherStore = newStore();
    int loads = 0;

    explicit UnloadedSystems(std::optional<std::string_view> summary) {
        open.namespaceId.fill(7);
        other.namespaceId.fill(8);
        auto store = newStore();
        addMember(*store, "a");
        addEvent(*store, "e", {"a"}, 1, std::nullopt);
        registry->load(open, store, systems::SystemRegistryEntry{.address = open});
        addMember(*otherStore, "z", R"({"name":"Zed"})");
        addEvent(*otherStore, "e", {"z"}, 1, std::nullopt);
        std::optional<Json> stored;
        if (summary) stored = J(*summary);
        registry->addUnloaded({systems::entryFromStoredSummary(other, stored)});
        // The loader keeps a plain pointer to this struct, so the struct must stay where it is for
        // as long as the registry may call it. It has to be set before the provider is read, which
        // is when a load may be asked for.
        registry->setStoreLoader([this](graph::WillowAddress at) { return load(at); });
    }
    // Registers the store before returning it, so by the time the caller resumes the system counts
    // as loaded and storeFor finds it.
    QCoro::Task<systems::StoreRef> load(graph::WillowAddress at) {
        ++loads;
        registry->load(at, otherStore, systems::SystemRegistryEntry{.address = at});
        co_return otherStore;
    }
};

// The summary and the store would both name z "Zed", so the members alone do not tell where the
// answer came from; the load count and the system still being unloaded do.
TEST(GlobalFrontersProvider, ASystemNotLoadedShowsWhoItsSummarySaysFrontsWithoutLoading) {
    UnloadedSystems systems(
        R"({"name":"Other","fronters":[{"id":"z","properties":{"name":"Zed"}}]})");
    const auto members = systems.view.value(globalFrontersProvider);
    EXPECT_EQ(idsOf(members), (Ids{"a", "z"}));
    EXPECT_EQ(members[1].name, "Zed");
    EXPECT_EQ(systems.loads, 0);
    EXPECT_TRUE(systems.registry->isUnloaded(systems.other));
}

TEST(GlobalFrontersProvider, ASystemWhoseSummaryDoesNotSayIsLoadedToKnow) {
    UnloadedSystems systems(R"({"name":"Other","memberCount":1})");
    // The summary has a member count but no fronters, which says nothing about who fronts and is
    // not read as nobody. The answer is polled until z appears, and the count below shows that
    // asking repeatedly still loads the system once.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] {
        return idsOf(systems.view.value(globalFrontersProvider)) == Ids{"a", "z"};
    }));
    EXPECT_EQ(systems.loads, 1);
    EXPECT_NE(systems.registry->storeFor(systems.other), nullptr);
}

// A system with a long history has its fronters read on a worker first; the answer is the one
// read in place, system after system.
TEST(GlobalFrontersProvider, ALongHistoryAnswersAsReadInPlace) {
    tambrel::testing::FakeClock clock;
    auto registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    ViewedStore view(nullptr, {systems::systemRegistryProvider.overrideWithValue(registry)});
    auto small = newStore();
    addMember(*small, "s");
    addEvent(*small, "e", {"s"}, 1, std::nullopt);
    auto large = newStore();
    for (const char* id : {"a", "b", "c"}) addMember(*large, id);
    for (int i = 0; i < 2500; ++i) {
        const int64_t start = 1000 + int64_t(i) * 10;
        // The last three events stay open: e2497 and e2499 of a, e2498 of c.
        addEvent(*large, "e" + std::to_string(i), {i % 2 == 0 ? "c" : "a"}, start,
                 i >= 2497 ? std::nullopt : std::optional<int64_t>(start + 5));
    }
    for (auto [fill, store] : {std::pair{7, small}, std::pair{8, large}}) {
        graph::WillowAddress address;
        address.namespaceId.fill(static_cast<uint8_t>(fill));
        registry->load(address, store, systems::SystemRegistryEntry{.address = address});
    }
    const Ids got = idsOf(view.value(globalFrontersProvider));
    // Both sides go through the systems in the registry's order. The three entries are s, a and c:
    // a is listed once for its two open events, and b never fronts.
    EXPECT_EQ(got, idsOf(globalFronters(registry->stores(), {})));
    EXPECT_EQ(got.size(), 3u);
}

}  // namespace
}  // namespace tambrel::fronts
