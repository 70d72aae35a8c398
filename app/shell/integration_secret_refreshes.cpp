/*
 * Registers with a container the coroutines that run after integration secrets have been received,
 * so that readers holding an old token or sign-in state get the new one. The reloads share one
 * shape: they first invalidate the cached providers, then do follow-up work only if a usable
 * credential is really there. PluralKit's follow-up settles the write-back switch and turns on
 * sync, while Discord and the companion bots run a sign-in check. Registration order matters,
 * because the watch credentials are refreshed from what the earlier reloads leave behind.
 */
#include "shell/integration_secret_refreshes.h"

#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <string>

#include "companion_bot/tallowquill_providers.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "fronts/front_pushes.h"
#include "import/import_sources.h"
#include "online/integration_secrets.h"
#include "pluralkit/pk_tokens.h"
#include "services/discord/discord_oauth.h"
#include "sharing/watch_upstream_credentials.h"

namespace tambrel::shell {

namespace {

using companion_bot::TallowquillInstanceId;

// A PluralKit token that arrived for a system: its write-back switch starts off unless this
// device already chose, and background sync is switched on the first time ever.
QCoro::Task<void> reloadPluralKit(state::Container& container,
                                  const online::SecretsApplied& applied) {
    // The bump and the invalidation come before the early returns below, so readers drop the old
    // token even when the received change leaves this system without one.
    container.notifier(pluralkit::pkTokenMapVersionProvider).bump();
    container.invalidate(pluralkit::pkApiTokenProvider);
    // Holding the shared pointer in the coroutine frame keeps the token store alive while the read
    // below is suspended.
    const std::shared_ptr<online::IntegrationSecrets> secrets =
        container.read(online::integrationSecretsProvider);
    if (!secrets) co_return;
    auto reading = pluralkit::readPkTokensByAddress(secrets->tokens);
    const pluralkit::PkTokenMap tokens = co_await std::move(reading);
    const auto token = tokens.find(applied.addressKey);
    // An empty string counts as no token. Neither the write-back default nor background sync is
    // touched then.
    if (token == tokens.end() || token->second.empty()) co_return;
    if (PreferenceStore* preferences = container.read(preferenceStoreProvider)) {
        const auto flags = pluralkit::parseWritebackFlagsByAddress(
            preferences->getString(pluralkit::kPkWritebackByAddressKey));
        // The test is whether an entry exists, not what it says. With {A: true} stored, a token
        // for A leaves the switch on, while a token for B adds B as false.
        if (!flags.count(applied.addressKey)) {
            auto defaulting =
                pluralkit::setPkWritebackEnabled(container, applied.addressKey, false);
            co_await std::move(defaulting);
        }
    }
    // Runs after the write-back default has been awaited, so a newly arrived system has its switch
    // settled before sync is enabled. It also runs when there is no preference store.
    auto enabling = pluralkit::enablePkSyncOnce(container);
    co_await std::move(enabling);
}

QCoro::Task<void> reloadDiscord(state::Container& container, const online::SecretsApplied&) {
    container.invalidate(services::discordConnectedProvider);
    const std::shared_ptr<services::DiscordOAuthStore> store =
        container.read(services::discordOAuthStoreProvider);
    if (!store) co_return;
    auto asking = store->hasTokens();
    if (!co_await std::move(asking)) co_return;
    // Reached only when tokens are stored, so a received change that leaves none starts no check.
    // The lambda holds its own reference to the store, and the token it obtains is discarded: only
    // whether one can be had matters.
    auto checking = online::runSignInCheck(
        [store]() -> QCoro::Task<void> {
            auto token = store->validAccessToken();
            (void)co_await std::move(token);
        },
        "Discord");
    co_await std::move(checking);
}

// Takes the instance instead of the applied secrets, so registration wraps it in a lambda. The
// providers are keyed by instance, which leaves the other companion's cached state alone.
QCoro::Task<void> reloadCompanion(state::Container& container, TallowquillInstanceId instance) {
    container.invalidate(companion_bot::tallowQuillLinkedProvider(instance));
    container.invalidate(companion_bot::tallowQuillAiApScopeProvider(instance));
    container.invalidate(companion_bot::tallowQuillAccountProvider(instance));
    const std::shared_ptr<companion_bot::TallowquillOAuth> oauth =
        container.read(companion_bot::tallowQuillOAuthProvider(instance));
    if (!oauth) co_return;
    auto asking = oauth->hasTokens();
    if (!co_await std::move(asking)) co_return;
    auto checking = online::runSignInCheck(
        [oauth]() -> QCoro::Task<void> {
            auto token = oauth->validAccessToken();
            (void)co_await std::move(token);
        },
        std::string(fronts::nameOf(instance)));
    co_await std::move(checking);
}

// Serves as both the refresh's name and the slot it waits for, so it has to match the key under
// which the instance's secrets are stored.
std::string companionSlot(TallowquillInstanceId instance) {
    return "tallowquill." + std::string(fronts::nameOf(instance));
}

}  // namespace

void addReceivedConnectionRefreshes(state::Container& owner) {
    // An entry holds a name, the slots that trigger it and the coroutine to run.
    online::addIntegrationRefresh(owner, {"pluralkit", {"pk"}, reloadPluralKit});
    online::addIntegrationRefresh(owner, {"simply plural",
                                          {"sp"},
                                          [](state::Container& container,
                                             const online::SecretsApplied&) -> QCoro::Task<void> {
                                              // Dropping the cached token is enough here: the next
                                              // reader fetches it again, and there is no sign-in
                                              // to check.
                                              container.invalidate(importing::spApiTokenProvider);
                                              co_return;
                                          }});
    online::addIntegrationRefresh(owner, {"florality",
                                          {"flor"},
                                          [](state::Container& container,
                                             const online::SecretsApplied&) -> QCoro::Task<void> {
                                              container.invalidate(importing::florApiTokenProvider);
                                              co_return;
                                          }});
    online::addIntegrationRefresh(owner, {"discord", {"discord"}, reloadDiscord});
    // Mossvane before the upstream instance, each only when its own slot arrived.
    for (const TallowquillInstanceId instance :
         std::array{TallowquillInstanceId::MossVane, TallowquillInstanceId::Upstream}) {
        // The instance is captured by value because the refresh runs long after this loop variable
        // is gone.
        online::addIntegrationRefresh(
            owner, {companionSlot(instance),
                    {companionSlot(instance)},
                    [instance](state::Container& container,
                               const online::SecretsApplied&) -> QCoro::Task<void> {
                        auto reloading = reloadCompanion(container, instance);
                        co_await std::move(reloading);
                    }});
    }
    // Last, after every connection above has reloaded: the watch gets what it now holds.
    online::addIntegrationRefresh(
        owner,
        {"watch credentials",
         {},
         [](state::Container& container, const online::SecretsApplied&) -> QCoro::Task<void> {
             // The slot list above is empty, so this entry is tied to no single connection.
             // Without a watch object there is nothing to update and it ends quietly.
             if (const auto watch = container.read(sharing::watchUpstreamCredentialsProvider)) {
                 auto refreshing = watch->refresh();
                 co_await std::move(refreshing);
             }
         }});
}

}  // namespace tambrel::shell
