/*
 * Runs the relay client, the teardown of one system and the retired notice against in-memory
 * preferences and a fake relay. The fixture puts its own store, clock and registry into the
 * container, so what a test writes through them is what the tested code reads. Requests that reach
 * the relay are logged in `sent`, and `relayStatus` and `relayDown` choose how it behaves. A test
 * stores records, runs a task to its end with runTask, then checks both the log and what is left
 * in the preferences.
 */
#include "pluralkit/pk_dispatch.h"

#include <gtest/gtest.h>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/testing/fake_online_server.h"
#include "online/integration_pk_wake.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "systems/systems_test_support.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::pluralkit {
namespace {

using tambrel::testing::runTask;

// The key under which the stored maps and the notice list name a system. The fixture makes
// address(1) active, so keyOf(1) is the active system and keyOf(3) its neighbour.
std::string keyOf(uint8_t fill) { return systems::testing::address(fill).key(); }

// The wake token is derived from the id, so "s1" gets "w-s1"; the request body expected in the
// teardown test relies on this. `dispatchUrl` names the server that issued the token.
Json subscriptionAt(const std::string& dispatchUrl, const char* id, bool confirmed) {
    return Json{{"subscriberId", id}, {"wakeToken", std::string("w-") + id},
                {"dispatchUrl", dispatchUrl}, {"confirmed", confirmed}};
}

class PkDispatchTest : public ::testing::Test {
protected:
    // The store is opened before its pointer goes into the container, and both systems are loaded
    // before one is made active. The second system lets tests check that work on one address
    // leaves the other alone.
    PkDispatchTest()
        : registry(std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock)) {
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry)});
        for (uint8_t ns : {1, 3}) {
            systems::SystemRegistryEntry entry;
            entry.address = systems::testing::address(ns);
            registry->load(entry.address, std::make_shared<graph::InMemoryGraphStore>(), entry);
        }
        registry->setActive(systems::testing::address(1));
        // `relayStatus` is read at each request, so a test can change the answer between calls
        // without a new handler. Each log entry is the target, a space and the raw body, which
        // tests compare literally.
        relay.setHttpHandler([this](const testing::FakeHttpRequest& request) {
            sent.push_back(request.target + " " + request.body.toStdString());
            testing::FakeHttpAnswer answer;
            answer.status = relayStatus;
            answer.body = "{\"ok\":true}";
            return answer;
        });
    }
    // Runs before the members are destroyed, so the store and the container still exist during the
    // flush.
    ~PkDispatchTest() override { prefs.flush(); }

    // A subscription made through the fake relay.
    Json subscription(const char* id, bool confirmed) const {
        return subscriptionAt(relay.httpUrl("/pk/dispatch"), id, confirmed);
    }
    // With the relay down, a port nothing listens on.
    std::unique_ptr<PkDispatchRelayClient> relayClient() {
        // A new client for each call, because tearDownPkDispatch takes ownership of the one it
        // gets.
        return std::make_unique<PkDispatchRelayClient>(
            relayDown ? std::string("http://127.0.0.1:1") : relay.httpUrl("/"),
            std::make_unique<PlatformHttpClient>());
    }
    // Replaces the whole stored map, as JSON text under one key; entries from an earlier call do
    // not survive.
    void storeSubscriptions(const Json& map) {
        runTask(prefs->setString(std::string(online::kPkDispatchSubscriptionsKey), map.dump()));
    }

    // Declared before `registry`, which is constructed from it: members are initialised in
    // declaration order.
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<systems::SystemRegistry> registry;
    std::unique_ptr<state::Container> container;
    testing::FakeOnlineServer relay;
    std::vector<std::string> sent;
    int relayStatus = 200;
    bool relayDown = false;
};

TEST_F(PkDispatchTest, TeardownCancelsOnceAndForgetsWhateverTheRelaySays) {
    // `cancelled` is the answer expected from unsubscribe. A 404 counts as cancelled because the
    // relay no longer knows the subscription. The status of the unreachable case plays no part,
    // since no request arrives.
    struct Case {
        const char* name;
        int status;
        bool down;
        bool cancelled;
    } cases[] = {{"accepted", 200, false, true},
                 {"already unknown", 404, false, true},
                 {"refused", 500, false, false},
                 {"unreachable", 200, true, false}};
    for (const Case& c : cases) {
        relayStatus = c.status;
        relayDown = c.down;
        sent.clear();
        EXPECT_EQ(runTask(relayClient()->unsubscribe("s1", "w-s1")), c.cancelled) << c.name;
        storeSubscriptions(Json{{keyOf(1), subscription("s1", true)}, {keyOf(3), subscription("s3", false)}});
        // Only this system has a cursor, so forgetting it must leave no value under the key at
        // all.
        runTask(prefs->setString(kPkDispatchSinceKey, Json{{keyOf(1), "c"}}.dump()));
        const int64_t version = container->read(pkDispatchVersionProvider);
        // The direct unsubscribe above was logged too; without this, a reachable relay would show
        // two requests instead of the single one expected from the teardown.
        sent.clear();
        runTask(tearDownPkDispatch(*container, keyOf(1), relayClient()));
        const std::vector<std::string> once{"/pk/unsubscribe {\"subscriberId\":\"s1\",\"wakeToken\":\"w-s1\"}"};
        EXPECT_EQ(sent, c.down ? std::vector<std::string>{} : once) << c.name;
        const auto left = online::parsePkDispatchSubscriptions(
            *prefs->getString(std::string(online::kPkDispatchSubscriptionsKey)));
        // The neighbour's record has to survive the rewrite of the map, even though it is
        // unconfirmed.
        EXPECT_EQ(left.size(), 1u) << c.name;
        EXPECT_EQ(left.count(keyOf(3)), 1u) << c.name;
        EXPECT_FALSE(prefs->getString(kPkDispatchSinceKey)) << c.name;
        EXPECT_GT(container->read(pkDispatchVersionProvider), version) << c.name;
        EXPECT_EQ(container->read(pkWakeSocketProvider)->state(keyOf(1)), PkWakeSockets::State::Idle);
    }
}

// A wake token goes back only to the server that gave it: after the sync host moved (a developer
// override), the teardown sends nothing and still forgets the subscription here.
TEST_F(PkDispatchTest, TeardownSendsTheWakeTokenOnlyToTheServerThatGaveIt) {
    testing::FakeOnlineServer other;
    std::vector<std::string> reachedOther;
    other.setHttpHandler([&](const testing::FakeHttpRequest& request) {
        reachedOther.push_back(request.target);
        return testing::FakeHttpAnswer{};
    });
    // The record names `other` while the client passed below points at `relay`, so the two servers
    // disagree about who issued the token.
    storeSubscriptions(Json{{keyOf(1), subscriptionAt(other.httpUrl("/pk/dispatch"), "s1", true)}});
    runTask(tearDownPkDispatch(*container, keyOf(1), relayClient()));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(reachedOther.empty());
    EXPECT_FALSE(prefs->contains(std::string(online::kPkDispatchSubscriptionsKey)));
}

TEST_F(PkDispatchTest, NothingStoredSendsNothingAndTheLastOneTakesTheKey) {
    runTask(tearDownPkDispatch(*container, keyOf(1), relayClient()));
    EXPECT_TRUE(sent.empty());
    // An entry without its wake token is never sent and goes when the map is rewritten.
    Json broken = subscription("s3", true);
    broken.erase("wakeToken");
    storeSubscriptions(Json{{keyOf(1), subscription("s1", true)}, {keyOf(3), broken}});
    runTask(tearDownPkDispatch(*container, keyOf(3), relayClient()));
    EXPECT_TRUE(sent.empty());
    // One request here proves that the record of system 1 outlived the previous teardown, which
    // rewrote the map without system 3.
    runTask(tearDownPkDispatch(*container, keyOf(1), relayClient()));
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(prefs->contains(std::string(online::kPkDispatchSubscriptionsKey)));
}

TEST_F(PkDispatchTest, TheNoticeShowsForTheActiveSystemUntilDone) {
    runTask(prefs->setStringList(std::string(online::kPkRetiredNoticeKey),
                                 {keyOf(1), keyOf(3), "not an address"}));
    // The stored list has three entries but only two come back: the text that is no address key is
    // dropped on reading.
    EXPECT_EQ(retiredPkDispatchNoticeAddresses(*prefs), (std::set<std::string>{keyOf(1), keyOf(3)}));
    EXPECT_TRUE(runTask(container->future(activePkDispatchRetiredNoticeProvider)));
    runTask(dismissRetiredPkDispatchNotice(*container, keyOf(1)));
    EXPECT_FALSE(runTask(container->future(activePkDispatchRetiredNoticeProvider)));
    EXPECT_EQ(retiredPkDispatchNoticeAddresses(*prefs), std::set<std::string>{keyOf(3)});
    // The dismissal applied to address 1 alone, so switching to system 3 makes the same provider
    // answer true again.
    registry->setActive(systems::testing::address(3));
    EXPECT_TRUE(runTask(container->future(activePkDispatchRetiredNoticeProvider)));
}

}  // namespace
}  // namespace tambrel::pluralkit
