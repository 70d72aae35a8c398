/*
 * Runs the Simply Plural pull against a fake server, with recorded saves and a test clock, and
 * checks what ends up in the active system, in the saves and in the stored token. runTask drives a
 * pull to its end; tests that must act in the middle of one hold the save at a gate or listen for
 * a sync state instead. The published states collect in `seen`, and kinds() reads them back. Where
 * openSystem() is not called, the pull makes a new system, read through activeStore(); after
 * openSystem(), `live` is the existing system the pull merges into.
 */
#include "services/simplyplural/sp_sync.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/testing/fake_http_answers.h"
#include "graph/graph_node.h"
#include "images/remote_image_cache.h"
#include "import/import_sources.h"
#include "services/service_pull_test_support.h"
#include "services/service_sync_support.h"

namespace tambrel::services {
namespace {

using graph::GraphNode;
using graph::NodeType;
using systems::StoreRef;
using systems::SyncJobKind;
using tambrel::testing::cannedAnswer;
using tambrel::testing::droppedConnection;
using tambrel::testing::FakeHttpAnswer;
using testing::runTask;

// The seeded server has one user, two members and one running front, so a plain pull brings
// exactly m1 and m2. Tests add records or queue single answers on top of this.
class SpSyncTest : public testing::ServicePullFixture {
protected:
    void SetUp() override {
        ServicePullFixture::SetUp();
        sp.setUser(parseJson(R"({"username":"Lantern","desc":"Our system"})"));
        // The leading space in the avatar address is deliberate: the avatar test below expects
        // m1's picture to arrive all the same, so the pull has to cope with padded addresses.
        sp.addRecord("members", "m1",
                     Json{{"name", "Ash"}, {"avatarUrl", " " + sp.baseUrl() + "/avatars/a.png"}});
        // Birch has no avatar, which is why the avatar test counts one member picture and not two.
        sp.addRecord("members", "m2", Json{{"name", "Birch"}});
        sp.addRecord("frontHistory", "f1",
                     parseJson(R"({"member":"m1","startTime":1000,"live":true})"));
        sp.putAvatar("a.png", tambrel::testing::fakeAvatarPng());
    }
    std::set<std::string> memberIds(const StoreRef& store) {
        return idsOf(*store, NodeType::Member);
    }
    std::string nameOf(const StoreRef& store, const std::string& id) {
        const GraphNode* n = store->findNode(id);
        return n ? n->properties.json().value("name", std::string()) : std::string("<none>");
    }
};

TEST_F(SpSyncTest, APullWithNoSystemOpenBecomesTheSavedActiveSystemWithFixedIds) {
    // No system is open here, so the pull has to create one and make it active.
    const auto skipped = runTask(runSpSync(*container, "sp-token"));
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(kinds(),
              (std::vector<SyncJobKind>{SyncJobKind::SyncStarted, SyncJobKind::SyncImportProgress,
                                        SyncJobKind::SyncApplying, SyncJobKind::SyncCompleted}))
        << seen.back().message;
    const StoreRef store = activeStore();
    ASSERT_TRUE(store);
    // The node ids are the Simply Plural record ids themselves. That is what lets a later pull
    // find the same members again.
    EXPECT_EQ(memberIds(store), (std::set<std::string>{"m1", "m2"}));
    EXPECT_FALSE(files.saves.empty());
    // Compared by address: the store last written must be the very object now shown, not an equal
    // copy.
    EXPECT_EQ(files.saves.back().store, store.get());
    EXPECT_EQ(storedToken("sp_api_token"), "sp-token");
    EXPECT_TRUE(runTask(container->future(importing::lastSyncTimeProvider)));
    // The lists asked for the user's id.
    const auto targets = sp.targets();
    // usr1 is the id the fake gives its user unless setUser is told another, so this target proves
    // the id from /v1/me went into the list address.
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/v1/members/usr1"), targets.end());

    // A second pull lands on the same ids: nothing doubles.
    const size_t nodes = store->nodesOfType(NodeType::Member).size();
    // Without this, the first pull's SyncCompleted could still be the last state and hide a second
    // pull that published nothing.
    seen.clear();
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    EXPECT_EQ(activeStore()->nodesOfType(NodeType::Member).size(), nodes);
}

TEST_F(SpSyncTest, OnlyANewSystemTakesGroupsAndDefaultTagsByTheSettings) {
    sp.addRecord("groups", "g1", parseJson(R"({"name":"Core","members":["m1"]})"));
    // Switched on explicitly and left on for both pulls, so the missing tags in the second half
    // cannot come from the setting.
    runTask(prefs->setBool("auto_default_member_tags", true));
    const auto tagIds = [&](const StoreRef& store) { return idsOf(*store, NodeType::Tag); };

    // A new system: both, as the settings say (the stored values, not the defaults).
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    const auto fresh = tagIds(activeStore());
    EXPECT_TRUE(fresh.count("tag_default_m1"));
    // rfind with position 0 only matches at the start, so this is a prefix test: "tag_group_g1"
    // passes, "my_tag_group_g1" does not.
    EXPECT_TRUE(std::any_of(fresh.begin(), fresh.end(),
                            [](const std::string& id) { return id.rfind("tag_group_", 0) == 0; }));

    // Into an existing system: neither.
    openSystem();
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    // The server still lists g1 and the setting is still on. Only the target being an existing
    // system explains the empty set.
    EXPECT_TRUE(tagIds(live).empty());
}

TEST_F(SpSyncTest, AUserWithoutAnIdReadsTheListsOfSystem) {
    // The fake files its lists under "system", while the queued /v1/me answer below carries no id
    // at all. The pull must therefore fall back to that word by itself to find the lists.
    sp.setUser(parseJson(R"({"username":"Lantern"})"), "system");
    sp.queueAnswer("/v1/me", cannedAnswer(200, R"({"content":{"username":"Lantern"}})"));
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    const auto targets = sp.targets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), "/v1/members/system"), targets.end());
}

TEST_F(SpSyncTest, BadAnswersFailWithTheirSentenceAndChangeNothing) {
    constexpr const char* kUnreadable =
        "SimplyPlural sent data Tambrel could not read, so nothing was imported - try again later.";
    constexpr const char* kTrouble =
        "SimplyPlural is having trouble right now, so nothing was imported - try again in a few "
        "minutes.";
    // Each case spoils one request of the pull. "[3]" is valid JSON whose entry is not a record,
    // while "{not json" does not parse, and the two are worded differently. The later paths matter
    // too: a 503 on the custom fronts comes after the members were read, and still nothing may be
    // kept.
    const struct {
        const char* path;
        FakeHttpAnswer answer;
        const char* sentence;
    } cases[] = {
        {"/v1/me", cannedAnswer(401),
         "SimplyPlural refused the token, so nothing was imported - check the token and try "
         "again."},
        {"/v1/me", cannedAnswer(200, "[]"), kUnreadable},
        {"/v1/members/usr1", cannedAnswer(200, "[3]"), kUnreadable},
        {"/v1/frontHistory", cannedAnswer(200, "{not json"),
         "The server sent something unexpected - try again shortly."},
        {"/v1/groups/usr1", cannedAnswer(502), kTrouble},
        {"/v1/customFronts/usr1", cannedAnswer(503), kTrouble},
        {"/v1/frontHistory", cannedAnswer(404),
         "SimplyPlural refused the request, so nothing was imported - try again later."},
    };
    openSystem();
    live->upsertNode(GraphNode("member_own", NodeType::Member, Json{{"name", "Own"}}));
    // The stored token differs from the "sp-token" passed to the pull, so a write during a failed
    // pull would show.
    runTask(secrets->tokens.write("sp_api_token", "old-token"));
    runTask(prefs->setString("sp_last_sync", "2024-05-01T10:00:00Z"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Taken anew for each case, so a change is pinned to the case that made it and does not
        // spill into the next.
        const uint64_t version = live->version();
        const size_t saves = files.saves.size();
        // The queued answer is used up by one request, so the other requests of this pull, and the
        // pulls of later cases, get the fake's normal answers.
        sp.queueAnswer(c.path, c.answer);
        (void)runTask(runSpSync(*container, "sp-token"));
        ASSERT_EQ(kinds().back(), SyncJobKind::SyncFailed);
        EXPECT_EQ(seen.back().message, c.sentence);
        // The screens word the failure from what it carries, not from the message.
        const ServicePullFailure* why = servicePullFailureOf(seen.back());
        ASSERT_NE(why, nullptr);
        EXPECT_EQ(servicePullFailureText(*why), c.sentence);
        // The failed pull must leave the same store object in place, with the same version and no
        // new save.
        EXPECT_EQ(activeStore(), live);
        EXPECT_EQ(live->version(), version);
        EXPECT_EQ(files.saves.size(), saves);
        EXPECT_EQ(storedToken("sp_api_token"), "old-token");
        EXPECT_EQ(pref("sp_last_sync"), "2024-05-01T10:00:00Z");
    }
}

TEST_F(SpSyncTest, LocalEditsAndLocalOnlyMembersSurviveAPull) {
    openSystem();
    // Three kinds of member meet the pull. m1 lists "name" in localEdits, so "Ashen" must win over
    // the server's "Ash"; m2 has a spId but no localEdits, so the server's name wins; member_own
    // has no spId and exists only here.
    live->upsertNode(GraphNode("m1", NodeType::Member,
                               Json{{"name", "Ashen"}, {"spId", "m1"}, {"localEdits", "name"}}));
    live->upsertNode(
        GraphNode("m2", NodeType::Member, Json{{"name", "Old Birch"}, {"spId", "m2"}}));
    live->upsertNode(GraphNode("member_own", NodeType::Member, Json{{"name", "Own"}}));
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    // The same store object holds the pull: views keep their system.
    EXPECT_EQ(activeStore(), live);
    EXPECT_EQ(nameOf(live, "m1"), "Ashen");        // edited here: kept
    EXPECT_EQ(nameOf(live, "m2"), "Birch");        // not edited here: Simply Plural's
    EXPECT_EQ(nameOf(live, "member_own"), "Own");  // only here: carried over
    EXPECT_EQ(files.saves.back().address, home);
}

TEST_F(SpSyncTest, ThePullIsSavedBeforeItIsShownAndEditsMadeMeanwhileAreKept) {
    openSystem();
    live->upsertNode(GraphNode("member_own", NodeType::Member, Json{{"name", "Own"}}));
    // With hold set, a save stops at a gate, which gives the test a moment between the start of
    // the write and the pull being shown.
    files.hold = true;
    bool finished = false;
    // The lambda captures by reference and its coroutine reads those captures after suspending, so
    // `wrap`, the flag and the running task must all stay in scope until the pull has finished.
    auto wrap = [&]() -> QCoro::Task<void> {
        (void)co_await runSpSync(*container, "sp-token");
        finished = true;
    };
    auto running = wrap();
    // A waiting gate means the pull has read and merged everything and is now inside its save.
    ASSERT_TRUE(testing::serveUntil(clock, [&] { return !files.gates.empty(); }));
    // The pull is being written; the system on screen is still the old one.
    EXPECT_FALSE(live->findNode("m1"));
    // The user edits meanwhile.
    live->upsertNode(GraphNode("member_late", NodeType::Member, Json{{"name", "Late"}}));
    // Cleared before the gates are released, because the late edit calls for another save, and
    // that one would otherwise stop at a new gate.
    files.hold = false;
    files.releaseAll();
    ASSERT_TRUE(testing::serveUntil(clock, [&] { return finished; }));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    EXPECT_EQ(nameOf(live, "m1"), "Ash");
    EXPECT_EQ(nameOf(live, "member_late"), "Late");
    EXPECT_EQ(nameOf(live, "member_own"), "Own");
    // The edit reached the disk too: the last save is of the live store with it.
    ASSERT_FALSE(files.saves.empty());
    // The held save was taken before member_late existed. Equal versions show that a later save
    // wrote the live store with nothing left unsaved.
    EXPECT_EQ(files.saves.back().store, live.get());
    EXPECT_EQ(files.saves.back().version, live->version());
}

TEST_F(SpSyncTest, ThePullLandsInTheSystemOpenWhenItStarted) {
    openSystem();
    const systems::WillowAddress other = systems::testing::address(0x20);
    const StoreRef otherStore = load(other, systems::testing::storeWith(R"({"username":"B"})"));
    const uint64_t otherVersion = otherStore->version();
    // The user opens another system while the lists are read.
    state::Subscription switching =
        container->listen(systems::syncNotifierProvider, [&](const systems::SyncJobState& s) {
            // SyncApplying is published after the members are read and before the result is put in
            // place, so the switch falls in the middle of the pull. The Subscription stays in a
            // local so that the listener is still registered then.
            if (s.kind == SyncJobKind::SyncApplying) registry().setActive(other);
        });
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    EXPECT_EQ(nameOf(live, "m1"), "Ash");
    // The system now on screen must not be touched; the result goes to the address that was active
    // at the start.
    EXPECT_EQ(otherStore->version(), otherVersion);
    EXPECT_EQ(files.saves.back().address, home);
}

TEST_F(SpSyncTest, AFailedSaveLeavesTheSystemAsItWas) {
    openSystem();
    const uint64_t version = live->version();
    // The web requests all succeed here and only the write fails, so this covers the last point at
    // which the pull can still be dropped whole.
    files.failNext = true;
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncFailed);
    EXPECT_EQ(live->version(), version);
    EXPECT_FALSE(live->findNode("m1"));
    // No token was stored beforehand, so an empty result shows that the token is written only
    // after the save has succeeded.
    EXPECT_EQ(storedToken("sp_api_token"), std::nullopt);
}

TEST_F(SpSyncTest, ASecondPullOfTheSameSystemWaitsItsTurn) {
    openSystem();
    // Keeps the first pull unfinished in its save while the second one starts.
    files.hold = true;
    int finished = 0;
    auto wrap = [&]() -> QCoro::Task<void> {
        (void)co_await runSpSync(*container, "sp-token");
        ++finished;
    };
    auto first = wrap();
    ASSERT_TRUE(testing::serveUntil(clock, [&] { return !files.gates.empty(); }));
    auto second = wrap();
    // The first pull is stuck at its gate, so a count of 1 can only be the second. It is turned
    // away at once with PullRunning rather than queued.
    ASSERT_TRUE(testing::serveUntil(clock, [&] { return finished == 1; }));
    EXPECT_EQ(seen.back().kind, SyncJobKind::SyncFailed);
    EXPECT_EQ(seen.back().message, "A sync of this system is already running.");
    ASSERT_NE(servicePullFailureOf(seen.back()), nullptr);
    EXPECT_EQ(servicePullFailureOf(seen.back())->kind, ServicePullFailureKind::PullRunning);
    files.hold = false;
    files.releaseAll();
    // The refusal must not disturb the first pull, which completes once its save is let through.
    ASSERT_TRUE(testing::serveUntil(clock, [&] { return finished == 2; }));
    EXPECT_EQ(kinds().back(), SyncJobKind::SyncCompleted);
    EXPECT_EQ(nameOf(live, "m1"), "Ash");
}

TEST_F(SpSyncTest, TheAvatarsOfThePullAreFetchedIntoTheImageStore) {
    // The user's picture is named by its uuid on the avatar host.
    sp.setUser(parseJson(R"({"username":"Lantern","avatarUuid":"u1"})"));
    // The extra byte makes this file differ from m1's picture while it still starts with the same
    // PNG data.
    sp.putAvatar("u1", tambrel::testing::fakeAvatarPng() + QByteArray("u"));
    openSystem();
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    const auto store = imageRegistry->forKey(home.namespace_hex());
    // The pull returns without waiting for its avatars, so the test keeps serving until both are
    // in: m1's and the user's own.
    ASSERT_TRUE(testing::serveUntil(
        clock, [&] { return store->isLoaded() && store->assets()->size() == 2; }));
    std::map<std::string, images::ImageAsset> byOwner;
    for (const auto& a : *store->assets()) byOwner.emplace(a.ownerType, a);
    EXPECT_EQ(byOwner.at("member").ownerId, "m1");
    EXPECT_TRUE(byOwner.at("member").isPrimary);
    EXPECT_EQ(byOwner.at("member").width, 1);
    EXPECT_EQ(byOwner.count("system"), 1u);
}

TEST_F(SpSyncTest, TheCachedCopyOfAReplacedAvatarIsReleased) {
    openSystem();
    const std::string old = "https://old.test/ash.png";
    // No localEdits on this node, so the pull is free to replace the old address with the
    // server's.
    live->upsertNode(GraphNode("m1", NodeType::Member,
                               Json{{"name", "Ash"}, {"spId", "m1"}, {"avatarUrl", old}}));
    const auto cache = container->read(images::avatarCacheManagerProvider);
    const auto png = tambrel::testing::fakeAvatarPng();
    (void)runTask(cache->storeFresh(old, std::string(png.constData(), size_t(png.size()))));
    // Checked first, or the final check could pass merely because nothing was ever cached.
    ASSERT_TRUE(cache->savedFile(old));
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    EXPECT_NE(live->findNode("m1")->properties.json().value("avatarUrl", ""), old);
    EXPECT_FALSE(cache->savedFile(old));
}

// A pull into the system keeps its tag links, except the places in Simply Plural groups that the
// groups no longer list, and records each of those as removed for the other devices.
TEST_F(SpSyncTest, AMembershipSimplyPluralNoLongerReportsIsRecordedAsRemoved) {
    using graph::EdgeType;
    sp.addRecord("groups", "g1", parseJson(R"({"name":"Core","members":["m1","m2"]})"));
    (void)runTask(runSpSync(*container, "sp-token"));
    ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
    const StoreRef store = activeStore();
    store->upsertNode(GraphNode("tag_mine", NodeType::Tag, Json{{"name", "Mine"}}));
    // A link made by hand, to a tag no Simply Plural group stands behind. It must survive both
    // pulls.
    store->upsertEdge(graph::GraphEdge("e_mine", "m2", "tag_mine", EdgeType::TaggedWith));
    const auto linked = [&](const std::string& from, const std::string& to, EdgeType type) {
        for (const auto& e : activeStore()->liveEdgesFrom(from, type)) {
            if (e.to == to) return true;
        }
        return false;
    };
    // Collects the links recorded as gone, as (type, from, to). Records of links still present are
    // skipped, and each one collected must name the Simply Plural API as its origin.
    const auto removals = [&] {
        std::set<std::tuple<std::string, std::string, std::string>> out;
        for (const auto& n : activeStore()->nodesOfType(NodeType::EdgeAtom)) {
            const graph::EdgeAtom atom = graph::readEdgeAtomNode(n);
            if (atom.present) continue;
            EXPECT_EQ(atom.provenance, graph::AtomProvenance::SpApi);
            // The record's time is in whole seconds, cut down from the millisecond clock: 1999 ms
            // would give 1.
            EXPECT_EQ(atom.sourceRev, clock.nowMs() / 1000);
            out.emplace(atom.edgeType, atom.fromNodeId, atom.toNodeId);
        }
        return out;
    };

    // Simply Plural now lists only m1 in the group.
    const char* groups = R"([{"id":"g1","content":{"name":"Core","members":["m1"]}}])";
    for (int pull = 0; pull < 2; ++pull) {
        SCOPED_TRACE(pull);
        // Queued in each round, because the seeded group still lists both members and would be
        // served again otherwise.
        sp.queueAnswer("/v1/groups/usr1", cannedAnswer(200, groups));
        (void)runTask(runSpSync(*container, "sp-token"));
        ASSERT_EQ(kinds().back(), SyncJobKind::SyncCompleted) << seen.back().message;
        EXPECT_TRUE(activeStore()->nodeById("tag_group_g1"));
        EXPECT_TRUE(linked("m1", "tag_group_g1", EdgeType::TaggedWith));
        EXPECT_TRUE(linked("m1", "tag_group_g1", EdgeType::PrimaryTag));
        // m2 loses both kinds of link to the group tag, the ordinary and the primary one, which is
        // why two removals are expected below.
        EXPECT_FALSE(linked("m2", "tag_group_g1", EdgeType::TaggedWith));
        EXPECT_FALSE(linked("m2", "tag_group_g1", EdgeType::PrimaryTag));
        EXPECT_TRUE(linked("m2", "tag_mine", EdgeType::TaggedWith));
        // The second pull finds nothing more to record.
        EXPECT_EQ(removals(),
                  (std::set<std::tuple<std::string, std::string, std::string>>{
                      {"taggedWith", "m2", "tag_group_g1"}, {"primaryTag", "m2", "tag_group_g1"}}));
    }
}

}  // namespace
}  // namespace tambrel::services
