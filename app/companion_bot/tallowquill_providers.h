#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "companion_bot/loopback_web_auth.h"
#include "companion_bot/tallowquill_api.h"
#include "companion_bot/tallowquill_instance.h"
#include "companion_bot/tallowquill_oauth.h"
#include "core/state/state_container.h"
#include "richtext/proxy_backend.h"

namespace tambrel::companion_bot {

// How the container opens the system browser for a sign-in: none until the application hands in
// its URL opener (a sign-in then fails with "the system browser could not be opened").
extern const state::Provider<BrowserOpener> systemBrowserProvider;

// The OAuth client of each instance, made on first use and kept for the container's life, over
// the container's secure storage, clock, HTTP client maker and integration secrets; none without
// secure storage.
extern const state::ProviderFamily<std::shared_ptr<TallowquillOAuth>, TallowquillInstanceId>
    tallowQuillOAuthProvider;
// Whether the instance can be used (the built-in row with the developer override of its kind).
extern const state::ProviderFamily<TallowquillAvailability, TallowquillInstanceId>
    tallowQuillAvailabilityProvider;
// Signed in: an access or a refresh token is stored. Invalidated after a sign-in or sign-out.
extern const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillLinkedProvider;
// The instance's AI/AP switch; false when absent.
extern const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillAiApEnabledProvider;
// The instance's last AI/AP push (epoch ms); none when absent or not a date-time.
extern const state::AsyncProviderFamily<std::optional<int64_t>, TallowquillInstanceId>
    tallowQuillLastPushTimeProvider;
// Signed in with "system:ai-ap" granted.
extern const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillAiApScopeProvider;
// Ready, switched on, signed in and granted, tested in that order.
extern const state::AsyncProviderFamily<bool, TallowquillInstanceId> tallowQuillAiApReadyProvider;

// The API client of each instance, with the instance's validAccessToken as its token source (a
// refused token renewed through the same client) and an HTTP client of its own, closed when the
// provider is disposed; none without secure storage.
extern const state::ProviderFamily<std::shared_ptr<TallowquillApi>, TallowquillInstanceId>
    tallowQuillApiProvider;
// The stored granted scope holds "alters:write"; worked out again after a sign-in or sign-out.
extern const state::AsyncProviderFamily<bool, TallowquillInstanceId>
    tallowQuillAltersWriteScopeProvider;
// The account label of a signed-in instance; none when not signed in or none stored.
extern const state::AsyncProviderFamily<std::optional<std::string>, TallowquillInstanceId>
    tallowQuillAccountProvider;
// The instance's last switch pull (epoch ms); none when absent or not a date-time.
extern const state::AsyncProviderFamily<std::optional<int64_t>, TallowquillInstanceId>
    tallowQuillLastPullTimeProviderFamily;
// The bot lookups (a server, the tags, the alter listing, one alter) keep their answer, a failure
// included, for five minutes after the last screen that showed it, then are dropped and fetched
// again when next shown. Called at the start of each lookup's build.
void keepLookupAlive(state::Ref& ref);

// The system's tags at the instance; empty unless signed in.
extern const state::AsyncProviderFamily<std::vector<TallowquillTag>, TallowquillInstanceId>
    tallowQuillTagsProvider;
// A Discord server through the Mossvane instance; none for an empty id or while not signed in.
extern const state::AsyncProviderFamily<std::optional<TallowquillGuild>, std::string> mossVaneGuild;

struct EditableTallowquillInstance {
    TallowquillInstance instance;
    bool canWrite = false;
    bool operator==(const EditableTallowquillInstance& other) const {
        return instance.id == other.instance.id && instance.baseUrl() == other.instance.baseUrl() &&
               canWrite == other.canWrite;
    }
};
// The configured instances that are signed in, in order, each with whether it may edit alters.
extern const state::AsyncProvider<std::vector<EditableTallowquillInstance>>
    tallowQuillEditableInstancesProvider;

using richtext::ProxyBackend;

// The proxy backend the user chose for the active system: its entry ("pluralkit" or
// "tallowquill") in the preference "primary_proxy_backend_by_address", a JSON object by address
// key; none without an active system or a readable entry.
extern const state::AsyncProvider<std::optional<ProxyBackend>> primaryProxyBackendProvider;
// The chosen backend, else the only candidate: PluralKit with a PluralKit token for the active
// system, Tallowquill with the Mossvane instance signed in; none for no or both candidates.
extern const state::AsyncProvider<std::optional<ProxyBackend>> effectivePrimaryProxyBackendProvider;
inline constexpr char kPrimaryProxyBackendKey[] = "primary_proxy_backend_by_address";

// Installs the companion-bot instances and their alter writers for the member push.
[[nodiscard]] state::Override tallowquillInstancesOverride();

// Hands the image uploads' Mossvane token reader the mossVane client's refresh, so an expired
// upload token is renewed the way every other companion request renews it.
void installMossvaneRefresher(state::Container& container);

// Signs both instances out, has the wearable's credentials gathered again (`refreshWearable`,
// when given), deletes the keys of the older single-instance layout and each instance's AI/AP
// and last-push preferences: what the removal of the last system does to the companion bot.
// Never stops at a failing step: each failure is logged and the next step runs.
QCoro::Task<void> clearCompanionData(state::Container& container,
                                     std::function<QCoro::Task<void>()> refreshWearable = {});

}  // namespace tambrel::companion_bot
