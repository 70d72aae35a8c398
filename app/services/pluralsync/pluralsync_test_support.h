#pragma once

// What the PluralSync tests share: a container over memory preferences and secure storage whose
// HTTP clients and WebSockets trust the TLS fake's authority, and JWTs with a chosen expiry.

#include <QtCore/QByteArray>
#include <QtNetwork/QSslConfiguration>
#include <QtWebSockets/QWebSocket>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_pluralsync_server.h"
#include "online/integration_secrets.h"
#include "services/pluralsync/pluralsync_account.h"
#include "services/pluralsync/pluralsync_socket.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::services::testing_support {

using tambrel::testing::runTask;

// An answer of the fake with a status and a body.
inline tambrel::testing::FakeHttpAnswer answer(int status, const std::string& body) {
    tambrel::testing::FakeHttpAnswer out;
    out.status = status;
    out.body = QByteArray::fromStdString(body);
    return out;
}

// A JWT whose payload is `claims` (header and signature are not checked by the client).
inline std::string jwtWithClaims(const std::string& claims) {
    const QByteArray payload = QByteArray::fromStdString(claims).toBase64(
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return "eyJhbGciOiJIUzI1NiJ9." + payload.toStdString() + ".c2ln";
}
inline std::string jwtExpiringAt(int64_t seconds) {
    return jwtWithClaims(R"({"sub":"a","exp":)" + std::to_string(seconds) + "}");
}

struct PluralSyncFixture {
    PluralSyncFixture() {
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(&clock),
            httpClientMakerOverride([this]() -> std::unique_ptr<HttpClient> {
                if (clientInstead) return clientInstead();
                auto client = std::make_unique<PlatformHttpClient>();
                client->setSslConfiguration(server.clientConfiguration());
                return client;
            }),
            pluralSyncConnectorProvider.overrideWithValue(connector())});
        secrets = online::installIntegrationSecrets(*container, storage);
    }
    ~PluralSyncFixture() { prefs.flush(); }

    // WebSockets that trust the fake's authority.
    PluralSyncConnector connector() {
        return [this] {
            auto socket = std::make_unique<QWebSocket>();
            socket->setSslConfiguration(server.clientConfiguration());
            return socket;
        };
    }
    // Through the token store, as the application writes them.
    void putSecret(const std::string& key, const std::string& value) {
        runTask(secrets->tokens.write(key, value));
    }
    std::optional<std::string> secret(std::string_view key) {
        return runTask(storage.read(std::string(key)));
    }
    template <typename P>
    auto value(const P& provider) {
        return runTask(container->future(provider));
    }
    int64_t nowSeconds() const { return clock.nowMs() / 1000; }

    testing::FakeClock clock;
    // When set, the clients the container makes come from here instead.
    std::function<std::unique_ptr<HttpClient>()> clientInstead;
    testing::FakePluralSyncServer server;
    testing::MemoryPreferences prefs;
    MemorySecureStorage storage;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<online::IntegrationSecrets> secrets;
};

}  // namespace tambrel::services::testing_support
