#pragma once

// The container of the service pull tests: the history fixture's registry, keystore and graph
// files, open preferences, integration secrets over an in-memory keyring, an image store under
// the test's folder, and the clients pointed at the loopback fakes of Simply Plural and
// Florality (whose TLS authority the HTTP clients trust).

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_florality_server.h"
#include "core/testing/fake_simplyplural_server.h"
#include "graph/in_memory_graph_store.h"
#include "graph/willow_keystore_interface.h"
#include "history/history_test_support.h"
#include "images/image_asset_store.h"
#include "images/image_store_providers.h"
#include "online/integration_secrets.h"
#include "services/florality/florality_api_client.h"
#include "services/simplyplural/sp_api_client.h"
#include "systems/sync_notifier.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::services::testing {

using tambrel::testing::runTask;

// Serves the event loop until `done` holds or 20 s pass, advancing the fake clock by 10 ms
// whenever a timer of it waits; answers whether `done` held.
inline bool serveUntil(tambrel::testing::FakeClock& clock, const std::function<bool()>& done) {
    QDeadlineTimer deadline(20'000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 2);
        if (clock.pendingTimers() > 0) clock.advance(10);
    }
    return true;
}

// Runs the task to its end with the fake clock moving (serveUntil).
template <typename T>
T runWithClock(tambrel::testing::FakeClock& clock, QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
    auto wrap = [&]() -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    };
    auto running = wrap();
    if (!serveUntil(clock, [&] { return finished; })) throw std::runtime_error("task hung");
    if (error) std::rethrow_exception(error);
    return std::move(*value);
}

inline void runWithClock(tambrel::testing::FakeClock& clock, QCoro::Task<void> task) {
    auto asValue = [](QCoro::Task<void> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    (void)runWithClock<bool>(clock, asValue(std::move(task)));
}

class ServicePullFixture : public history::testing::HistoryFixture {
protected:
    void SetUp() override {
        history::testing::HistoryFixture::SetUp();
        prefs.open();
        imageRegistry = std::make_shared<images::ImageAssetStoreRegistry>(root() + "/support");
        const QSslConfiguration trust = flor.clientConfiguration();
        std::vector<state::Override> overrides({
            graph::willowKeystoreOverride(keystore),
            systems::clockProvider.overrideWithValue(&clock),
            systems::graphFileOpsProvider.overrideWithValue(files.ops()),
            tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::identityRegistryProvider.overrideWithValue(
                std::make_shared<keys::IdentityRegistry>(
                    keys::IdentityRegistryFile(root() + "/identities.json"))),
            images::imageStoreRegistryProvider.overrideWithValue(imageRegistry),
            spApiBaseUrlProvider.overrideWithValue(spBaseUrl.empty() ? sp.baseUrl() : spBaseUrl),
            spAvatarBaseUrlProvider.overrideWithValue(sp.avatarBase()),
            floralityApiBaseUrlProvider.overrideWithValue(florBaseUrl.empty() ? flor.baseUrl()
                                                                              : florBaseUrl),
            httpClientMakerOverride([trust]() -> std::unique_ptr<HttpClient> {
                auto client = std::make_unique<PlatformHttpClient>();
                client->setSslConfiguration(trust);
                return client;
            })});
        for (state::Override& o : extraOverrides) overrides.push_back(std::move(o));
        container = std::make_unique<state::Container>(std::move(overrides));
        secrets = std::make_shared<online::IntegrationSecrets>(keyring, *prefs.get(), clock,
                                                               "https://sync.test/projection");
        container->notifier(online::integrationSecretsProvider).set(secrets);
        watch = std::make_unique<state::Subscription>(
            container->listen(systems::syncNotifierProvider,
                              [this](const systems::SyncJobState& s) { seen.push_back(s); }));
    }
    void TearDown() override {
        watch.reset();
        container.reset();
        prefs.flush();
        history::testing::HistoryFixture::TearDown();
    }

    systems::StoreRef activeStore() { return container->read(systems::activeStoreProvider); }
    std::vector<systems::SyncJobKind> kinds() const {
        std::vector<systems::SyncJobKind> out;
        for (const auto& s : seen) out.push_back(s.kind);
        return out;
    }
    std::optional<std::string> storedToken(const std::string& key) {
        return runTask(secrets->tokens.read(key));
    }
    std::optional<std::string> pref(const std::string& key) { return prefs->getString(key); }
    // Opens a system at `home` with the given system properties.
    systems::StoreRef openSystem(std::string_view systemProps = R"({"username":"Ours"})") {
        live = load(home, systems::testing::storeWith(systemProps));
        registry().setActive(home);
        return live;
    }
    // The live, untombstoned node ids of a kind.
    static std::set<std::string> idsOf(const graph::InMemoryGraphStore& store,
                                       graph::NodeType type) {
        std::set<std::string> out;
        for (const auto& n : store.nodesOfType(type)) {
            if (!n.isTombstoned()) out.insert(n.id);
        }
        return out;
    }

    // Set before SetUp: more overrides for the container, and base addresses other than the
    // fakes' (empty: the fake's).
    std::vector<state::Override> extraOverrides;
    std::string spBaseUrl;
    std::string florBaseUrl;
    tambrel::testing::MemoryPreferences prefs;
    MemorySecureStorage keyring;
    std::shared_ptr<online::IntegrationSecrets> secrets;
    std::shared_ptr<images::ImageAssetStoreRegistry> imageRegistry;
    tambrel::testing::FakeSimplyPluralServer sp;
    tambrel::testing::FakeFloralityServer flor;
    systems::WillowAddress home = systems::testing::address(0x10);
    systems::StoreRef live;
    std::vector<systems::SyncJobState> seen;
    std::unique_ptr<state::Subscription> watch;
};

}  // namespace tambrel::services::testing
