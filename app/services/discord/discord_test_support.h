#pragma once

// Test support for the Discord sign-in and link refresh tests: a store over a memory secure
// storage, a fake clock and the loopback fake of Discord's web API, with a "browser" that
// follows the authorize page to the loopback redirect.

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task_helpers.h"
#include "core/net/http_client.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_discord_web.h"
#include "core/testing/in_flight_http_client.h"
#include "services/discord/discord_oauth.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::services::test {

inline constexpr char kClientId[] = "1234567890123456789";

// Lets the event loop run until `done` holds (or 10 s passed, which fails the caller's check).
inline bool pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

inline QCoro::Task<void> visit(HttpClient& browser, std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    auto sending = browser.send(std::move(request));
    (void)co_await std::move(sending);
}

// A task's outcome once it ended: its value or the text form of its failure.
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::string error;  // what() of the failure
    std::exception_ptr failure;
};

template <typename T>
std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    auto runner = [](QCoro::Task<T> inner, std::shared_ptr<Outcome<T>> out) -> QCoro::Task<void> {
        try {
            out->value.emplace(co_await std::move(inner));
        } catch (const std::exception& e) {
            out->error = e.what();
            out->failure = std::current_exception();
        }
        out->done = true;
    };
    startDetached(runner(std::move(task), outcome), "test", "task");
    return outcome;
}

struct Empty {};
inline QCoro::Task<Empty> asEmpty(QCoro::Task<void> task) {
    co_await std::move(task);
    co_return Empty{};
}

class DiscordFixture {
public:
    DiscordFixture() : web(std::make_unique<testing::FakeDiscordWeb>(kClientId)) {}

    std::shared_ptr<DiscordOAuthStore> make() {
        DiscordOAuthParts parts;
        parts.clientId = kClientId;
        parts.webBase = [this] { return base.empty() ? web->baseUrl() : base; };
        parts.http = std::make_unique<testing::InFlightHttpClient>(inFlight);
        parts.storage = &storage;
        parts.clock = &clock;
        parts.openBrowser = [this](const std::string& url) {
            authorizeUrls.push_back(url);
            if (!browserWorks) return false;
            if (browserFollows) startDetached(visit(browser, url), "test", "browser");
            return true;
        };
        parts.setReconnectFlag = [this](bool flag) -> QCoro::Task<void> {
            flags.push_back(flag);
            co_return;
        };
        parts.secretsChanged = [this] { ++changed; };
        if (pull) {
            parts.pullSyncedCopy = [this]() -> QCoro::Task<bool> {
                ++pulls;
                pull();
                co_return true;
            };
        }
        parts.onSignedIn = [this] { ++signedIn; };
        return DiscordOAuthStore::create(std::move(parts));
    }

    [[nodiscard]] std::map<std::string, std::string> stored() const {
        std::map<std::string, std::string> out;
        for (const auto& [key, item] : storage.items()) out.emplace(key, item.value);
        return out;
    }
    [[nodiscard]] std::optional<std::string> value(const std::string& key) const {
        const auto all = stored();
        const auto it = all.find(key);
        if (it == all.end()) return std::nullopt;
        return it->second;
    }
    void wipe() {
        for (const auto& [key, item] : stored()) testing::runTask(storage.remove(key));
    }
    void put(const std::string& key, const std::string& value) {
        testing::runTask(storage.write(key, value));
    }
    // A linked device: tokens issued by the fake, the access token valid for `validForMs`.
    void link(int64_t validForMs) {
        put("discord.oauth.access_token", web->issueAccessToken());
        put("discord.oauth.refresh_token", web->issueRefreshToken());
        put("discord.oauth.access_token_expires_at", std::to_string(clock.nowMs() + validForMs));
    }

    testing::FakeClock clock;
    MemorySecureStorage storage;
    std::unique_ptr<testing::FakeDiscordWeb> web;
    // The sends of every client the fixture makes that are still under way.
    std::shared_ptr<int> inFlight = std::make_shared<int>(0);
    PlatformHttpClient browser;
    std::string base;  // empty: the fake's
    bool browserWorks = true;
    bool browserFollows = true;
    std::vector<std::string> authorizeUrls;
    std::vector<bool> flags;
    int changed = 0;
    int signedIn = 0;
    int pulls = 0;
    std::function<void()> pull;
};

}  // namespace tambrel::services::test
