/*
 * Runs the pairing against a fake sharing server and a fake bot with in-memory storage, first
 * directly and then through a state container after an OAuth sign-in. The base fixture assembles a
 * ProjectionPairing from real publisher, store and client objects, and its switches make the
 * grant, the storing, the revoke or the token fail. The derived fixture hands the same fakes to a
 * container, installs the sign-in hook and uses the version counter to learn when the detached
 * pairing has ended. The tests then compare what is left in the store, at the server, at the bot
 * and in the log.
 */
#include "sharing/projection_pairing.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion_bot/tallowquill_api.h"
#include "companion_bot/tallowquill_card_actions.h"
#include "companion_bot/tallowquill_instance.h"
#include "companion_bot/tallowquill_oauth.h"
#include "companion_bot/tallowquill_providers.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_sharing_server.h"
#include "core/testing/fake_tallowquill_server.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "images/image_upload_config.h"
#include "keys/willow_keystore.h"
#include "online/integration_secrets.h"
#include "online/online_setup.h"
#include "sharing/projection_publish.h"
#include "sharing/projection_publisher.h"
#include "sharing/sharing_test_support.h"
#include "sharing/watch_platform.h"
#include "sharing/watch_upstream_credentials.h"
#include "systems/clock_provider.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using companion_bot::TallowquillInstanceId;
using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::runTask;

// Runs the event loop until `done` holds (or a generous time has passed).
bool waitUntil(const std::function<bool()>& done) {
    // The limit is 20,000 ms, and each turn asks for at most 5 ms of event handling so that the
    // condition is looked at often.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // Evaluated once more, so the result tells a met condition from a timeout even if it became
    // true in the last turn.
    return done();
}

// The pairing over the fake sharing server, the device's capability store and the fake bot.
class ProjectionPairingTest : public ::testing::Test {
public:
    // The order matters: the preferences are opened before the override is written and before the
    // secrets take a reference to them. The override sends requests for the MossVane instance to
    // the fake bot.
    void SetUp() override {
        prefs.open(R"({"wizmode_unlocked":true})");
        (void)runTask(prefs->setString(companion_bot::kMossvaneBaseUrlOverrideKey, bot.baseUrl()));
        keystore = std::make_shared<keys::WillowKeystore>(storage);
        // Minted by the keystore the publisher uses, so the grants are requested for an address
        // that this keystore owns.
        address = runTask(keystore->mintOwnedAddress());
        secrets = std::make_unique<online::IntegrationSecrets>(storage, *prefs, clock,
                                                               sharing.projectionBaseUrl());
        token = bot.issueAccessToken();
    }
    void TearDown() override { prefs.flush(); }

    // Builds a new pairing at each call, so switches set just before the call take effect, while
    // stored capabilities carry over in the fixture. In pairing()->pairProjection(...) the
    // returned pointer is a temporary that lives to the end of the full expression, so runTask has
    // to be in that same expression: a task kept for a later statement would use a destroyed
    // pairing.
    std::unique_ptr<ProjectionPairing> pairing() {
        ProjectionPublisher::Parts publisherParts;
        publisherParts.keystore = keystore;
        publisherParts.http = std::shared_ptr<HttpClient>(buildHttpClient());
        // Redirects the publisher only; the readUrl base further down stays that of the fake
        // server.
        publisherParts.baseUrl = sharingUrl.empty() ? sharing.projectionBaseUrl() : sharingUrl;
        companion_bot::TallowquillApiParts botParts;
        const PreferenceStore* p = prefs.get();
        // Looks the instance up at each call and passes the preferences, because the fake bot's
        // address is known only from the override stored there.
        botParts.instance = [p] {
            return companion_bot::tallowquillInstanceFor(TallowquillInstanceId::MossVane, p);
        };
        botParts.http = buildHttpClient();
        botParts.clock = &clock;
        botParts.requestLimitMs = kProjectionDeliveryLimitMs;
        botParts.accessToken = [this]() -> QCoro::Task<std::string> {
            // Clearing the token stands for being signed out. The exception surfaces while the
            // capability is being posted, so it ends as a pending delivery and not as a failed
            // pairing.
            if (!token) throw StateError(QStringLiteral("not signed in"));
            co_return std::string(*token);
        };
        auto client = companion_bot::TallowquillApi::create(std::move(botParts));
        ProjectionPairing::Parts parts;
        parts.publisher = std::make_shared<ProjectionPublisher>(std::move(publisherParts));
        online::ProjectionCapabilityStore* store = &secrets->projections;
        parts.read = [store](std::string key) { return store->read(std::move(key)); };
        parts.store = [this, store](std::string key,
                                    online::ProjectionCapability c) -> QCoro::Task<void> {
            if (storeFails) {
                // Queued at this moment because the grant has already used its answer, so the 500
                // meets the next request, which is the revoke. Queued before the pairing it would
                // fail the grant instead.
                if (revokeFails) sharing.queueAnswer(FakeHttpAnswer{500, {}, "down"});
                throw IoError("the keyring is locked");
            }
            auto putting = store->put(std::move(key), std::move(c));
            co_await std::move(putting);
        };
        parts.deliver = [client](Json body) { return client->postProjection(std::move(body)); };
        parts.projectionBaseUrl = sharing.projectionBaseUrl();
        return std::make_unique<ProjectionPairing>(std::move(parts));
    }

    // Reads the store directly, so a check does not depend on what the pairing returned.
    std::optional<online::ProjectionCapability> stored() {
        return runTask(secrets->projections.read(address.key()));
    }

    tambrel::testing::FakeClock clock{1'767'323'045'006};
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage storage;
    std::shared_ptr<keys::WillowKeystore> keystore;
    willow::WillowAddress address{};
    // Declared after the clock, preferences and storage it is built on, so it is destroyed before
    // them.
    std::unique_ptr<online::IntegrationSecrets> secrets;
    tambrel::testing::FakeSharingServer sharing;
    tambrel::testing::FakeTallowquillServer bot{
        companion_bot::tallowquillInstanceFor(TallowquillInstanceId::MossVane).clientId};
    // Empty means signed out.
    std::optional<std::string> token;
    bool storeFails = false;
    // Has an effect only together with storeFails, since a revoke follows only a failed store.
    bool revokeFails = false;
    std::string sharingUrl;  // empty: the fake's
};

TEST_F(ProjectionPairingTest, FirstPairingGrantsStoresAndDelivers) {
    // The pairing and the grant are given the same text: the address key is also the system id.
    const auto [capability, delivery] = runTask(pairing()->pairProjection(address, address.key()));
    EXPECT_EQ(delivery, ProjectionDelivery::delivered);
    EXPECT_EQ(stored(), capability);
    ASSERT_EQ(bot.projections().size(), 1u);
    const Json& sent = bot.projections().front();
    EXPECT_EQ(sent, capability.toJson(sharing.projectionBaseUrl()));
    // The read URL is the base, a slash and the projection id, so an id of proj-1 gives a URL
    // ending in /proj-1.
    EXPECT_EQ(sent.at("readUrl"), sharing.projectionBaseUrl() + "/" + capability.projectionId);
    EXPECT_EQ(sent.at("contentKey").get<std::string>().size(), 44u);
    EXPECT_EQ(sent.at("contentKey").get<std::string>().back(), '=');
    EXPECT_EQ(sharing.grant(capability.projectionId)->systemId, address.key());
}

TEST_F(ProjectionPairingTest, ExistingCapabilityIsDeliveredAgainWithoutAGrant) {
    const auto first = runTask(pairing()->pairProjection(address, address.key())).first;
    const auto again = runTask(pairing()->pairProjection(address, address.key()));
    EXPECT_EQ(again.first, first);
    // One grant after two pairings shows that the second used the stored capability, while the bot
    // was still posted to twice.
    EXPECT_EQ(sharing.requestsTo("/projection/grant"), 1u);
    EXPECT_EQ(bot.projections().size(), 2u);
}

TEST_F(ProjectionPairingTest, DeliveryOutcomesKeepTheCapability) {
    struct Case {
        const char* name;
        // Runs after the loop has reset the fixture, so it decides the state in which the pairing
        // starts.
        std::function<void(ProjectionPairingTest&)> setUp;
        ProjectionDelivery delivery;
        bool logged;
    };
    // An unsupported endpoint and a 501 both come back as a plain false, which gives unsupported
    // without a log line. A 500 and an absent token raise an exception, which gives pending and is
    // logged.
    const std::vector<Case> cases = {
        {"no projection endpoint",
         [](ProjectionPairingTest& t) { t.bot.setProjectionSupported(false); },
         ProjectionDelivery::unsupported, false},
        {"not implemented",
         [](ProjectionPairingTest& t) { t.bot.queueApiAnswer(501, R"({"errors":[]})"); },
         ProjectionDelivery::unsupported, false},
        {"bot error",
         [](ProjectionPairingTest& t) {
             t.bot.queueApiAnswer(500, R"({"errors":[{"type":"oops"}]})");
         },
         ProjectionDelivery::pending, true},
        {"no valid token", [](ProjectionPairingTest& t) { t.token.reset(); },
         ProjectionDelivery::pending, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so each starts over: no stored capability, which forces a
        // new grant, a bot that supports projections, and a fresh token, since a case may have
        // cleared it.
        runTask(secrets->projections.remove(address.key()));
        bot.setProjectionSupported(true);
        token = bot.issueAccessToken();
        c.setUp(*this);
        // Created inside the loop, so the log check sees the lines of this case and not those of
        // the one before.
        testing::LogLines log;
        const auto [capability, delivery] =
            runTask(pairing()->pairProjection(address, address.key()));
        EXPECT_EQ(delivery, c.delivery);
        // Whatever the bot answers, the capability stays on the device, where the next pairing
        // finds it.
        EXPECT_EQ(stored(), capability);
        EXPECT_EQ(log.has("[ProjectionPairing] delivery failed: "), c.logged);
        // The access token must not appear in any logged line, failure texts included. The case
        // without a token has nothing to search for.
        if (token) {
            for (const std::string& line : log.lines) {
                EXPECT_EQ(line.find(*token), std::string::npos) << line;
            }
        }
    }
}

TEST_F(ProjectionPairingTest, FailedGrantStoresNothing) {
    struct Case {
        const char* name;
        std::optional<FakeHttpAnswer> answer;  // none: the server cannot be reached
        // Left empty for the unreachable server, whose error text is not compared.
        std::string error;
    };
    // An answer with status 200 can fail as well: a body that is not JSON and a body without all
    // the keys each have their own message.
    const std::vector<Case> cases = {
        {"refused", FakeHttpAnswer{403, {}, "{}"},
         "The sharing server didn't accept the request (403). Try again in a moment."},
        {"not JSON", FakeHttpAnswer{200, {}, "<html>"}, std::string(kUnreadableGrantAnswer)},
        {"keys missing", FakeHttpAnswer{200, {}, R"({"readToken":"t"})"},
         std::string(kGrantMissingKeys)},
        {"unreachable", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer) {
            sharing.queueAnswer(*c.answer);
        } else {
            // Stays set once assigned, so this case has to be the last one: a case after it would
            // no longer reach the fake server, and its queued answer would go unused.
            sharingUrl = "http://127.0.0.1:1/projection";
        }
        const std::string error =
            tambrel::testing::errorOf(pairing()->pairProjection(address, address.key()));
        if (c.answer) {
            EXPECT_EQ(error, c.error);
        } else {
            // "<no error>" is the text that stands for a task that finished, so anything else
            // counts as a failure here.
            EXPECT_NE(error, "<no error>");
        }
        // A failed grant ends the pairing before the store and the bot are reached, so both must
        // still be empty.
        EXPECT_EQ(stored(), std::nullopt);
        EXPECT_TRUE(bot.projections().empty());
    }
}

TEST_F(ProjectionPairingTest, StoreFailureRevokesTheGrant) {
    storeFails = true;
    testing::LogLines log;
    // The storing error arrives with its text unchanged, because the revoke succeeded.
    EXPECT_EQ(tambrel::testing::errorOf(pairing()->pairProjection(address, address.key())),
              "the keyring is locked");
    // The grant was made and is still listed at the server, but marked revoked.
    ASSERT_EQ(sharing.grants().size(), 1u);
    EXPECT_TRUE(sharing.grants().front().revoked);
    // The orphan line belongs to the case where the revoke fails too, so it must not show up after
    // a working rollback.
    EXPECT_FALSE(log.has("orphaned"));
    EXPECT_TRUE(bot.projections().empty());
}

TEST_F(ProjectionPairingTest, StoreAndRevokeFailureLeavesAnOrphanThatIsReported) {
    storeFails = true;
    revokeFails = true;
    testing::LogLines log;
    try {
        (void)runTask(pairing()->pairProjection(address, address.key()));
        // Without this the test would pass when nothing is thrown, because the checks on the
        // exception sit in the handler.
        ADD_FAILURE() << "pairing succeeded";
    } catch (const ProjectionPairingOrphanException& e) {
        EXPECT_EQ(e.projectionId(), "proj-1");
        EXPECT_EQ(std::string(e.what()),
                  "ProjectionPairingOrphanException(proj-1): the keyring is locked");
    }
    // The log line holds both errors, while the exception text above names only the storing one.
    EXPECT_TRUE(
        log.has("[ProjectionPairing] orphaned proj-1: store failed (the keyring is "
                "locked) and rollback revoke failed (The sharing server didn't confirm "
                "the revoke (500). Try again in a moment.)"));
    // The server refused the revoke, so the grant is still valid there: this is the orphan being
    // reported.
    EXPECT_FALSE(sharing.grants().front().revoked);
}

TEST(ProjectionProvidersTest, PublisherNeedsAnInstalledKeystore) {
    // Has no overrides at all, so neither a keystore nor integration secrets are installed.
    state::Container container;
    try {
        (void)container.read(projectionCapabilityPublisherProvider);
        ADD_FAILURE() << "a publisher without a keystore";
    } catch (const graph::WillowKeystoreException& e) {
        EXPECT_EQ(e.message(), graph::kKeystoreNotInstalledMessage);
    }
    // Without integration secrets there is nothing to pair with.
    EXPECT_EQ(container.read(projectionPairingProvider), nullptr);
}

TEST(ProjectionDeliveryTest, TextForms) {
    EXPECT_EQ(toText(ProjectionDelivery::delivered), "ProjectionDelivery.delivered");
    EXPECT_EQ(toText(ProjectionDelivery::unsupported), "ProjectionDelivery.unsupported");
    EXPECT_EQ(toText(ProjectionDelivery::pending), "ProjectionDelivery.pending");
}

// A wearable that keeps the direct-push credentials it is handed.
class CredentialWatch final : public WatchPlatform {
public:
    // The queue is empty at every read, so no wearable entries come into these tests.
    QCoro::Task<std::vector<WatchQueueItem>> readQueue() override {
        co_return std::vector<WatchQueueItem>{};
    }
    void acknowledge(std::vector<int64_t>) override {}
    void setPublishing(bool, int64_t) override {}
    QCoro::Task<void> storeCredentials(std::optional<Json> credentials) override {
        stored.push_back(std::move(credentials));
        co_return;
    }
    QCoro::Task<bool> pushDirectory(Json) override { co_return false; }
    // One entry per call, in order. An empty optional records a call without credentials, so a
    // test checks that the last entry has a value before reading it.
    std::vector<std::optional<Json>> stored;
};

// ---- After a companion-bot sign-in, through the container --------------------------------------

class ProjectionAutoPairTest : public ProjectionPairingTest {
protected:
    // The system is loaded into the registry either way; the flag decides only whether it is the
    // active one, which is what auto-pairing looks at.
    void build(bool withActiveSystem) {
        registry = std::make_shared<systems::SystemRegistry>(systems::SystemSessionPrefs(), clock);
        systems::SystemRegistryEntry entry;
        entry.address = address;
        entry.name = "Grove";
        registry->load(address, graphStore, entry);
        if (withActiveSystem) registry->setActive(address);
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::uploadSecureStorageProvider.overrideWithValue(&storage),
            systems::clockProvider.overrideWithValue(&clock),
            systems::systemRegistryProvider.overrideWithValue(registry),
            graph::willowKeystoreOverride(keystore), companion_bot::tallowquillInstancesOverride(),
            // The test's browser follows the bot's redirect to the loopback listener.
            companion_bot::systemBrowserProvider.overrideWithValue(
                companion_bot::BrowserOpener([this](const std::string& url) {
                    // The lambda captures nothing and takes what it needs as parameters, because
                    // those are kept for the coroutine. Captures would live in the lambda object,
                    // which is gone as soon as the opener returns, while the detached request is
                    // still running.
                    auto visit = [](HttpClient& client, std::string target) -> QCoro::Task<void> {
                        HttpRequest request;
                        request.url = std::move(target);
                        auto sending = client.send(std::move(request));
                        (void)co_await std::move(sending);
                    };
                    // Detached, so the opener can return true while the sign-in goes on to wait
                    // for the redirect.
                    startDetached(visit(browser, url), "test", "browser");
                    return true;
                })),
            watchPlatformProvider.overrideWithValue(std::shared_ptr<WatchPlatform>(watch))});
        // The empty deleter leaves ownership with the fixture's unique_ptr. The container and
        // stored() thus work on the same capability store.
        shared = std::shared_ptr<online::IntegrationSecrets>(secrets.get(), [](auto*) {});
        container->notifier(online::integrationSecretsProvider).set(shared);
        // Has to be set before the installation below, which captures the hook it finds. Set
        // afterwards, it would replace the auto-pairing instead of running ahead of it.
        container->read(online::signInHooksProvider)->afterUpstreamSignIn =
            [this](const std::string& instance) { earlier.push_back(instance); };
        installProjectionAutoPairing(*container);
    }
    // Signs in and waits until the auto-pairing that follows has finished.
    void signIn() {
        const auto oauth = container->read(
            companion_bot::tallowQuillOAuthProvider(TallowquillInstanceId::MossVane));
        runTask(oauth->signIn());
        // The sign-in task can end before the pairing, which the hook starts detached. The counter
        // is bumped after a failed pairing too, so this wait also serves the test in which the
        // grant fails.
        ASSERT_TRUE(waitUntil([this] {
            return !earlier.empty() && container->read(projectionPairingVersionProvider) > 0;
        }));
    }

    // Belongs to the fixture because the detached visit refers to it after the opener has
    // returned.
    PlatformHttpClient browser;
    std::shared_ptr<graph::InMemoryGraphStore> graphStore =
        std::make_shared<graph::InMemoryGraphStore>();
    std::shared_ptr<systems::SystemRegistry> registry;
    std::shared_ptr<online::IntegrationSecrets> shared;
    std::shared_ptr<CredentialWatch> watch = std::make_shared<CredentialWatch>();
    // Declared after the registry, the secrets pointer and the watch that it is given, so it is
    // destroyed before the fixture lets go of them.
    std::unique_ptr<state::Container> container;
    std::vector<std::string> earlier;
};

TEST_F(ProjectionAutoPairTest, SignInPairsTheActiveSystem) {
    build(true);
    signIn();
    ASSERT_EQ(bot.projections().size(), 1u);
    // What the hook did before keeps running.
    EXPECT_EQ(earlier, std::vector<std::string>{"mossVane"});
    const std::optional<online::ProjectionCapability> capability = stored();
    ASSERT_TRUE(capability);
    EXPECT_EQ(bot.projections().front().at("projectionId"), capability->projectionId);
    EXPECT_EQ(sharing.grant(capability->projectionId)->systemId, address.key());
    // Read through the container this time: the provider must give the same capability that the
    // pairing stored.
    EXPECT_EQ(runTask(container->future(activeProjectionCapabilityProvider)), capability);
}

// The card's sign-in and the import page's link run the OAuth sign-in and then the card's
// follow-up: the pairing comes with the sign-in itself, once.
TEST_F(ProjectionAutoPairTest, TheCardsSignInPairsOnceThroughTheSignIn) {
    build(true);
    signIn();
    const auto report =
        runTask(companion_bot::afterTallowquillSignIn(*container, TallowquillInstanceId::MossVane));
    (void)report;
    // Gives a second pairing, if one had been started, the chance to run before the counts are
    // checked.
    tambrel::testing::drainEvents();
    EXPECT_EQ(bot.projections().size(), 1u);
    // Exactly one bump means that the card's follow-up did not start an auto-pairing of its own.
    EXPECT_EQ(container->read(projectionPairingVersionProvider), 1);
    EXPECT_TRUE(stored());
}

TEST_F(ProjectionAutoPairTest, TheWearableGetsTheImageHostsTokenWithItsExpiry) {
    build(true);
    signIn();
    const companion_bot::TallowquillInstance host =
        companion_bot::tallowquillInstanceFor(TallowquillInstanceId::MossVane, prefs.get());
    (void)runTask(prefs->setBool(host.aiApEnabledKey(), true));
    // The flag was written straight to the preferences, so the provider is invalidated to make it
    // read the new value rather than one it may already hold.
    container->invalidate(companion_bot::tallowQuillAiApEnabledProvider(TallowquillInstanceId::MossVane));
    const auto credentials = container->read(watchUpstreamCredentialsProvider);
    runTask(credentials->refresh());
    // Checked in two steps: first that the watch was called at all, then that the last call
    // brought credentials and not an empty optional.
    ASSERT_FALSE(watch->stored.empty());
    ASSERT_TRUE(watch->stored.back());
    const Json& mossvane = watch->stored.back()->at("providers").at("mossvane");
    EXPECT_EQ(mossvane.at("baseUrl"), bot.baseUrl());
    EXPECT_FALSE(mossvane.at("accessToken").get<std::string>().empty());
    // The stored expiry, as milliseconds: the token's life less the minute kept in hand.
    ASSERT_TRUE(mossvane.contains("expiresAtMs"));
    const int64_t expiry = mossvane.at("expiresAtMs").get<int64_t>();
    // Compared with the fake clock, which the container uses as well, so the result does not
    // depend on the real time.
    EXPECT_GT(expiry, clock.nowMs());
}

TEST_F(ProjectionAutoPairTest, SignInWithoutAnActiveSystemPairsNothing) {
    build(false);
    testing::LogLines log;
    const auto oauth =
        container->read(companion_bot::tallowQuillOAuthProvider(TallowquillInstanceId::MossVane));
    // Signs in directly instead of through signIn(), which waits for the counter: without an
    // active system it is not bumped and the wait would run into its limit.
    runTask(oauth->signIn());
    tambrel::testing::drainEvents();
    EXPECT_EQ(earlier, std::vector<std::string>{"mossVane"});
    // Not even a grant was requested, because the auto-pairing returns before it reads the
    // pairing.
    EXPECT_TRUE(sharing.requests().empty());
    EXPECT_TRUE(bot.projections().empty());
    // Having no active system is a normal outcome and is not logged as a failure.
    EXPECT_FALSE(log.has("projection auto-pair failed"));
}

TEST_F(ProjectionAutoPairTest, FailedAutoPairIsLoggedAndTheSignInStands) {
    build(true);
    // Queued before the sign-in, so it answers the first request to the sharing server, which is
    // the grant.
    sharing.queueAnswer(FakeHttpAnswer{500, {}, "down"});
    testing::LogLines log;
    signIn();
    EXPECT_TRUE(log.has("[Tallowquill] projection auto-pair failed: "));
    EXPECT_EQ(stored(), std::nullopt);
    // The pairing runs after the sign-in and keeps its errors to itself, so the tokens are still
    // there.
    EXPECT_TRUE(runTask(
        container->read(companion_bot::tallowQuillOAuthProvider(TallowquillInstanceId::MossVane))
            ->hasTokens()));
}

}  // namespace
}  // namespace tambrel::sharing
