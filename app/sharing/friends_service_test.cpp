/*
 * Checks the service against a test sync server, with real preferences-backed ledgers and a put
 * hook that can count or refuse rows. The fixture's opener records each session it hands out, so
 * tests can ask afterwards whether it was closed, and it can be told to fail. One group of tests
 * publishes and reads back as the friend, others cover refused rows, unreadable ledgers and
 * unusable friends, and the last ones build the service through its constructor and the providers.
 */
#include "sharing/friends_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "graph/willow_keystore_interface.h"
#include "online/sync_endpoints.h"
#include "sharing/friends_test_support.h"
#include "sharing/sharing_test_support.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/memory_preferences.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::runTask;

// Sixty-four hex digits, the length of a hex-encoded 32-byte key. It serves as the outbound scope
// for the publishes and the grants alike; the two must agree for the friend to find the rows.
const std::string kScope(64, 'd');

// Ties the service to the server fixture's keystore, clock and addresses. Each test starts with
// fresh preferences, no sessions and an opener that works.
class FriendsServiceTest : public testing::FriendsServerTest {
protected:
    void SetUp() override {
        FriendsServerTest::SetUp();
        // The preferences must be open before the store is built, because the store keeps using
        // them.
        prefs.open();
        store = std::make_shared<FriendsPrefsStore>(*prefs);
        service = makeService();
    }
    void TearDown() override {
        // The service goes first, since its opener captures this fixture. The sessions are closed
        // once more here, which also covers those a test opened outside withSession.
        service.reset();
        for (const auto& session : sessions) runTask(session->close());
        prefs.flush();
        FriendsServerTest::TearDown();
    }

    // Leaves native and digests at their defaults. The put hook is set, so puts sees the rows on
    // their way out.
    std::unique_ptr<FriendsService> makeService() {
        FriendsService::Parts parts;
        parts.keystore = m_keystore;
        parts.store = store;
        parts.serverUrl = endpoint();
        parts.clock = &clock;
        parts.put = puts.entry();
        parts.openSession =
            [this](willow::WillowAddress address,
                   std::string url) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
            // Confirms that withSession passes on the URL the service was built with.
            EXPECT_EQ(url, endpoint());
            if (openFails) throw IoError("the sync server is unreachable");
            auto session = openSystemSession(address);
            // Recorded before it is handed out, so the fixture shares ownership and the session
            // can still be inspected after the service has let go of it.
            sessions.push_back(session);
            co_return session;
        };
        return std::make_unique<FriendsService>(std::move(parts));
    }

    // The friend as the preferences hold it (this system never makes friend records).
    [[nodiscard]] FriendRecord friendRecord() {
        // Only a place to store the record for the round trip. It is a namespace of its own, so
        // the list does not mix with the tested system's data.
        const std::string ns(64, '9');
        // Written as stored text and read back through loadFriends, so the record goes through the
        // same parsing as in use. Members left out, such as outbound, keep their defaults.
        const std::string text = R"([{"id":"f1","address":")" + m_friend.key() +
                                 R"(","subspaceHex":")" + base::to_hex(m_friend.subspaceId) +
                                 R"(","label":"Willow","state":"active","addedAt":1}])";
        EXPECT_TRUE(runTask(prefs->setString(FriendsPrefsStore::friendsKey(ns), text)));
        const std::vector<FriendRecord> friends = store->loadFriends(ns);
        EXPECT_EQ(friends.size(), 1u);
        return friends.empty() ? FriendRecord{} : friends.front();
    }

    // The message carries a grant for the friend's key to read the front and link categories of
    // the given system. It takes its time from the test clock, which tests move by hand.
    LinkMessage regrant(const willow::WillowAddress& system) {
        LinkMessage message;
        message.at = clock.nowMicros();
        message.bundle = runTask(service->crypto().buildGrant(
            {{PrivacyBucket::front, BucketAccess::read}, {PrivacyBucket::link, BucketAccess::read}},
            kScope, friendKey(), system));
        return message;
    }

    tambrel::testing::MemoryPreferences prefs;
    // Shared with the service, so tests read the very ledgers that it wrote.
    std::shared_ptr<FriendsPrefsStore> store;
    std::unique_ptr<FriendsService> service;
    // Counts the puts and refuses the paths listed in refusedPaths.
    testing::CountingPut puts;
    std::vector<std::shared_ptr<sync::wtp::WtpSession>> sessions;
    // Set by a test to make the next openings throw IoError.
    bool openFails = false;
};

// Runs the whole way once for an owned and once for a communal namespace: publish two categories,
// send the grant, then read as the friend with nothing but what the grant contains.
TEST_F(FriendsServiceTest, PublishBucketsStoresTheLedgersAndAFriendOpensTheLinkAndTheRows) {
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "owned" : "communal");
        const willow::WillowAddress system = owned ? m_address : mintCommunalAddress();
        const std::string ns = system.namespace_hex();
        // The service is shared by both rounds, so the session counts are compared with the value
        // at the start of the round.
        const int opened = service->sessionsOpened();
        const PublishResults results = runTask(service->publishBuckets(
            {{PrivacyBucket::front,
              {BucketRow{PrivacyBucket::front, "fronters", Json{{"ids", Json::array({"m1"})}}}}},
             {PrivacyBucket::member,
              {BucketRow{PrivacyBucket::member, "m1", Json{{"name", "Ash"}}}}}},
            system, kScope));
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].first, PrivacyBucket::front);
        EXPECT_TRUE(results[0].second.refused.empty());
        // Two categories went out, yet only one session was opened.
        EXPECT_EQ(service->sessionsOpened(), opened + 1);
        EXPECT_EQ(store->loadPublished(ns, PrivacyBucket::front, kScope), results[0].second.ledger);
        EXPECT_EQ(store->loadPublished(ns, PrivacyBucket::member, kScope),
                  results[1].second.ledger);
        // The scope is part of the ledger's key, so the same category without a scope has a ledger
        // of its own, still empty.
        EXPECT_TRUE(store->loadPublished(ns, PrivacyBucket::front, std::nullopt).empty());

        // The grant reaches the friend through the link channel; with it the friend reads.
        ASSERT_TRUE(runTask(service->sendLinkMessage(friendRecord(), regrant(system), system)));
        // The link message takes a session of its own, separate from the one used for the rows.
        EXPECT_EQ(service->sessionsOpened(), opened + 2);
        const std::string channel = base::to_hex(m_friend.subspaceId);
        EXPECT_TRUE(store->loadLinkPublished(ns, channel).contains("msg"));

        // The friend knows only its own key and the system's address: the link rows of a
        // system sit under "pub"/"link"/<friend hex>, sealed under the system's link key,
        // and the first grant arrives through them. The test takes the link entry of a grant
        // built the same way to stand in for the path and key the friend derives on pairing.
        const Json linkEntry = bucketGrantOf(
            grantFor(system, {{PrivacyBucket::link, BucketAccess::read}}, kScope), "link");
        const Json linkRow = readRow(linkEntry, "msg", system);
        EXPECT_EQ(linkRow.at("bucket"), "link");
        const Json message = openLinkMessage(linkRow.at("data").at("sealed").get<std::string>());
        EXPECT_EQ(message.at("tambrelLink"), 1);
        EXPECT_EQ(message.at("kind"), "regrant");
        const Json bundle = message.at("bundle");
        EXPECT_EQ(bundle.at("holder"), system.key());
        const Json front = bucketGrantOf(bundle, "front");
        EXPECT_EQ(readRow(front, "fronters", system).at("data"), (Json{{"ids", {"m1"}}}));
        // The index row lists each row's revision. The clock has not moved since the publish, so
        // the revision equals the current time.
        EXPECT_EQ(readRow(front, "_index", system).at("data").at("revs"),
                  (Json{{"fronters", clock.nowMicros()}}));

        // A second message replaces the row "msg" with a higher revision.
        clock.advance(3);
        // Taken from the ledger before the second message. The clock moved by 3 first, so that the
        // new revision has room to be higher.
        const int64_t before = store->loadLinkPublished(ns, channel).at("msg").rev;
        ASSERT_TRUE(runTask(service->sendLinkMessage(friendRecord(), regrant(system), system)));
        EXPECT_GT(readRow(linkEntry, "msg", system).at("rev").get<int64_t>(), before);
    }
}

// Each case spoils a valid record in one way and expects the same outcome: false, no session and
// no put.
TEST_F(FriendsServiceTest, AnUnusableFriendGetsNoMessageAndNoSession) {
    struct Case {
        const char* name;
        std::function<void(FriendRecord&)> change;
    };
    const std::vector<Case> cases = {
        {"empty address", [](FriendRecord& r) { r.address = ""; }},
        {"address that does not parse", [](FriendRecord& r) { r.address = "zz:yy:o"; }},
        {"address of another key than the record's",
         [](FriendRecord& r) { r.subspaceHex = std::string(64, '0'); }},
        {"key without an X25519 form",
         [](FriendRecord& r) {
             // Address and record are changed together so that they agree. That gets the case past
             // the comparison and on to the sealing, which is the step under test.
             r.address = std::string(64, 'a') + ":" + std::string(64, '0') + ":o";
             r.subspaceHex = std::string(64, '0');
         }},
    };
    // Built once, outside the loop. Making a grant opens no session either, or the count at the
    // end would not be 0.
    const LinkMessage message = regrant(m_address);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so the changes do not add up.
        FriendRecord r = friendRecord();
        c.change(r);
        EXPECT_FALSE(runTask(service->sendLinkMessage(r, message, m_address)));
    }
    EXPECT_EQ(service->sessionsOpened(), 0);
    EXPECT_EQ(puts.puts, 0);
}

// Three publishes of the same category in a row: one with a refused row, one that catches up, and
// one with an empty list.
TEST_F(FriendsServiceTest, RefusedRowsAreLoggedStoredAsRefusedAndSentAgain) {
    const std::string ns = m_address.namespace_hex();
    // Only the path of m2 is refused; m1 and the index go through.
    puts.refusedPaths = {
        testing::systemRowPath(*m_keystore, m_address, PrivacyBucket::member, kScope, "m2")};
    sharing::testing::LogLines log;
    // publishBuckets takes its rows by value and moves them out of its own copy, so this list can
    // be passed again for the second publish.
    const BucketRowsByCategory rows = {{PrivacyBucket::member,
                                        {BucketRow{PrivacyBucket::member, "m1", Json::object()},
                                         BucketRow{PrivacyBucket::member, "m2", Json::object()}}}};
    PublishResults results = runTask(service->publishBuckets(rows, m_address, kScope));
    EXPECT_EQ(results.at(0).second.refused, (std::vector<std::string>{"m2"}));
    EXPECT_TRUE(log.has("[FriendsService] member: 1 row(s) refused"));
    const PublishedLedger stored = store->loadPublished(ns, PrivacyBucket::member, kScope);
    EXPECT_TRUE(stored.contains("m1"));
    // A refused row does not enter the ledger. That is what makes the next publish treat it as
    // unsent.
    EXPECT_FALSE(stored.contains("m2"));

    puts.refusedPaths.clear();
    puts.puts = 0;
    // Moves time on so the second publish does not share a timestamp with the first.
    clock.advance(1);
    results = runTask(service->publishBuckets(rows, m_address, kScope));
    EXPECT_TRUE(results.at(0).second.refused.empty());
    // m1 has the same content as in its ledger entry, so it is not sent again.
    EXPECT_EQ(puts.puts, 2);  // m2 and the index
    EXPECT_TRUE(store->loadPublished(ns, PrivacyBucket::member, kScope).contains("m2"));

    // An empty list withdraws everything published under the key.
    clock.advance(1);
    results = runTask(service->publishBuckets({{PrivacyBucket::member, {}}}, m_address, kScope));
    const PublishedLedger withdrawn = store->loadPublished(ns, PrivacyBucket::member, kScope);
    // Withdrawn rows stay in the ledger with deleted set instead of disappearing from it.
    EXPECT_TRUE(withdrawn.at("m1").deleted);
    EXPECT_TRUE(withdrawn.at("m2").deleted);
}

// The publish itself succeeds although its ledger can't be read or replaced; only the bookkeeping
// is left alone.
TEST_F(FriendsServiceTest, AnUnreadableLedgerIsLeftAsItIs) {
    const std::string key =
        FriendsPrefsStore::publishedKey(m_address.namespace_hex(), PrivacyBucket::front, kScope);
    // Must be written under the same namespace, category and scope as the publish below, or the
    // service would look at another key and find no ledger.
    ASSERT_TRUE(runTask(prefs->setString(key, "{not a ledger")));
    sharing::testing::LogLines log;
    const PublishResults results = runTask(service->publishBuckets(
        {{PrivacyBucket::front, {BucketRow{PrivacyBucket::front, "a", Json::object()}}}}, m_address,
        kScope));
    EXPECT_TRUE(results.at(0).second.refused.empty());
    // savePublished read the text again, found it unreadable and returned false without writing.
    EXPECT_EQ(*prefs->getString(key), "{not a ledger");
    EXPECT_TRUE(log.has("[FriendsService] front: the published-row ledger can't be read"));
}

TEST_F(FriendsServiceTest, WithSessionClosesTheSessionOnEveryPath) {
    EXPECT_THROW(runTask(service->withSession(
                     m_address,
                     [](std::shared_ptr<sync::wtp::WtpSession>) -> QCoro::Task<void> {
                         throw StateError(QStringLiteral("the body failed"));
                         // This statement is what makes the lambda a coroutine. The exception is
                         // therefore kept in the task and surfaces when withSession awaits it.
                         co_return;
                     })),
                 StateError);
    // The body threw, so the closing seen here happened on the failure path, and the body's own
    // StateError still reached the caller.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(sessions[0]->isClosed());

    runTask(service->withSession(m_address,
                                 [](std::shared_ptr<sync::wtp::WtpSession> s) -> QCoro::Task<void> {
                                     // Inside the body the session is still open; the closing
                                     // comes only after the body has finished.
                                     EXPECT_TRUE(s->isUsable());
                                     co_return;
                                 }));
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_TRUE(sessions[1]->isClosed());

    openFails = true;
    // An empty list of categories still opens a session, so the opener's failure shows. It passes
    // on unchanged and the count stays at the 2 earlier openings.
    EXPECT_THROW(runTask(service->publishBuckets({}, m_address, kScope)), IoError);
    EXPECT_EQ(service->sessionsOpened(), 2);
}

TEST(FriendsServiceConstructionTest, NeedsTheKeystore) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    FriendsService::Parts parts;
    parts.store = std::make_shared<FriendsPrefsStore>(*prefs);
    // The store and the opener are present, so the keystore is the only thing lacking. The
    // constructor checks that the opener is set but does not call it.
    parts.openSession = [](willow::WillowAddress,
                           std::string) -> QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> {
        co_return std::shared_ptr<sync::wtp::WtpSession>();
    };
    try {
        FriendsService service(std::move(parts));
        ADD_FAILURE() << "built without a keystore";
    } catch (const graph::WillowKeystoreException& error) {
        EXPECT_EQ(error.message(), "WillowKeystore.install(...) must be called before use");
    }
}

// Goes through the conditions one at a time in a real container: no active system gives null, a
// missing keystore throws, and after installing one the service is built.
TEST(FriendsProvidersTest, TheServiceNeedsAnActiveSystemAServerAndTheKeystore) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    // Saved with spaces around it, to show below that the provider hands out the trimmed URL.
    ASSERT_TRUE(runTask(online::storeSyncEndpoints(
        *prefs, {online::SyncEndpoint{"  ws://127.0.0.1:9/wtp ", std::nullopt}})));
    MemorySecureStorage secure;
    // Only the presence of an address matters here, since nothing is signed or sent.
    willow::WillowAddress address{};
    address.namespaceId[31] = 1;
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active ? "active system" : "no active system");
        state::Container container(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::activeIssuerProvider.overrideWithValue(
                active ? std::optional<willow::WillowAddress>(address) : std::nullopt)});
        // Store and URL do not depend on the active system, so both rounds expect them.
        ASSERT_NE(container.read(friendStoreProvider), nullptr);
        EXPECT_EQ(container.read(friendServerUrlProvider), "ws://127.0.0.1:9/wtp");
        const FriendsSettingsState settings = container.read(friendsSettingsProvider);
        EXPECT_EQ(
            settings.message,
            active ? std::nullopt : std::optional<std::string>("Create or import a system first."));
        if (!active) {
            EXPECT_EQ(container.read(friendsServiceProvider), nullptr);
            continue;
        }
        try {
            (void)container.read(friendsServiceProvider);
            ADD_FAILURE() << "built without a keystore";
        } catch (const graph::WillowKeystoreException& error) {
            EXPECT_EQ(error.message(), "WillowKeystore.install(...) must be called before use");
        }
        keys::WillowKeystore::install(container, secure);
        // The earlier read ended in an exception. refresh runs the provider again, now with the
        // keystore installed.
        const std::shared_ptr<FriendsService> service = container.refresh(friendsServiceProvider);
        ASSERT_NE(service, nullptr);
        EXPECT_EQ(service->serverUrl(), "ws://127.0.0.1:9/wtp");
    }

    // Before the preferences are open there is nothing to publish with, and nothing fails.
    state::Container closed(
        std::vector<state::Override>{systems::activeIssuerProvider.overrideWithValue(
            std::optional<willow::WillowAddress>(address))});
    // Nothing overrides the preferences in this container. Both providers turn that into "none",
    // and the service provider stops at the missing URL, before it would ask for the keystore.
    EXPECT_EQ(closed.read(friendStoreProvider), nullptr);
    EXPECT_EQ(closed.read(friendServerUrlProvider), std::nullopt);
    EXPECT_EQ(closed.read(friendsServiceProvider), nullptr);
    prefs.flush();
}

}  // namespace
}  // namespace tambrel::sharing
