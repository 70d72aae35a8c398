/*
 * Drives the friends controller against a real server session, then checks what the friend can
 * read back, what the local records and ledgers say, and how many sessions and puts it took. The
 * fixture wires an in-memory graph, a preferences store and a friends service into one controller
 * through lookups that read the fixture's fields at call time, so a test can change the active
 * system or the friends list mid-run. Tests seed the graph first, then the friend, then publish.
 * Some tear the fixture down and set it up again inside one test to start from nothing.
 */
#include "sharing/friends_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "graph/front_event.h"
#include "graph/graph_test_util.h"
#include "graph/in_memory_graph_store.h"
#include "sharing/friends_test_support.h"
#include "testing/memory_preferences.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::runTask;

// A system with members and a front on our LAN server, its friend in the preferences, and the
// controller over them; the friend reads back what it was granted.
class FriendsControllerTest : public testing::FriendsServerTest {
protected:
    // Some tests call this a second time on the same object after TearDown, so it must put back
    // each field that a test changes instead of relying on member initializers.
    void SetUp() override {
        FriendsServerTest::SetUp();
        // Leftovers from an earlier round would break the counts: an old `opened` value would make
        // a case that opens no session look as if it had been served.
        sessions.clear();
        puts = testing::CountingPut{};
        onOpen = nullptr;
        opened = 0;
        prefs.open();
        store = std::make_shared<FriendsPrefsStore>(*prefs);
        graph = std::make_shared<graph::InMemoryGraphStore>();
        graph->upsertNode(graph::testing::node("sys", graph::NodeType::System,
                                               R"({"username":"Lanterns"})"));
        // Only m1 is in the "friends" bucket while both members front in e1. Any leak of m2
        // therefore shows up in the member rows, the fronters or the scope.
        addMember("m1", "Ash", R"(["friends"])");
        addMember("m2", "Bee", "[]");
        graph::FrontEvent live;
        live.id = "e1";
        live.memberIds = {"m1", "m2"};
        live.start = graph::instantFromEpochMs(1'000);
        live.isLive = true;
        graph->upsertNode(graph::frontEventToNode(live));

        FriendsService::Parts parts;
        parts.keystore = m_keystore;
        parts.store = store;
        parts.serverUrl = endpoint();
        parts.clock = &clock;
        parts.put = puts.entry();
        // Each call counts and fires the hook before the session exists, so a hook can change the
        // friends list before anything is written through that session. The session is also kept
        // in `sessions` so that TearDown can close it.
        parts.openSession =
            [this](willow::WillowAddress address,
                   std::string) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            ++opened;
            if (onOpen) onOpen();
            auto session = openSystemSession(address);
            sessions.push_back(session);
            co_return session;
        };
        service = std::make_shared<FriendsService>(std::move(parts));

        FriendsController::Parts controllerParts;
        controllerParts.service = [this] { return service; };
        controllerParts.activeAddress = [this] { return active; };
        // Only the fixture's own address has a loaded store; a null result means the store is not
        // loaded.
        controllerParts.storeFor = [this](const willow::WillowAddress& a) -> systems::StoreRef {
            return a == m_address ? graph : nullptr;
        };
        controllerParts.friendsStore = [this] { return store; };
        controllerParts.clock = &clock;
        controller = FriendsController::create(std::move(controllerParts));
        // The lookup above captures `this` and reads `active` when called, so a test that resets
        // it later makes the same controller see no active system.
        active = m_address;
    }
    // The controller goes before the service it uses, then the sessions are closed and the
    // preferences flushed, while the base fixture is still up. Its own teardown has to come last.
    void TearDown() override {
        controller.reset();
        service.reset();
        for (const auto& session : sessions) runTask(session->close());
        prefs.flush();
        FriendsServerTest::TearDown();
    }

    // `buckets` is raw JSON array text, and `extra` is spliced in before the closing brace, so it
    // must start with a comma. Calling it again with the same id replaces the member, which is how
    // tests edit one.
    void addMember(const std::string& id, const std::string& name, const std::string& buckets,
                   const std::string& extra = "") {
        graph->upsertNode(graph::testing::node(
            id, graph::NodeType::Member,
            R"({"name":")" + name + R"(","privacyBucketIds":)" + buckets + extra + "}"));
    }

    [[nodiscard]] std::string ns() const { return m_address.namespace_hex(); }
    [[nodiscard]] std::string friendHex() const { return base::to_hex(m_friend.subspaceId); }

    // The friends list: the real friend (extra JSON fields allowed) and any further records.
    void seedFriends(const std::string& extra = "", const std::string& more = "") {
        // `extra` follows the default fields, so it can repeat a key such as "state" or
        // "subspaceHex"; the tests count on the later value winning. `more` holds whole records,
        // each with a leading comma. The call replaces the entire list, so fields the controller
        // saved on the friend, such as its scope, are lost unless passed in again.
        const std::string text = R"([{"id":"f1","address":")" + m_friend.key() +
                                 R"(","subspaceHex":")" + friendHex() +
                                 R"(","label":"Willow","state":"active","addedAt":1)" + extra +
                                 "}" + more + "]";
        ASSERT_TRUE(runTask(prefs->setString(FriendsPrefsStore::friendsKey(ns()), text)));
    }
    // Loads the list afresh on each call, so it shows what the controller has saved so far. A
    // missing record fails the test but still returns an empty one, letting the remaining checks
    // run.
    FriendRecord friendRecord() {
        for (const FriendRecord& f : store->loadFriends(ns())) {
            if (f.id == "f1") return f;
        }
        ADD_FAILURE() << "no friend f1";
        return {};
    }

    // The grant the friend last received through its link channel.
    Json lastGrant() {
        // The link entry is built from constants, without the friend's current scope, so the same
        // lookup works before and after a regrant moves the friend to another scope.
        const Json linkEntry = bucketGrantOf(
            grantFor(m_address, {{PrivacyBucket::link, BucketAccess::read}}, std::string(64, 'd')),
            "link");
        const Json row = readRow(linkEntry, "msg", m_address);
        const Json message = openLinkMessage(row.at("data").at("sealed").get<std::string>());
        EXPECT_EQ(message.at("kind"), "regrant");
        return message.at("bundle");
    }
    // Keeps the order of the grant, so comparisons against the result check order as well as
    // content.
    static std::vector<std::string> grantedCategories(const Json& grant) {
        std::vector<std::string> out;
        for (const Json& entry : grant.at("buckets")) out.push_back(entry.at("bucket"));
        return out;
    }

    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<FriendsPrefsStore> store;
    std::shared_ptr<FriendsService> service;
    std::shared_ptr<graph::InMemoryGraphStore> graph;
    std::shared_ptr<FriendsController> controller;
    // Empty means that no system is active.
    std::optional<willow::WillowAddress> active;
    testing::CountingPut puts;
    std::vector<std::shared_ptr<sync::wtp::WtpSession>> sessions;
    std::function<void()> onOpen;
    // Counts attempts to open a session, which makes it the measure of whether the controller
    // tried to reach the server at all.
    int opened = 0;
};

TEST_F(FriendsControllerTest, AFriendReadsEveryGrantedCategoryAndNothingUnchangedIsSentAgain) {
    seedFriends();
    runTask(controller->shareWithFriends());

    const FriendRecord f = friendRecord();
    ASSERT_TRUE(f.outboundScope.has_value());
    // The saved access leaves out the link category, although the grant sent to the friend carries
    // a link entry too.
    EXPECT_EQ(f.outbound, (OutboundAccess{{PrivacyBucket::profile, BucketAccess::read},
                                          {PrivacyBucket::front, BucketAccess::read},
                                          {PrivacyBucket::member, BucketAccess::read}}));
    // Recomputing the fingerprint proves its inputs: no spaces, the "friends" audience, three
    // categories and m1 alone. Had m2 been counted, the hash would differ.
    EXPECT_EQ(*f.outboundScope,
              audienceScope(friendHex(), {}, "friends",
                            {PrivacyBucket::profile, PrivacyBucket::front, PrivacyBucket::member},
                            {"m1"}));
    const Json grant = lastGrant();
    EXPECT_EQ(grantedCategories(grant),
              (std::vector<std::string>{"profile", "front", "member", "link"}));
    EXPECT_EQ(readRow(bucketGrantOf(grant, "profile"), "self", m_address).at("data"),
              (Json{{"name", "Lanterns"}}));
    const Json member = bucketGrantOf(grant, "member");
    EXPECT_EQ(readRow(member, "m1", m_address).at("data").at("name"), "Ash");
    // One revision, for m1: the index must not reveal that another member exists.
    EXPECT_EQ(readRow(member, "_index", m_address).at("data").at("revs").size(), 1u);
    EXPECT_THROW((void)readRow(member, "m2", m_address), std::exception);  // in no bucket
    // The front event names m1 and m2, but the friend may see only m1, so the list shrinks from
    // two to one.
    const Json fronters =
        readRow(bucketGrantOf(grant, "front"), "now", m_address).at("data").at("fronters");
    ASSERT_EQ(fronters.size(), 1u);
    EXPECT_EQ(fronters[0].at("id"), "m1");

    // Nothing changed: no session, no put.
    const int putsBefore = puts.puts;
    // Both baselines are taken after the first full share, so the later checks measure only what a
    // repeat adds.
    const int openedBefore = opened;
    runTask(controller->shareWithFriends());
    EXPECT_EQ(puts.puts, putsBefore);
    EXPECT_EQ(opened, openedBefore);

    // One changed member: its row and the index, in one session.
    addMember("m1", "Ash", R"(["friends"])", R"(,"desc":"Keeps the lamps")");
    runTask(controller->shareWithFriends());
    EXPECT_EQ(puts.puts, putsBefore + 2);
    EXPECT_EQ(opened, openedBefore + 1);
    // The grant fetched before the edit still opens the row. The scope hashes member ids, not
    // their contents, so a new description updates the row in place without a regrant.
    EXPECT_EQ(readRow(member, "m1", m_address).at("data").at("description"), "Keeps the lamps");
}

TEST_F(FriendsControllerTest, ANewMemberOfTheAudienceMovesTheFriendToAFreshScope) {
    seedFriends();
    runTask(controller->shareWithFriends());
    // The old scope and grant must be captured before m2 joins, because the next share replaces
    // both in the friend's record and link channel.
    const std::string oldScope = *friendRecord().outboundScope;
    const Json oldMember = bucketGrantOf(lastGrant(), "member");

    addMember("m2", "Bee", R"(["friends"])");
    runTask(controller->shareWithFriends());
    const FriendRecord f = friendRecord();
    // The audience's member ids go from {m1} to {m1, m2}, which changes the fingerprint.
    ASSERT_NE(f.outboundScope, oldScope);

    // The old scope was withdrawn first: every row is deleted there.
    for (const PrivacyBucket c : {PrivacyBucket::profile, PrivacyBucket::front,
                                  PrivacyBucket::member}) {
        const PublishedLedger old = store->loadPublished(ns(), c, oldScope);
        for (const auto& [id, state] : old) {
            // The index row is left out of the check; only the data rows have to be marked
            // deleted.
            if (id != kIndexRowId) {
                EXPECT_TRUE(state.deleted) << nameOf(c) << " " << id;
            }
        }
    }
    // Reads from the server with the old grant, so it confirms that the deletion was uploaded and
    // not just noted in the local ledger. A row without the flag counts as not deleted.
    EXPECT_EQ(readRow(oldMember, "m1", m_address).value("deleted", false), true);
    // The new grant reads both members.
    const Json member = bucketGrantOf(lastGrant(), "member");
    EXPECT_EQ(readRow(member, "m2", m_address).at("data").at("name"), "Bee");
    EXPECT_EQ(readRow(member, "m1", m_address).at("data").at("name"), "Ash");
}

TEST_F(FriendsControllerTest, AFriendNoLongerActiveHasItsRowsWithdrawn) {
    seedFriends();
    runTask(controller->shareWithFriends());
    const std::string scope = *friendRecord().outboundScope;
    // Seeding overwrites the record, so the scope and the member access are written back by hand;
    // they tell the controller which rows the friend could read.
    seedFriends(R"(,"state":"removed","outboundScope":")" + scope +
                R"(","outbound":{"member":"read"})");
    // The answer is false even though deletions went out, because a withdrawal does not count as
    // an upload to a friend.
    EXPECT_FALSE(runTask(controller->publishMembers(membersOf(*graph))));
    const PublishedLedger ledger = store->loadPublished(ns(), PrivacyBucket::member, scope);
    ASSERT_TRUE(ledger.contains("m1"));
    EXPECT_TRUE(ledger.at("m1").deleted);

    // Once withdrawn, nothing more is sent for it.
    const int before = opened;
    EXPECT_FALSE(runTask(controller->publishMembers(membersOf(*graph))));
    EXPECT_EQ(opened, before);
}

// The friend is always added at time 1. A removal at 0 is older and ignored, while one at 1 or
// 1500 cuts the friend off, so a tie counts as removed. An unreadable time also counts as removed,
// so damaged data never widens access.
TEST_F(FriendsControllerTest, RemovalTimesAndStatesDecideWhoIsServed) {
    struct Case {
        const char* name;
        std::string revokedAt;  // the friend's entry in the removals node, "" for none
        // Spliced in as raw JSON, which lets one case supply a string where a number belongs.
        const char* state;
        bool served;
    };
    const std::vector<Case> cases = {
        {"not removed", "", "active", true},
        {"removed before it was added", "0", "active", true},
        {"removed when it was added", "1", "active", false},
        {"removed later", "1500", "active", false},
        {"a damaged removal time", R"("soon")", "active", false},
        {"pending", "", "outgoingPending", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has already set the fixture up for the first round, so each round closes
        // the current one before building the next; the last is closed by the framework.
        TearDown();
        SetUp();
        seedFriends(std::string(R"(,"state":")") + c.state + "\"");
        if (!c.revokedAt.empty()) {
            graph->upsertNode(graph::testing::node(
                std::string(kRemovalsNodeId), graph::NodeType::PrivacyBucket,
                R"({"hidden":true,"revokedAt":{")" + friendHex() + R"(":)" + c.revokedAt + "}}"));
        }
        EXPECT_EQ(runTask(controller->publishMembers(membersOf(*graph))), c.served);
        // These friends have no saved scope, so there is nothing to withdraw either, and an
        // unserved case must not open a session.
        EXPECT_EQ(opened > 0, c.served);
    }
}

// The two audiences differ in both categories and members (m2 in "privacy_close", m1 in
// "friends"), so a wrong choice changes the fingerprint. In the first case the record names
// "friends" but the bucket lists the friend's subspace, and the bucket's list wins.
TEST_F(FriendsControllerTest, ExplicitPlacementThenTheFriendsBucketThenFriendsDecideTheAudience) {
    struct Case {
        const char* name;
        std::string friendExtra;  // fields of the friend record
        bool placedInClose;       // "privacy_close" lists the friend's subspace
        const char* audience;
        std::set<PrivacyBucket> categories;
        std::vector<std::string> members;
    };
    const std::set<PrivacyBucket> closeCategories{PrivacyBucket::member};
    const std::set<PrivacyBucket> friendsCategories{PrivacyBucket::profile, PrivacyBucket::front,
                                                    PrivacyBucket::member};
    const std::vector<Case> cases = {
        {"placed explicitly, over its own bucket", R"(,"privacyBucketId":"friends")", true,
         "privacy_close", closeCategories, {"m2"}},
        {"its own bucket", R"(,"privacyBucketId":"privacy_close")", false, "privacy_close",
         closeCategories, {"m2"}},
        {"neither: the friends bucket", "", false, "friends", friendsCategories, {"m1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        addMember("m2", "Bee", R"(["privacy_close"])");
        graph->upsertNode(audienceNode(
            {"privacy_close", "Close", closeCategories,
             c.placedInClose ? std::vector<std::string>{friendHex()} : std::vector<std::string>{}}));
        seedFriends(c.friendExtra);
        runTask(controller->shareWithFriends());
        const FriendRecord f = friendRecord();
        EXPECT_EQ(f.outboundScope, audienceScope(friendHex(), {}, c.audience, c.categories,
                                                 c.members));
        OutboundAccess expected;
        for (PrivacyBucket b : c.categories) expected[b] = BucketAccess::read;
        EXPECT_EQ(f.outbound, expected);
    }
}

// A bucket id that matches no node does not fall back to "friends". The friend gets the audience
// "removed" with no categories and no members, yet a scope is still saved and a grant still sent,
// which replaces whatever it held before.
TEST_F(FriendsControllerTest, AFriendInAMissingBucketGetsOnlyTheLinkGrant) {
    seedFriends(R"(,"privacyBucketId":"privacy_gone")");
    runTask(controller->shareWithFriends());
    const FriendRecord f = friendRecord();
    EXPECT_TRUE(f.outbound.empty());
    EXPECT_EQ(*f.outboundScope, audienceScope(friendHex(), {}, "removed", {}, {}));
    EXPECT_EQ(grantedCategories(lastGrant()), std::vector<std::string>{"link"});
    for (const PrivacyBucket c : kPrivacyBuckets) {
        EXPECT_TRUE(store->loadPublished(ns(), c, f.outboundScope).empty()) << nameOf(c);
    }
}

TEST_F(FriendsControllerTest, FailuresKeepTheRecordAndSayWhatToDo) {
    // A friend whose key is not the one its record names: the regrant cannot be sent.
    seedFriends(R"(,"subspaceHex":")" + std::string(64, '0') + "\"");
    try {
        runTask(controller->shareWithFriends());
        ADD_FAILURE() << "no failure";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(),
                     "Bad state: Sharing permissions could not reach this friend. Retry while "
                     "online.");
    }
    // The scope is saved only once the regrant has gone through. Leaving it unset means the next
    // share sees the friend as not yet granted and tries again.
    EXPECT_FALSE(friendRecord().outboundScope.has_value());

    // A refused row fails its operation only; the next queued one still runs.
    TearDown();
    SetUp();
    seedFriends();
    // Worked out ahead of time because the friend has no saved scope yet. It has to equal the one
    // the controller will derive, or the refused path would match no row.
    const std::string scope = audienceScope(
        friendHex(), {}, "friends",
        {PrivacyBucket::profile, PrivacyBucket::front, PrivacyBucket::member}, {"m1"});
    puts.refusedPaths = {
        testing::systemRowPath(*m_keystore, m_address, PrivacyBucket::member, scope, "m1")};
    // Both operations are queued before either is waited for, so the profile really stands behind
    // the failing members operation.
    auto members = controller->publishMembers(membersOf(*graph));
    auto profile = controller->publishProfile(*sharedProfileOf(*graph));
    try {
        (void)runTask(std::move(members));
        ADD_FAILURE() << "no failure";
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(),
                     "Bad state: Some shared data could not be updated. Retry while online.");
    }
    // True means that the profile was uploaded, so a failure reaches its own caller without
    // blocking the queue.
    EXPECT_TRUE(runTask(std::move(profile)));
}

// The hook fires as the first session opens, after the controller has chosen whom to serve. It
// marks f1 as removed and drops f2 from the list, so both the running step and the one still to
// come work from outdated records.
TEST_F(FriendsControllerTest, AFriendRemovedWhileWorkWaitsIsNotWrittenTo) {
    // A second friend, removed while the first one's regrant is on its way.
    const std::string second = R"(,{"id":"f2","address":")" + m_friend.key() +
                               R"(","subspaceHex":")" + friendHex() +
                               R"(","label":"Other","state":"active","addedAt":1})";
    seedFriends("", second);
    bool removed = false;
    onOpen = [&] {
        // Rewrites the list once only, so a later session would not set it again.
        if (removed) return;
        removed = true;
        const std::string text = R"([{"id":"f1","address":")" + m_friend.key() +
                                 R"(","subspaceHex":")" + friendHex() +
                                 R"(","label":"Willow","state":"removed","addedAt":1}])";
        (void)runTask(prefs->setString(FriendsPrefsStore::friendsKey(ns()), text));
    };
    EXPECT_FALSE(runTask(controller->publishMembers(membersOf(*graph))));
    const FriendRecord f = friendRecord();
    EXPECT_EQ(f.state, FriendState::removed);
    // The controller reads the friend again before saving, so the finished regrant neither records
    // a scope nor turns the removed friend active again.
    EXPECT_FALSE(f.outboundScope.has_value());
    EXPECT_EQ(opened, 1);  // the regrant only; no upload followed
}

// Each category is published on its own to show that none opens a session just to find nobody to
// serve.
TEST_F(FriendsControllerTest, WithoutAnActiveFriendNothingOpensASession) {
    seedFriends(R"(,"state":"declined")");
    EXPECT_FALSE(runTask(controller->publishMembers(membersOf(*graph))));
    EXPECT_FALSE(runTask(controller->publishProfile(*sharedProfileOf(*graph))));
    EXPECT_FALSE(runTask(controller->publishFront(frontInputsOf(*graph, membersOf(*graph)))));
    EXPECT_FALSE(runTask(controller->publishSpaces({}, {})));
    EXPECT_EQ(opened, 0);

    // Without an active system the share throws before reaching any category, and the error's text
    // is the bare message.
    active.reset();
    try {
        runTask(controller->shareWithFriends());
        ADD_FAILURE() << "no failure";
    } catch (const FriendsError& e) {
        EXPECT_STREQ(e.what(), "No active system.");
    }
}

}  // namespace
}  // namespace tambrel::sharing
