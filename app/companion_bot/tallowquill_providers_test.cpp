#include "companion_bot/tallowquill_providers.h"

#include <gtest/gtest.h>

#include "core/async/task_helpers.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_tallowquill_server.h"
#include "images/image_upload_config.h"
#include "images/mossvane_tokens.h"
#include "online/integration_secrets.h"
#include "online/online_setup.h"
#include "systems/clock_provider.h"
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
        prefs.open();
        for (const char* key : {kMossvaneBaseUrlOverrideKey, kTallowquillBaseUrlOverrideKey}) {
            (void)runTask(prefs->setString(key, server.baseUrl() + "/"));
        }
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            images::uploadSecureStorageProvider.overrideWithValue(&storage),
            systems::clockProvider.overrideWithValue(&clock),
            // The test's browser follows the service's redirect to the loopback listener.
            systemBrowserProvider.overrideWithValue(BrowserOpener([this](const std::string& url) {
                auto visit = [](HttpClient& client, std::string target) -> QCoro::Task<void> {
                    HttpRequest request;
                    request.url = std::move(target);
                    auto sending = client.send(std::move(request));
                    (void)co_await std::move(sending);
                };
                startDetached(visit(browser, url), "test", "browser");
                return true;
            }))});
    }

    [[nodiscard]] TallowquillInstance instance(Id id) const {
        return tallowquillInstanceFor(id, prefs.get());
    }
    void put(const std::string& key, const std::string& value) {
        runTask(storage.write(key, value));
    }
    template <typename P>
    auto value(const P& provider) {
        return runTask(container->future(provider));
    }

    testing::FakeClock clock;
    PlatformHttpClient browser;
    testing::MemoryPreferences prefs;
    MemorySecureStorage storage;
    testing::FakeTallowquillServer server{tallowquillInstanceFor(Id::MossVane).clientId};
    std::unique_ptr<state::Container> container;
};

TEST_F(CompanionProvidersTest, AiApReadyNeedsEachConditionInTurn) {
    EXPECT_EQ(container->read(tallowQuillAvailabilityProvider(Id::MossVane)),
              TallowquillAvailability::Ready);
    const TallowquillInstance moss = instance(Id::MossVane);
    EXPECT_EQ(moss.baseUrl(), server.baseUrl());
    EXPECT_FALSE(value(tallowQuillAiApReadyProvider(Id::MossVane)));  // switch off

    (void)runTask(prefs->setBool(moss.aiApEnabledKey(), true));
    container->invalidate(tallowQuillAiApEnabledProvider(Id::MossVane));
    EXPECT_FALSE(value(tallowQuillAiApReadyProvider(Id::MossVane)));  // not signed in

    put(moss.refreshTokenKey(), "refresh-1");
    put(moss.grantedScopeKey(), "alters:read");
    container->invalidate(tallowQuillLinkedProvider(Id::MossVane));
    EXPECT_TRUE(value(tallowQuillLinkedProvider(Id::MossVane)));
    EXPECT_FALSE(value(tallowQuillAiApReadyProvider(Id::MossVane)));  // scope not granted

    put(moss.grantedScopeKey(), "alters:read system:ai-ap");
    container->invalidate(tallowQuillLinkedProvider(Id::MossVane));
    EXPECT_TRUE(value(tallowQuillAiApReadyProvider(Id::MossVane)));
    // The other instance is its own.
    EXPECT_FALSE(value(tallowQuillAiApReadyProvider(Id::Upstream)));

    struct Case {
        std::optional<std::string> stored;
        std::optional<int64_t> at;
    } pushes[] = {{std::nullopt, std::nullopt},
                  {"not a time", std::nullopt},
                  {"2024-05-01T10:00:00.000Z", 1'714'557'600'000}};
    for (const Case& c : pushes) {
        if (c.stored) (void)runTask(prefs->setString(moss.lastPushKey(), *c.stored));
        container->invalidate(tallowQuillLastPushTimeProvider(Id::MossVane));
        EXPECT_EQ(value(tallowQuillLastPushTimeProvider(Id::MossVane)), c.at);
    }
}

TEST_F(CompanionProvidersTest, ASignInThroughTheContainerRunsItsFollowUps) {
    const auto secrets = online::installIntegrationSecrets(*container, storage);
    ASSERT_TRUE(secrets);
    runTask(secrets->reconnect.setFlag("tallowquill.mossVane", true));
    std::vector<std::string> followUps;
    container->read(online::signInHooksProvider)->afterUpstreamSignIn =
        [&followUps](const std::string& instance) { followUps.push_back(instance); };
    std::vector<std::string> lines;
    const ConsoleSink previous =
        setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    const auto oauth = container->read(tallowQuillOAuthProvider(Id::MossVane));
    runTask(oauth->signIn());
    setConsoleSink(previous);
    EXPECT_EQ(followUps, std::vector<std::string>{"mossVane"});
    EXPECT_FALSE(
        container->read(online::integrationNeedsReconnectProvider("tallowquill.mossVane")));
    // The synced slot now carries the bundle; the tokens reach no log line.
    const auto bundle =
        runTask(secrets->tokens.readSlotValue("tallowquill.mossVane", std::nullopt));
    ASSERT_TRUE(bundle);
    const auto fields = parseStringMap(*bundle);
    EXPECT_EQ(fields.size(), 5U);
    EXPECT_TRUE(server.accessTokenLive(fields.at("access")));
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find(fields.at("access")), std::string::npos) << line;
        EXPECT_EQ(line.find(fields.at("refresh")), std::string::npos) << line;
    }
    // A bundle received from another device replaces the tokens the client then uses.
    const std::string other = server.issueRefreshToken();
    runTask(secrets->tokens.applySlotValue("tallowquill.mossVane",
                                           Json{{"refresh", other}, {"access", "stale"}}.dump(),
                                           std::nullopt));
    const std::string renewed = runTask(oauth->validAccessToken());
    EXPECT_TRUE(server.accessTokenLive(renewed));
    EXPECT_FALSE(server.refreshTokenLive(other));  // used and replaced
}

TEST_F(CompanionProvidersTest, ImageUploadsRenewTheirTokenThroughTheSignIn) {
    const TallowquillInstance moss = instance(Id::MossVane);
    put(moss.accessTokenKey(), "expired-access");
    put(moss.refreshTokenKey(), server.issueRefreshToken());
    const auto tokens = container->read(images::mossvaneTokensProvider);
    ASSERT_TRUE(tokens);
    EXPECT_THROW(runTask(tokens->validAccessToken()), StateError);  // nothing renews it yet
    installMossvaneRefresher(*container);
    const std::string renewed = runTask(tokens->validAccessToken());
    EXPECT_TRUE(server.accessTokenLive(renewed));
    // The expiry is written in the form the upload reader takes: no second renewal.
    EXPECT_EQ(runTask(tokens->validAccessToken()), renewed);
    EXPECT_EQ(server.requestsTo("/api/auth/oauth2/token"), 1U);
}

TEST_F(CompanionProvidersTest, ClearingCompanionDataSignsBothInstancesOut) {
    std::vector<std::string> refresh;
    for (const Id id : {Id::MossVane, Id::Upstream}) {
        const TallowquillInstance i = instance(id);
        refresh.push_back(server.issueRefreshToken());
        put(i.accessTokenKey(), "access");
        put(i.refreshTokenKey(), refresh.back());
        put(i.accountLabelKey(), "Rowan");
    }
    put("tallowquill.oauth.access_token", "old layout");
    put("unrelated", "kept");
    runTask(clearCompanionData(*container));
    EXPECT_EQ(storage.items().size(), 1U);
    EXPECT_EQ(storage.items().count("unrelated"), 1U);
    EXPECT_FALSE(server.refreshTokenLive(refresh[0]));
    EXPECT_FALSE(server.refreshTokenLive(refresh[1]));
    EXPECT_FALSE(value(tallowQuillLinkedProvider(Id::Upstream)));
}

}  // namespace
}  // namespace tambrel::companion_bot
