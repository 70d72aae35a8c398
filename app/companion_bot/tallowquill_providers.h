#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "companion_bot/loopback_web_auth.h"
#include "companion_bot/tallowquill_instance.h"
#include "companion_bot/tallowquill_oauth.h"
#include "core/state/state_container.h"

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

// Hands the image uploads' Mossvane token reader the mossVane client's refresh, so an expired
// upload token is renewed the way every other companion request renews it.
void installMossvaneRefresher(state::Container& container);

// Signs both instances out and deletes the keys of the older single-instance layout: what the
// removal of the last system does to the companion bot.
QCoro::Task<void> clearCompanionData(state::Container& container);

}  // namespace tambrel::companion_bot
