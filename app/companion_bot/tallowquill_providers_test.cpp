/*
 * Runs the companion-bot providers against a fake bot service reached over HTTP, with in-memory
 * preferences and secure storage and a fake clock beneath the container. A test either writes
 * sign-in state straight into storage or goes through the real sign-in, then drops the affected
 * provider answers and reads them again. What it checks is the provider's value, what is left in
 * storage or preferences, and what the fake server saw, such as live tokens and request counts.
 * Storage, clock and server belong to the fixture, so they survive a rebuild of the container
 * inside a test.
 */
#include "companion_bot/tallowquill_providers.h"

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <algorithm>

#include "companion_bot/tallowquill_matcher_providers.h"
#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_tallowquill_server.h"
#include "core/text.h"
#include "graph/graph_test_util.h"
#include "graph/system_address.h"
#include "images/image_upload_config.h"
#include "images/mossvane_tokens.h"
#include "online/integration_secrets.h"
#include "online/online_setup.h"
#include "pluralkit/pk_tokens.h"
#include "pluralkit/tallowquill_member_push.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::companion_bot {
namespace {

using testing::runTask;
using Id = TallowquillInstanceId;

// A container over memory storage whose two instances both reach one fake service.
class CompanionProvidersTest : public ::testing::Test {
protected:
    CompanionProvidersTest() {
        prefs.open(R"({"wizmode_unlocked":true})");
        // Each stored override ends in a slash that server.baseUrl() lacks, yet a later check
        // expects moss.baseUrl() to equal server.baseUrl(), so the instance has to drop it.
        for (const char* key : {kMossvaneBaseUrlOverrideKey, kTallowquillBaseUrlOverrideKey}) {
            (void)runTask(prefs->setString(key, server.baseUrl() + "/"));
        }
        rebuild({});
    }

    // The container over the fixture's storage, clock and browser, with `extra` overrides.
    void rebuild(std::vector<state::Override> extra) {
        std::vector<state::Override> overrides{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::uploadSecureStorageProvider.overrideWithValue(&storage),
            systems::clockProvider.overrideWithValue(&clock), tallowquillInstancesOverride(),
            // The test's browser follows the service's redirect to the loopback listener.
            systemBrowserProvider.overrideWithValue(BrowserOpener([this](const std::string& url) {
                // Has no captures and takes the target by value, because the coroutine can run on
                // after the opener has returned, when the caller's url and this lambda are gone.
                // The client is taken by reference and lives as long as the fixture.
                auto visit = [](HttpClient& client, std::string target) -> QCoro::Task<void> {
                    HttpRequest request;
                    request.url = std::move(target);
                    auto sending = client.send(std::move(request));
                    (void)co_await std::move(sending);
                };
                // Started without waiting, so that the sign-in which opened the browser can go on
                // to receive the redirect this request ends in.
                startDetached(visit(browser, url), "test", "browser");
                return true;
            }))};
        for (state::Override& o : extra) overrides.push_back(std::move(o));
        // The previous container is destroyed only after the new one is built. Preferences,
        // storage and server keep their contents, so a rebuild behaves like a restart over the
        // same data.
        container = std::make_unique<state::Container>(std::move(overrides));
    }

    [[nodiscard]] TallowquillInstance instance(Id id) const {
        return tallowquillInstanceFor(id, prefs.get());
    }
    // Writes past the container: a provider that has already read the key may keep its old answer,
    // which is why callers invalidate it afterwards.
    void put(const std::string& key, const std::string& value) {
        runTask(storage.write(key, value));
    }
    // Signs an instance in with an access token the bot accepts for the next hour.
    std::string signIn(Id id, const std::string& scope, testing::FakeTallowquillServer& at) {
        // The server passed in must be the one the instance points at, since a token is live only
        // at the server that issued it.
        const TallowquillInstance i = instance(id);
        std::string access = at.issueAccessToken();
        put(i.accessTokenKey(), access);
        // Counted from the fake clock, so the token's life depends on clock.advance and not on
        // real time. 3'600'000 ms is one hour, well above the nine minutes the five-minute test
        // moves on.
        put(i.expiresAtKey(), toUtf8(QDateTime::fromMSecsSinceEpoch(clock.nowMs() + 3'600'000)
                                         .toString(Qt::ISODateWithMs)));
        put(i.refreshTokenKey(), at.issueRefreshToken());
        put(i.grantedScopeKey(), scope);
        // Only the linked state is dropped here. A test that read tags, a guild or the account
        // before signing in has to invalidate those itself.
        container->invalidate(tallowQuillLinkedProvider(id));
        return access;
    }
    // Waits for the provider's future, for results that arrive later; providers with an immediate
    // value are read with container->read instead.
    template <typename P>
    auto value(const P& provider) {
        return runTask(container->future(provider));
    }

    testing::FakeClock clock;
    PlatformHttpClient browser;
    testing::MemoryPreferences prefs;
    MemorySecureStorage storage;
    // Carries mossVane's client id. Tests that need a service of Upstream's own create a second
    // fake with that id and point the Upstream override at it.
    testing::FakeTallowquillServer server{tallowquillInstanceFor(Id::MossVane).clientId};
    // Declared last so that it is destroyed first: its overrides hold pointers to the storage and
    // clock above, and its browser opener uses this fixture.
    std::unique_ptr<state::Container> container;
};

// Each step adds one condition and leaves the earlier ones in place: the switch, then the sign-in,
// then the scope. Every false answer on the way therefore belongs to the one condition still open.
TEST_F(CompanionProvidersTest, AiApReadyNeedsEachConditionInTurn) {
    EXPECT_EQ(container->read(tallowQuillAvailabilityProvider(Id::MossVane)),
              TallowquillAvailability::Ready);
    const TallowquillInstance moss = instance(Id::MossVane);
    EXPECT_EQ(moss.baseUrl(), server.baseUrl());
    EXPECT_FALSE(value(tallowQuillAiApReadyProvider(Id::MossVane)));  // switch off

    (void)runTask(prefs->setBool(moss.aiApEnabledKey(), true));
    container->invalidate(tallowQuillAiApEnabledProvider(Id::MossVane));
    EXPECT_FALSE(value(tallowQuillAiApReadyProvider(Id::MossVane)));  // not signed in

    // A refresh token and a scope are enough to count as linked; no access token is stored here.
    put(moss.refreshTokenKey(), "refresh-1");
    put(moss.grantedScopeKey(), "alters:read");
    container->invalidate(tallowQuillLinkedProvider(Id::MossVane));
    EXPECT_TRUE(value(tallowQuillLinkedProvider(Id::MossVane)));
    EXPECT_FALSE(value(tallowQuillAiApReadyProvider(Id::MossVane)));  // scope not granted

    // The granted scope is a list separated by spaces, and the entry for this feature has to be in
    // it next to the read scope.
    put(moss.grantedScopeKey(), "alters:read system:ai-ap");
    container->invalidate(tallowQuillLinkedProvider(Id::MossVane));
    EXPECT_TRUE(value(tallowQuillAiApReadyProvider(Id::MossVane)));
    // The other instance is its own.
    EXPECT_FALSE(value(tallowQuillAiApReadyProvider(Id::Upstream)));

    // An unset key and text that is not a time both read as no time. The last case is in UTC, as
    // its Z says, and gives 1'714'557'600'000 ms since the epoch.
    struct Case {
        std::optional<std::string> stored;
        std::optional<int64_t> at;
    } pushes[] = {{std::nullopt, std::nullopt},
                  {"not a time", std::nullopt},
                  {"2024-05-01T10:00:00.000Z", 1'714'557'600'000}};
    // The unset case has to come first, because the loop writes values but never removes them.
    for (const Case& c : pushes) {
        if (c.stored) {
            (void)runTask(prefs->setString(moss.lastPushKey(), *c.stored));
            (void)runTask(prefs->setString(moss.lastPullKey(), *c.stored));
        }
        container->invalidate(tallowQuillLastPushTimeProvider(Id::MossVane));
        container->invalidate(tallowQuillLastPullTimeProviderFamily(Id::MossVane));
        EXPECT_EQ(value(tallowQuillLastPushTimeProvider(Id::MossVane)), c.at);
        EXPECT_EQ(value(tallowQuillLastPullTimeProviderFamily(Id::MossVane)), c.at);
    }
    // A stored value of another type is no time.
    (void)runTask(prefs->setBool(moss.lastPullKey(), true));
    container->invalidate(tallowQuillLastPullTimeProviderFamily(Id::MossVane));
    EXPECT_EQ(value(tallowQuillLastPullTimeProviderFamily(Id::MossVane)), std::nullopt);
}

TEST_F(CompanionProvidersTest, ASignInThroughTheContainerRunsItsFollowUps) {
    const auto secrets = online::installIntegrationSecrets(*container, storage);
    ASSERT_TRUE(secrets);
    // Raised beforehand so that the sign-in has something to clear; otherwise the check for false
    // below would hold even if the sign-in left the flag alone.
    runTask(secrets->reconnect.setFlag("tallowquill.mossVane", true));
    std::vector<std::string> followUps;
    container->read(online::signInHooksProvider)->afterUpstreamSignIn =
        [&followUps](const std::string& instance) { followUps.push_back(instance); };
    std::vector<std::string> lines;
    // Catches what the sign-in prints, so that the lines can be searched for the token afterwards.
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    const auto oauth = container->read(tallowQuillOAuthProvider(Id::MossVane));
    runTask(oauth->signIn());
    // Put back as soon as the sign-in is over: the capturing sink refers to the local `lines` and
    // must not outlast it.
    setConsoleSink(previous);
    EXPECT_EQ(followUps, std::vector<std::string>{"mossVane"});
    EXPECT_FALSE(
        container->read(online::integrationNeedsReconnectProvider("tallowquill.mossVane")));
    // The fixture's instance points at the fake through the developer override: that server's
    // sign-in stays on this device. The synced slot carries only the built-in host's sign-in.
    EXPECT_EQ(runTask(secrets->tokens.readSlotValue("tallowquill.mossVane", std::nullopt)),
              std::nullopt);
    const TallowquillInstance moss = instance(Id::MossVane);
    ASSERT_TRUE(moss.isOverridden());
    const std::string access = *runTask(storage.read(moss.accessTokenKey()));
    EXPECT_TRUE(server.accessTokenLive(access));
    // Searches for the very token that was stored, so a line that prints it in full fails the test
    // and is shown.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(access), std::string::npos) << line;
    }
    // A bundle received from another device is the built-in host's: it is stored for that host
    // and never reaches the developer server the client talks to.
    const std::string other = server.issueRefreshToken();
    runTask(secrets->tokens.applySlotValue("tallowquill.mossVane",
                                           Json{{"refresh", other}, {"access", "stale"}}.dump(),
                                           std::nullopt));
    // Two sign-ins are stored by now, and the client must answer with its own access token,
    // neither with "stale" nor with one renewed through the bundle.
    EXPECT_EQ(runTask(oauth->validAccessToken()), access);
    EXPECT_TRUE(server.refreshTokenLive(other));  // never sent
    // The same read gave nothing after the local sign-in, so the bundle found now can only come
    // from applySlotValue.
    const auto bundle =
        runTask(secrets->tokens.readSlotValue("tallowquill.mossVane", std::nullopt));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(parseJson(*bundle).at("refresh"), other);
}

TEST_F(CompanionProvidersTest, ImageUploadsRenewTheirTokenThroughTheSignIn) {
    const TallowquillInstance moss = instance(Id::MossVane);
    // No expiry is stored next to this token, and the first call below throws instead of handing
    // it out.
    put(moss.accessTokenKey(), "expired-access");
    put(moss.refreshTokenKey(), server.issueRefreshToken());
    const auto tokens = container->read(images::mossvaneTokensProvider);
    ASSERT_TRUE(tokens);
    EXPECT_THROW(runTask(tokens->validAccessToken(moss.baseUrl())),
                 StateError);  // nothing renews it yet
    // Installed after `tokens` was read, so the refresher has to take effect on an object that
    // callers already hold.
    installMossvaneRefresher(*container);
    const std::string renewed = runTask(tokens->validAccessToken(moss.baseUrl()));
    EXPECT_TRUE(server.accessTokenLive(renewed));
    // The expiry is written in the form the upload reader takes: no second renewal.
    EXPECT_EQ(runTask(tokens->validAccessToken(moss.baseUrl())), renewed);
    // An upload bound for another host gets no renewal of this one's token.
    EXPECT_THROW(runTask(tokens->validAccessToken("https://elsewhere.test")), StateError);
    // One request covers all four calls: the first threw with no refresher installed, the second
    // renewed, the third reused that result and the fourth was refused for its host.
    EXPECT_EQ(server.requestsTo("/api/auth/oauth2/token"), 1U);
    EXPECT_EQ(server.requestsTo("/api/auth/oauth2/token"), 1U);
}

TEST_F(CompanionProvidersTest, ClearingCompanionDataSignsBothInstancesOut) {
    // Kept outside storage because the clearing deletes the stored copies, while the server still
    // has to be asked about the tokens afterwards.
    std::vector<std::string> refresh;
    for (const Id id : {Id::MossVane, Id::Upstream}) {
        const TallowquillInstance i = instance(id);
        refresh.push_back(server.issueRefreshToken());
        put(i.accessTokenKey(), "access");
        put(i.refreshTokenKey(), refresh.back());
        put(i.accountLabelKey(), "Rowan");
    }
    // A key of the older layout, with no instance in its name, has to go as well.
    put("tallowquill.oauth.access_token", "old layout");
    put("unrelated", "kept");
    runTask(clearCompanionData(*container));
    // The puts above made eight entries: three for each of two instances, the older key and the
    // unrelated one. Only the last may remain.
    EXPECT_EQ(storage.items().size(), 1U);
    EXPECT_EQ(storage.items().count("unrelated"), 1U);
    // Deleting the local copy is not enough; the sign-out must also end the grant at the service.
    // Both instances reach the same fake, so it can answer for both tokens.
    EXPECT_FALSE(server.refreshTokenLive(refresh[0]));
    EXPECT_FALSE(server.refreshTokenLive(refresh[1]));
    EXPECT_FALSE(value(tallowQuillLinkedProvider(Id::Upstream)));
}

TEST_F(CompanionProvidersTest, ClearingCompanionDataLogsEachFailureAndRunsEveryStep) {
    struct Case {
        const char* name;
        bool readOnly;                   // every key deletion fails
        bool mossVaneRefreshUnreadable;  // only the mossVane sign-out fails
        // Beginnings of log lines only: the cause that follows is not compared, and further lines
        // may be present.
        std::vector<std::string> expectedLines;
    } cases[] = {
        {"one sign-out fails",
         false,
         true,
         {"[clearAllData] Tallowquill sign-out failed (mossVane): "}},
        {"every deletion fails",
         true,
         false,
         {"[clearAllData] Tallowquill sign-out failed (mossVane): ",
          "[clearAllData] Tallowquill sign-out failed (upstream): ",
          "[clearAllData] legacy Tallowquill key tallowquill.oauth.granted_scope: ",
          "[clearAllData] legacy Tallowquill key tallowquill.oauth.account_label: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Storage carries over from round to round, so deletion and writing must work again before
        // the puts below, whatever the previous case had set.
        storage.setReadOnly(false);
        for (const Id id : {Id::MossVane, Id::Upstream}) {
            const TallowquillInstance i = instance(id);
            put(i.refreshTokenKey(), server.issueRefreshToken());
            (void)runTask(prefs->setBool(i.aiApEnabledKey(), true));
            (void)runTask(prefs->setString(i.lastPushKey(), "2024-05-01T10:00:00.000Z"));
            container->invalidate(tallowQuillAiApEnabledProvider(id));
            container->invalidate(tallowQuillLinkedProvider(id));
            // Read before the clearing so that the provider already holds true. Nothing in the
            // test invalidates it afterwards, so the later false shows that the clearing itself
            // refreshes it.
            EXPECT_TRUE(value(tallowQuillAiApEnabledProvider(id)));
        }
        put("tallowquill.oauth.access_token", "old layout");
        EXPECT_TRUE(value(tallowQuillLinkedProvider(Id::Upstream)));
        const std::string mossRefresh = instance(Id::MossVane).refreshTokenKey();
        // The failures are switched on last, after all preparing writes and reads, which they
        // would otherwise break. Only mossVane's refresh token becomes unreadable, so Upstream's
        // sign-out can still succeed in that case.
        storage.setUnreadable(mossRefresh, c.mossVaneRefreshUnreadable);
        storage.setReadOnly(c.readOnly);
        int wearableRefreshes = 0;
        std::vector<std::string> lines;
        const ConsoleSink previous =
            setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
        // The lambda and its capture live until this statement ends, and runTask has finished the
        // coroutine by then.
        runTask(clearCompanionData(*container, [&wearableRefreshes]() -> QCoro::Task<void> {
            ++wearableRefreshes;
            co_return;
        }));
        setConsoleSink(previous);
        storage.setUnreadable(mossRefresh, false);
        for (const std::string& expected : c.expectedLines) {
            EXPECT_TRUE(
                std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind(expected, 0) == 0; }))
                << expected << "\n"
                << ::testing::PrintToString(lines);
        }
        // The steps after the failures still ran.
        EXPECT_EQ(wearableRefreshes, 1);
        for (const Id id : {Id::MossVane, Id::Upstream}) {
            const TallowquillInstance i = instance(id);
            // The switch and the push time are in preferences, not in secure storage, so they must
            // be gone even in the round where no key can be deleted.
            EXPECT_FALSE(prefs->getBool(i.aiApEnabledKey()).has_value());
            EXPECT_FALSE(prefs->getString(i.lastPushKey()).has_value());
            EXPECT_FALSE(value(tallowQuillAiApEnabledProvider(id)));
            EXPECT_EQ(value(tallowQuillLastPushTimeProvider(id)), std::nullopt);
        }
        // Upstream's sign-out is not held up by mossVane's.
        EXPECT_EQ(value(tallowQuillLinkedProvider(Id::Upstream)), c.readOnly);
    }
}

TEST_F(CompanionProvidersTest, TheApiClientRenewsARefusedTokenThroughTheSignIn) {
    server.putAlter(Json{{"alterId", "42"}, {"username", "ana"}});
    const TallowquillInstance moss = instance(Id::MossVane);
    // Good for an hour by its stored expiry, so only a refusal from the bot can make the client
    // renew it.
    const std::string first = signIn(Id::MossVane, "alters:read", server);
    const auto api = container->read(tallowQuillApiProvider(Id::MossVane));
    ASSERT_TRUE(api);
    server.forgetAccessToken(first);  // revoked at the bot before its time ran out
    // The caller sees one successful call, although beneath it the first token is refused, a new
    // one is fetched and the request is sent again.
    ASSERT_TRUE(runTask(api->getAlter("42")));
    EXPECT_EQ(server.requestsTo("/api/auth/oauth2/token"), 1U);
    // Taken from storage, because the renewed token has to be saved for later calls and not just
    // used for the retry.
    const std::string renewed = storage.items().at(moss.accessTokenKey()).value;
    EXPECT_NE(renewed, first);
    EXPECT_TRUE(server.accessTokenLive(renewed));

    // The renewed token is refused as well: the grant is gone and a new sign-in is needed.
    server.forgetAccessToken(renewed);
    // Two refusals are queued, one for the request and one for its retry. With a single one the
    // retry would go out with a freshly renewed token and succeed, as it did above.
    server.queueApiAnswer(401, R"({"errors":[{"type":"invalid-token"}]})");
    server.queueApiAnswer(401, R"({"errors":[{"type":"invalid-token"}]})");
    EXPECT_THROW((void)runTask(api->getAlter("42")), TallowquillOAuthNeedsReconnect);
    // After the second refusal both tokens are removed, so later calls do not keep trying a grant
    // the bot no longer accepts.
    EXPECT_EQ(storage.items().count(moss.accessTokenKey()), 0U);
    EXPECT_EQ(storage.items().count(moss.refreshTokenKey()), 0U);
    container->invalidate(tallowQuillLinkedProvider(Id::MossVane));
    EXPECT_FALSE(value(tallowQuillLinkedProvider(Id::MossVane)));
}

TEST_F(CompanionProvidersTest, TheApiClientsHttpClientIsClosedWithItsProvider) {
    const auto api = container->read(tallowQuillApiProvider(Id::MossVane));
    ASSERT_TRUE(api);
    // The test holds `api` beyond the end of the container. A call made then must fail with
    // StateError and not go out on a client whose provider is gone.
    container.reset();
    EXPECT_THROW((void)runTask(api->getAlter("42")), StateError);
}

TEST_F(CompanionProvidersTest, EditableInstancesAreTheSignedInOnesWithTheirWriteScope) {
    testing::FakeTallowquillServer other{tallowquillInstanceFor(Id::Upstream).clientId};
    (void)runTask(prefs->setString(kTallowquillBaseUrlOverrideKey, other.baseUrl()));
    // Reduces the entries to id and write flag. The result is compared as a vector, so the order
    // counts too.
    const auto ids = [this] {
        std::vector<std::pair<Id, bool>> out;
        for (const auto& e : value(tallowQuillEditableInstancesProvider)) {
            out.emplace_back(e.instance.id, e.canWrite);
        }
        return out;
    };
    EXPECT_TRUE(ids().empty());
    (void)signIn(Id::Upstream, "alters:read alters:write", other);
    container->invalidate(tallowQuillEditableInstancesProvider);
    EXPECT_EQ(ids(), (std::vector<std::pair<Id, bool>>{{Id::Upstream, true}}));
    (void)signIn(Id::MossVane, "alters:read", server);
    // Being signed in is enough to be listed, and the missing write scope only turns the flag off.
    // MossVane comes first although Upstream signed in earlier, so the order is not that of the
    // sign-ins.
    EXPECT_EQ(ids(),
              (std::vector<std::pair<Id, bool>>{{Id::MossVane, false}, {Id::Upstream, true}}));
    EXPECT_FALSE(value(tallowQuillAltersWriteScopeProvider(Id::MossVane)));
    EXPECT_TRUE(value(tallowQuillAltersWriteScopeProvider(Id::Upstream)));
}

TEST_F(CompanionProvidersTest, AMemberSaveWritesItsAlterThroughTheInstalledInstances) {
    server.putAlter(Json{{"alterId", "42"}, {"username", "ana"}, {"pronouns", "she/her"}});
    (void)signIn(Id::MossVane, "alters:read alters:write", server);
    auto& log = container->notifier(pluralkit::tallowQuillAlterWriteLogProvider);
    // The first object holds the changed fields, and the second links the member to alter 42
    // through tqAlterId.
    const auto results = runTask(pluralkit::pushMemberToTallowquillInstances(
        container->read(pluralkit::tallowQuillInstancesProvider), log,
        Json{{"pronouns", "they/them"}, {"color", "FF0000"}}, Json{{"tqAlterId", "42"}}, {}));
    // Only mossVane is signed in, so there is one result although two instances exist.
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].status, pluralkit::AlterWriteStatus::pushed);
    // Both fields count as written: the pronouns differ from the stored "she/her", and the alter
    // had no color before.
    EXPECT_EQ(results[0].fields, (std::set<std::string>{"color", "pronouns"}));
    // The color is converted on the way: "FF0000" arrives with a leading hash and in lower case.
    EXPECT_EQ(server.alter("42")->at("color"), "#ff0000");
    // The log must hold the same results that the caller was given.
    EXPECT_EQ(container->read(pluralkit::tallowQuillAlterWriteLogProvider), results);
}

TEST_F(CompanionProvidersTest, TagsGuildsAndTheAccountNeedASignIn) {
    // The data is on the server before anyone signs in, so the empty answers below come from the
    // missing sign-in and not from missing data.
    server.putTag("7", "Work");
    server.putGuild("123", Json{{"name", "Home"}});
    EXPECT_TRUE(value(tallowQuillTagsProvider(Id::MossVane)).empty());
    EXPECT_EQ(value(mossVaneGuild("123")), std::nullopt);
    EXPECT_EQ(value(tallowQuillAccountProvider(Id::MossVane)), std::nullopt);
    // Without a sign-in the providers must answer without asking the bot at all.
    EXPECT_TRUE(server.apiTargets().empty());

    (void)signIn(Id::MossVane, "alters:read", server);
    put(instance(Id::MossVane).accountLabelKey(), "Rowan");
    container->invalidate(tallowQuillTagsProvider(Id::MossVane));
    container->invalidate(mossVaneGuild("123"));
    container->invalidate(tallowQuillAccountProvider(Id::MossVane));
    EXPECT_EQ(value(tallowQuillTagsProvider(Id::MossVane)),
              (std::vector<TallowquillTag>{{"7", "Work"}}));
    EXPECT_EQ(value(mossVaneGuild("123")), (TallowquillGuild{"Home", std::nullopt}));
    // An empty guild id gives nothing, even while signed in.
    EXPECT_EQ(value(mossVaneGuild("")), std::nullopt);
    EXPECT_EQ(value(tallowQuillAccountProvider(Id::MossVane)), std::optional<std::string>("Rowan"));
}

// A screen that showed the tags, a server or the alter listing and went: the answer is still
// there when it comes back within five minutes, and fetched again after that.
TEST_F(CompanionProvidersTest, BotLookupsStayFiveMinutesAfterTheLastScreen) {
    server.putTag("7", "Work");
    server.putGuild("123", Json{{"name", "Home"}});
    (void)signIn(Id::MossVane, "alters:read", server);
    // Counts the API requests so far whose target contains the text. The list only grows, so later
    // counts are compared with earlier totals.
    const auto fetches = [&](const std::string& part) {
        int n = 0;
        for (const std::string& target : server.apiTargets())
            n += target.find(part) != std::string::npos;
        return n;
    };
    // The three subscriptions stand for an open screen. They are named so that they last until the
    // reads are done, and they end with the lambda, which leaves the lookups without a listener.
    const auto showAndLeave = [&] {
        auto tags = container->listen(tallowQuillTagsProvider(Id::MossVane), [](const auto&) {});
        auto guild = container->listen(mossVaneGuild("123"), [](const auto&) {});
        auto alters =
            container->listen(tallowQuillMatcherProvider(Id::MossVane), [](const auto&) {});
        EXPECT_EQ(value(tallowQuillTagsProvider(Id::MossVane)),
                  (std::vector<TallowquillTag>{{"7", "Work"}}));
        EXPECT_EQ(value(mossVaneGuild("123")), (TallowquillGuild{"Home", std::nullopt}));
        EXPECT_NE(value(tallowQuillMatcherProvider(Id::MossVane)), nullptr);
    };
    showAndLeave();
    // One showing may take more than one request, so these totals serve as the measure: unchanged
    // means the answers were kept, doubled means they were fetched once more.
    const int tags = fetches("tags");
    const int guilds = fetches("123");
    const int alters = fetches("alters");
    ASSERT_GE(tags, 1);
    ASSERT_GE(guilds, 1);
    ASSERT_GE(alters, 1);

    // 240'000 ms, one minute short of the limit.
    clock.advance(4 * 60'000);
    showAndLeave();
    EXPECT_EQ(fetches("tags"), tags);
    EXPECT_EQ(fetches("123"), guilds);
    EXPECT_EQ(fetches("alters"), alters);

    // 300'001 ms after the second visit ended, just past the limit. The sign-in is good for an
    // hour, so it is still valid here.
    clock.advance(5 * 60'000 + 1);
    // Lets the work that the clock has made due run before the screen comes back, so that the old
    // answers are dropped by then.
    testing::drainEvents();
    showAndLeave();
    EXPECT_EQ(fetches("tags"), 2 * tags);
    EXPECT_EQ(fetches("123"), 2 * guilds);
    EXPECT_EQ(fetches("alters"), 2 * alters);
}

TEST_F(CompanionProvidersTest, ThePrimaryProxyBackendIsTheChoiceOrTheOnlyCandidate) {
    // Different fill bytes give different addresses, so 0x10 and 0x20 stand for two separate
    // systems.
    const auto address = [](uint8_t fill) {
        return graph::SystemId{graph::testing::makeWillowAddress(std::vector<uint8_t>(32, fill),
                                                                 std::vector<uint8_t>(32, 0x01))};
    };
    const graph::SystemId active = address(0x10);
    std::optional<std::string> pkToken;
    using B = std::optional<ProxyBackend>;
    // A fresh container over what is stored now: (primary, effective).
    const auto backends = [&] {
        // pkToken is captured by reference and read on each call, so setting it is enough to add
        // PluralKit as a candidate for the next container.
        rebuild({systems::activeAddressProvider.overrideWithValue(
                     std::optional<graph::SystemId>(active)),
                 pluralkit::pkApiTokenProvider.overrideWithValue(pkToken)});
        return std::pair{value(primaryProxyBackendProvider),
                         value(effectivePrimaryProxyBackendProvider)};
    };
    EXPECT_EQ(backends(), std::pair(B(), B()));  // no candidate

    // Only the upstream instance signed in: never a candidate.
    testing::FakeTallowquillServer other{tallowquillInstanceFor(Id::Upstream).clientId};
    (void)runTask(prefs->setString(kTallowquillBaseUrlOverrideKey, other.baseUrl()));
    (void)signIn(Id::Upstream, "alters:read", other);
    EXPECT_EQ(backends(), std::pair(B(), B()));

    (void)signIn(Id::MossVane, "alters:read", server);
    // Nothing has been chosen, so the primary stays empty, while the effective one falls to the
    // single candidate.
    EXPECT_EQ(backends(), std::pair(B(), B(ProxyBackend::tallowQuill)));
    pkToken = "pk-token";
    EXPECT_EQ(backends(), std::pair(B(), B()));  // two candidates: the user must choose

    // The preference is a JSON object from a system's address key to a backend name. An entry for
    // another system, an unknown name, broken JSON and a JSON array all count as no choice.
    const struct {
        std::string stored;
        B primary;
    } choices[] = {
        {Json{{address(0x20).address.key(), "pluralkit"}}.dump(), B()},  // another system's
        {Json{{active.address.key(), "pluralkit"}}.dump(), B(ProxyBackend::pluralKit)},
        {Json{{active.address.key(), "tallowquill"}}.dump(), B(ProxyBackend::tallowQuill)},
        {Json{{active.address.key(), "both"}}.dump(), B()},
        {"{not json", B()},
        {"[]", B()},
    };
    for (const auto& c : choices) {
        (void)runTask(prefs->setString(kPrimaryProxyBackendKey, c.stored));
        // Both candidates are available here, so there is no fallback, and the effective backend
        // equals the stored choice or is empty with it.
        EXPECT_EQ(backends(), std::pair(c.primary, c.primary)) << c.stored;
    }
}

}  // namespace
}  // namespace tambrel::companion_bot
