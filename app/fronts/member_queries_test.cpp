#include "fronts/member_queries.h"

#include <gtest/gtest.h>

#include <QtCore/QSemaphore>
#include <QtCore/QThreadPool>

#include "fronts/front_queries_test_support.h"
#include "fronts/roster_fronts.h"
#include "graph/graph_errors.h"
#include "graph/member_lineage.h"
#include "systems/system_registry.h"
#include "testing/fake_clock.h"

namespace tambrel::fronts {
namespace {

using namespace testing;
using graph::LineageLink;
using graph::LineageRelation;

void link(graph::InMemoryGraphStore& s, LineageRelation relation, const std::string& from,
          const std::string& to, bool active = true) {
    LineageLink l;
    l.relation = relation;
    l.from = from;
    l.to = to;
    l.active = active;
    s.upsertEdge(l.toEdge());
}

TEST(IncomingSources, LiveSourcesInEdgeOrderWithRepeats) {
    auto s = newStore();
    addTag(*s, "t");
    addMember(*s, "b");
    addMember(*s, "a");
    addMember(*s, "dead");
    tagWith(*s, "b", "t");
    tagWith(*s, "ghost", "t");  // names no node
    tagWith(*s, "a", "t");
    tagWith(*s, "b", "t", "_2");
    tagWith(*s, "dead", "t");
    s->upsertEdge(graph::GraphEdge("prim", "a", "t", EdgeType::PrimaryTag, Json::object()));
    s->deleteNode("dead");
    EXPECT_EQ(idsOf(incomingSources(*s, "t", EdgeType::TaggedWith)), (Ids{"b", "a", "b"}));
    EXPECT_EQ(idsOf(incomingSources(*s, "t", EdgeType::PrimaryTag)), (Ids{"a"}));
}

TEST(MemberById, OnlyLiveMemberNodesWithTheImportedAvatar) {
    auto s = newStore();
    addMember(*s, "m1", R"({"avatarUrl":"https://own"})");
    addMember(*s, "dead");
    s->deleteNode("dead");
    addTag(*s, "t");
    struct Case {
        const char* id;
        bool found;
    } const cases[] = {{"m1", true}, {"dead", false}, {"t", false}, {"nobody", false}};
    for (const auto& c : cases) EXPECT_EQ(memberById(*s, c.id, {}).has_value(), c.found) << c.id;
    EXPECT_EQ(memberById(*s, "m1", {{"m1", "https://imported"}})->avatarUrl, "https://imported");
    EXPECT_EQ(memberById(*s, "m1", {{"m2", "https://imported"}})->avatarUrl, "https://own");
    // The roster shows the node's own link.
    EXPECT_EQ(buildMemberRoster(*s).members.at(0).avatarUrl, "https://own");
}

TEST(TagDescendants, WholeSubtreeOncePerMemberSortedByShownKey) {
    auto s = newStore();
    addTag(*s, "T1");
    addTag(*s, "T2", R"({"parentId":"T1"})");
    addTag(*s, "T3", R"({"parentId":"T2"})");
    addMember(*s, "zed", R"({"name":"Zed"})");
    addMember(*s, "amy", R"({"name":"zzz","displayName":"amy"})");
    addMember(*s, "Bob", R"({"name":"Bob"})");
    addMember(*s, "arch", R"({"name":"Arch","archived":true})");
    addMember(*s, "textTrue", R"({"name":"TextTrue","archived":"true"})");
    tagWith(*s, "zed", "T2");
    tagWith(*s, "amy", "T3");
    tagWith(*s, "Bob", "T1");
    tagWith(*s, "Bob", "T3");
    tagWith(*s, "arch", "T3");
    s->upsertNode(graph::testing::node("grp", NodeType::Group));
    tagWith(*s, "grp", "T2");
    const auto tags = sortedTags(*s);
    struct Case {
        const char* tag;
        ArchivedMembers archived;
        Ids expected;
    } const cases[] = {
        {"T1", ArchivedMembers::Leave, {"amy", "Bob", "zed"}},
        {"T3", ArchivedMembers::Leave, {"amy", "Bob"}},
        {"T1", ArchivedMembers::Only, {"arch"}},
        {"none", ArchivedMembers::Leave, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(idsOf(tagDescendantMembers(*s, tags, c.tag, {}, c.archived)), c.expected)
            << c.tag;
    }
    // A text "true" is not archived: the archived list leaves it out, and the other list reads
    // it, where the member reader refuses a text for a flag.
    tagWith(*s, "textTrue", "T1");
    EXPECT_EQ(idsOf(tagDescendantMembers(*s, tags, "T1", {}, ArchivedMembers::Only)),
              (Ids{"arch"}));
    EXPECT_THROW((void)tagDescendantMembers(*s, tags, "T1", {}, ArchivedMembers::Leave),
                 graph::GraphTypeError);
}

TEST(DormantMembers, MembersOfAnActiveFusionRest) {
    struct Case {
        const char* name;
        const char* fusionProps;  // nullptr: no fusion node
        bool tombstone;
        bool linksActive;
        Ids expected;
    } const cases[] = {
        {"active fusion", "{}", false, true, {"a", "b"}},
        {"archived fusion", R"({"archived":true})", false, true, {}},
        {"tombstoned fusion", "{}", true, true, {}},
        {"ended links", "{}", false, false, {}},
        {"fusion node missing", nullptr, false, true, {}},
    };
    for (const auto& c : cases) {
        auto s = newStore();
        addMember(*s, "a");
        addMember(*s, "b");
        if (c.fusionProps) addMember(*s, "F", c.fusionProps);
        link(*s, LineageRelation::FusedFrom, "F", "a", c.linksActive);
        link(*s, LineageRelation::FusedFrom, "F", "b", c.linksActive);
        if (c.tombstone) s->deleteNode("F");
        EXPECT_EQ(dormantMemberIds(*s), c.expected) << c.name;
    }
}

TEST(MemberTags, PrimaryTagFirstThenOrderThenLabel) {
    auto s = newStore();
    addTag(*s, "R", R"({"label":"r","order":1})");
    addTag(*s, "P", R"({"label":"p","order":5})");
    addTag(*s, "Q", R"({"label":"q","order":1})");
    addMember(*s, "m");
    s->upsertNode(graph::testing::node("note", NodeType::JournalEntry));
    for (const char* t : {"R", "P", "Q"}) tagWith(*s, "m", t);
    tagWith(*s, "m", "Q", "_again");
    tagWith(*s, "note", "R");
    s->upsertEdge(graph::GraphEdge("prim", "m", "P", EdgeType::PrimaryTag, Json::object()));
    const auto map = memberTagsMap(*s);
    EXPECT_EQ(idsOf(map.at("m")), (Ids{"P", "Q", "R"}));
    EXPECT_EQ(idsOf(map.at("note")), (Ids{"R"}));
}

// What the lists depend on besides the fields: which edges, tags and sources are live, and the
// tag order (never the order the edges were written in).
TEST(MemberTags, OnlyLiveEdgesTagsAndSourcesCountAndTiesKeepTagOrder) {
    auto s = newStore();
    for (const char* t : {"T1", "T2", "T3", "T4", "Tgone"}) addTag(*s, t, R"({"label":"x"})");
    addMember(*s, "m");
    addMember(*s, "left");
    // Written in reverse tag order; equal order and label keep the tags' store order.
    for (const char* t : {"Tgone", "T4", "T3", "T2", "T1"}) tagWith(*s, "m", t);
    tagWith(*s, "left", "T1");
    // Two primary tags: the later in tag order wins, whichever edge came first.
    s->upsertEdge(graph::GraphEdge("p3", "m", "T3", EdgeType::PrimaryTag, Json::object()));
    s->upsertEdge(graph::GraphEdge("p2", "m", "T2", EdgeType::PrimaryTag, Json::object()));
    s->deleteEdge("edge_tag_m_T4");
    s->deleteNode("Tgone");
    s->deleteNode("left");
    // A primary tag of a node carried by nothing makes no list.
    s->upsertEdge(graph::GraphEdge("p9", "solo", "T1", EdgeType::PrimaryTag, Json::object()));
    addMember(*s, "solo");
    const auto map = memberTagsMap(*s);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(idsOf(map.at("m")), (Ids{"T3", "T1", "T2"}));
    const MemberTagPositions positions = memberTagPositions(*s);
    ASSERT_EQ(positions.byNode.size(), 1u);
    EXPECT_EQ(positions.byNode[0].first, "m");
    EXPECT_EQ(positions.byNode[0].second, (std::vector<uint32_t>{2, 0, 1}));
    EXPECT_EQ(positions.tags.size(), 4u);
}

// A system with more tag edges than are read on the UI thread: the lists are made on a worker
// (the provider is still loading when first read) and are the same lists, and a write made while
// they are made shows on the next read.
TEST(MemberProviders, TagListsOfALargeSystemAreMadeOffTheCallingThread) {
    ViewedStore view(newStore());
    addTag(*view.store, "A", R"({"label":"a","order":2})");
    addTag(*view.store, "B", R"({"label":"b","order":1})");
    for (int i = 0; i < 1500; ++i) {
        const std::string id = "m" + std::to_string(i);
        addMember(*view.store, id);
        tagWith(*view.store, id, "A");
        tagWith(*view.store, id, "B");
    }
    view.store->upsertEdge(
        graph::GraphEdge("prim", "m7", "A", EdgeType::PrimaryTag, Json::object()));
    // Every pool thread is held until the first read has answered, so a worker that finishes
    // at once on a loaded machine cannot make the read look synchronous.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore held;
    QSemaphore gate;
    for (int i = 0; i < threads; ++i) {
        pool->start([&held, &gate] {
            held.release();
            gate.acquire();
        });
    }
    held.acquire(threads);
    EXPECT_TRUE(view.container.read(memberTagsMapProvider).isLoading());
    gate.release(threads);
    const auto lists = view.value(memberTagsMapProvider);
    EXPECT_EQ(lists, memberTagsMap(*view.store));
    ASSERT_EQ(lists.size(), 1500u);
    EXPECT_EQ(idsOf(lists.at("m7")), (Ids{"A", "B"}));
    EXPECT_EQ(idsOf(lists.at("m8")), (Ids{"B", "A"}));

    view.store->deleteEdge("edge_tag_m8_B");
    view.bumpGraphVersion();
    EXPECT_EQ(idsOf(view.value(memberTagsMapProvider).at("m8")), (Ids{"A"}));
}

TEST(Roster, FrontingThenActiveThenRecentThenName) {
    auto s = newStore();
    addMember(*s, "never", R"({"name":"aaa"})");
    addMember(*s, "old", R"({"name":"zzz"})");
    addMember(*s, "recent", R"({"name":"mmm"})");
    addMember(*s, "archFront", R"({"name":"b","archived":true})");
    addMember(*s, "arch", R"({"name":"a","archived":true})");
    addMember(*s, "Never2", R"({"name":"AAB"})");
    addEvent(*s, "e1", {"old"}, 100, 200);
    addEvent(*s, "e2", {"recent"}, 300, 400);
    addEvent(*s, "e3", {"archFront"}, 500, std::nullopt);
    EXPECT_EQ(idsOf(buildMemberRoster(*s).members),
              (Ids{"archFront", "recent", "old", "never", "Never2", "arch"}));
}

// The events are read in the store's order, not by time: a member's latest start counts wherever
// its event stands, a custom front's own event counts for it, and an unreadable event fails the
// roster as reading the history would.
TEST(Roster, LatestStartCountsWhereverItsEventStands) {
    auto s = newStore();
    addMember(*s, "early", R"({"name":"aaa"})");
    addMember(*s, "late", R"({"name":"zzz"})");
    addMember(*s, "cf", R"({"name":"mmm"})");
    addEvent(*s, "e1", {"late"}, 900, 950);
    addEvent(*s, "e2", {"early"}, 500, 600);
    addEvent(*s, "e3", {"late"}, 100, 200);
    addEvent(*s, "e4", {}, 700, 800, false, std::string("cf"));
    EXPECT_EQ(idsOf(buildMemberRoster(*s).members), (Ids{"late", "cf", "early"}));
    addEvent(*s, "e5", {"early"}, 1000, std::nullopt, true);
    EXPECT_EQ(idsOf(buildMemberRoster(*s).members), (Ids{"early", "late", "cf"}));

    s->upsertNode(graph::testing::node("bad", NodeType::FrontEvent, R"({"startTime":"x"})"));
    EXPECT_THROW((void)buildMemberRoster(*s), graph::GraphTypeError);
}

// The kept roster answers as a fresh one after every kind of write: the front facts kept beside
// the store stand over writes of other records and are read again after a front event changed,
// went, came or stopped being one.
TEST(Roster, TheKeptRosterFollowsEveryWrite) {
    auto s = newStore();
    addMember(*s, "a", R"({"name":"aaa"})");
    addMember(*s, "b", R"({"name":"bbb"})");
    addMember(*s, "c", R"({"name":"ccc"})");
    addMember(*s, "x", R"({"name":"xxx"})");
    addEvent(*s, "e1", {"c"}, 100, 200);
    addEvent(*s, "e2", {"b"}, 300, 400);
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"nothing written", [] {}},
        {"a member renamed", [&] { addMember(*s, "c", R"({"name":"zzz"})"); }},
        {"a member renamed again", [&] { addMember(*s, "c", R"({"name":"zzy"})"); }},
        {"a member added", [&] { addMember(*s, "d", R"({"name":"aab"})"); }},
        {"a member archived", [&] { addMember(*s, "a", R"({"name":"aaa","archived":true})"); }},
        {"a member back", [&] { addMember(*s, "a", R"({"name":"aaa"})"); }},
        {"a member deleted", [&] { s->deleteNode("b"); }},
        {"a deleted member written again", [&] { addMember(*s, "b", R"({"name":"bbb"})"); }},
        {"a member turned into an event", [&] { addEvent(*s, "x", {"a"}, 10, 20); }},
        {"an event added", [&] { addEvent(*s, "e3", {"a"}, 500, 600); }},
        {"an event moved", [&] { addEvent(*s, "e3", {"a"}, 50, 60); }},
        {"an event opened", [&] { addEvent(*s, "e4", {"d"}, 700, std::nullopt); }},
        {"an event deleted", [&] { s->deleteNode("e4"); }},
        {"an event turned into a member",
         [&] { addMember(*s, "e2", R"({"name":"was an event"})"); }},
        {"an edge written",
         [&] {
             s->upsertEdge(graph::GraphEdge("t", "a", "b", EdgeType::TaggedWith, Json::object()));
         }},
        {"a switch: one front ends, another starts",
         [&] {
             addEvent(*s, "e5", {"c"}, 800, std::nullopt);
             (void)keptMemberRoster(*s);
             addEvent(*s, "e5", {"c"}, 800, 900);
             addEvent(*s, "e6", {"b", "a"}, 900, std::nullopt);
         }},
        {"two fronts at one start",
         [&] {
             addEvent(*s, "e7", {"d"}, 1000, 1100);
             addEvent(*s, "e8", {"d"}, 1000, 1100);
         }},
        {"the first of them deleted", [&] { s->deleteNode("e7"); }},
        {"the latest front of two members moved earlier",
         [&] {
             addEvent(*s, "e6", {"b", "a"}, 40, 45);
         }},
        {"a member taken off its latest front", [&] { addEvent(*s, "e8", {"c"}, 1000, 1100); }},
    };
    for (const auto& [what, write] : writes) {
        write();
        EXPECT_EQ(idsOf(*keptMemberRoster(*s)), idsOf(buildMemberRoster(*s).members)) << what;
    }
    EXPECT_EQ(idsOf(*keptMemberRoster(*s)), (Ids{"c", "a", "b", "d", "e2"}));
}

// A large system's roster read ahead on a worker: the roster asked for after it is the one a
// fresh read gives, the members renamed, added and the fronts written while the worker read
// included; and a system read ahead needs no reading, until its members change wholesale.
TEST(Roster, TheRosterReadAheadOnAWorkerAnswersAsAFreshOne) {
    auto s = newStore();
    for (int i = 0; i < 2'000; ++i) {
        addMember(*s, "m" + std::to_string(i), R"({"name":"member )" + std::to_string(i) + R"("})");
    }
    addEvent(*s, "e1", {"m7"}, 100, 200);
    ASSERT_TRUE(memberRosterNeedsReading(*s));
    auto reading = prepareMemberRoster(s);
    addMember(*s, "m3", R"({"name":"aaa first"})");
    addEvent(*s, "e2", {"m9"}, 300, std::nullopt);
    tambrel::testing::runTask(std::move(reading));
    EXPECT_FALSE(memberRosterNeedsReading(*s));
    const Ids fresh = idsOf(buildMemberRoster(*s).members);
    ASSERT_GE(fresh.size(), 3u);
    EXPECT_EQ((Ids{fresh[0], fresh[1], fresh[2]}), (Ids{"m9", "m7", "m3"}));
    EXPECT_EQ(idsOf(*keptMemberRoster(*s)), fresh);

    // A member gone: the kept members cannot be brought up to the store, and are read again;
    // the worker orders them by the front facts kept already.
    s->deleteNode("m5");
    EXPECT_TRUE(memberRosterNeedsReading(*s));
    tambrel::testing::runTask(prepareMemberRoster(s));
    EXPECT_FALSE(memberRosterNeedsReading(*s));
    EXPECT_EQ(idsOf(*keptMemberRoster(*s)), idsOf(buildMemberRoster(*s).members));

    // A front written while the worker orders by the kept facts: that order is not handed out.
    s->deleteNode("m6");
    auto again = prepareMemberRoster(s);
    addEvent(*s, "e3", {"m11"}, 400, std::nullopt);
    tambrel::testing::runTask(std::move(again));
    const Ids afterSwitch = idsOf(*keptMemberRoster(*s));
    EXPECT_EQ(afterSwitch, idsOf(buildMemberRoster(*s).members));
    ASSERT_FALSE(afterSwitch.empty());
    EXPECT_EQ(afterSwitch.front(), "m11");
}

// The roster is made again only when a member or a front event it reads was written.
TEST(Roster, TheKeptRosterIsHandedOutAgainWhileWhatItReadsStands) {
    auto s = newStore();
    addMember(*s, "a", R"({"name":"aaa"})");
    addMember(*s, "b", R"({"name":"bbb"})");
    addEvent(*s, "e1", {"b"}, 100, std::nullopt);
    const auto first = keptMemberRoster(*s);
    EXPECT_EQ(keptMemberRoster(*s), first);
    s->upsertEdge(graph::GraphEdge("t", "a", "b", EdgeType::TaggedWith, Json::object()));
    EXPECT_EQ(keptMemberRoster(*s), first);

    addMember(*s, "a", R"({"name":"renamed"})");
    const auto renamed = keptMemberRoster(*s);
    EXPECT_NE(renamed, first);
    ASSERT_EQ(renamed->size(), 2u);
    EXPECT_EQ(renamed->at(1).name, "renamed");
    EXPECT_EQ(first->at(1).name, "aaa");  // a list handed out stays as it was

    addEvent(*s, "e2", {"a"}, 200, std::nullopt);
    const auto switched = keptMemberRoster(*s);
    EXPECT_NE(switched, renamed);
    EXPECT_EQ(idsOf(*switched), (Ids{"a", "b"}));
}

// The revisions kept beside a store are counted by that store: what another store (another
// container's) read in between does not move them, and each new reading of the same store gets
// one it has not had.
TEST(Roster, EachStoreCountsTheRevisionsOfItsOwnKeptFacts) {
    const auto withOneFront = [] {
        auto s = newStore();
        addMember(*s, "a", R"({"name":"aaa"})");
        addEvent(*s, "e1", {"a"}, 100, std::nullopt);
        return s;
    };
    auto first = withOneFront();
    const uint64_t firstRevision = rosterFronts(*first).revision;
    auto other = withOneFront();
    (void)rosterFronts(*other);
    addEvent(*other, "e2", {"a"}, 200, std::nullopt);
    (void)rosterFronts(*other);
    (void)keptMemberRoster(*other);

    auto second = withOneFront();
    EXPECT_EQ(rosterFronts(*second).revision, firstRevision);
    addEvent(*second, "e2", {"a"}, 200, std::nullopt);
    EXPECT_NE(rosterFronts(*second).revision, firstRevision);
}

TEST(MemberProviders, FollowTheViewAndTheImportedAvatars) {
    ViewedStore view(newStore());
    addMember(*view.store, "m", R"({"avatarUrl":"https://own"})");
    EXPECT_EQ(view.value(memberByIdProvider("m"))->avatarUrl, "https://own");
    view.container.notifier(systems::webImportedAvatarsProvider).put({{"m", "https://imported"}});
    EXPECT_EQ(view.value(memberByIdProvider("m"))->avatarUrl, "https://imported");
    addMember(*view.store, "m", R"({"name":"Renamed"})");
    view.bumpGraphVersion();
    EXPECT_EQ(view.value(memberByIdProvider("m"))->name, "Renamed");

    view.store->upsertNode(graph::testing::node("bad", NodeType::Member, R"({"name":3})"));
    EXPECT_THROW(view.value(memberByIdProvider("bad")), graph::GraphTypeError);

    EXPECT_EQ(view.container.read(lineageProvider).links().size(), 0u);
    ViewedStore none(nullptr);
    EXPECT_FALSE(none.value(memberByIdProvider("m")).has_value());
    EXPECT_TRUE(none.value(dormantMemberIdsProvider).empty());
    EXPECT_TRUE(none.value(memberTagsMapProvider).empty());
    EXPECT_TRUE(none.container.read(lineageProvider).links().empty());
}

TEST(MemberProviders, AnotherSystemOnlyWhenItIsLoaded) {
    tambrel::testing::FakeClock clock;
    auto registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
    auto viewed = newStore();
    addMember(*viewed, "m", R"({"name":"Viewed"})");
    ViewedStore view(viewed, {systems::systemRegistryProvider.overrideWithValue(registry)});
    graph::WillowAddress loaded, unloaded;
    loaded.namespaceId.fill(1);
    unloaded.namespaceId.fill(2);
    auto other = newStore();
    addMember(*other, "m", R"({"name":"Other"})");
    registry->load(loaded, other, systems::SystemRegistryEntry{.address = loaded});
    EXPECT_EQ(view.value(memberInSystemProvider({std::nullopt, "m"}))->name, "Viewed");
    EXPECT_EQ(view.value(memberInSystemProvider({loaded, "m"}))->name, "Other");
    EXPECT_FALSE(view.value(memberInSystemProvider({unloaded, "m"})).has_value());
}

}  // namespace
}  // namespace tambrel::fronts
