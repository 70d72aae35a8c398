#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fronts/front_pushes.h"
#include "import/import_sources.h"
#include "online/integration_token_keys.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::companion_bot {

using fronts::TallowquillInstanceId;

// "TallowquillInstanceId.mossVane", "TallowquillInstanceId.upstream".
[[nodiscard]] std::string toText(TallowquillInstanceId id);

// Whether an instance can be used on this device.
enum class TallowquillAvailability { NotConfigured, Ready, UnsupportedPlatform };
// "TallowquillAvailability.notConfigured" and the like.
[[nodiscard]] std::string toText(TallowquillAvailability availability);

// The developer-mode base-URL overrides of the two kinds.
inline constexpr char kTallowquillBaseUrlOverrideKey[] = "wizmode.tallowquill_base_url_override";
inline constexpr char kMossvaneBaseUrlOverrideKey[] = "wizmode.mossvane_base_url_override";

// The OAuth application record of one instance: its built-in base URL and client id (build
// settings), its client secret (deployment configuration, empty for a public PKCE client) and
// the developer-mode override of its kind as it was read.
struct TallowquillInstance {
    TallowquillInstanceId id = TallowquillInstanceId::MossVane;
    std::string builtInBaseUrl;
    std::string clientId;
    std::string clientSecret;
    std::optional<std::string> baseUrlOverride;

    // The effective base URL: the override when one is set, else the built-in one; never with a
    // trailing "/".
    [[nodiscard]] std::string baseUrl() const;
    // The client secret to send: only to the built-in host, never to an overridden one.
    [[nodiscard]] std::string secretToSend() const;

    // "TallowquillInstance(mossVane, <effective base URL>)".
    [[nodiscard]] std::string toText() const;

    [[nodiscard]] std::string_view name() const;        // "mossVane"
    [[nodiscard]] std::string keyPrefix() const;        // "tallowquill.mossvane"
    [[nodiscard]] std::string integrationName() const;  // "tallowquill.mossVane"
    // Whether an override points the instance away from its built-in host.
    [[nodiscard]] bool isOverridden() const;
    // The secure keys of the sign-in, bound to the effective host (hostBoundKey): those of the
    // built-in host are the synced ones; a sign-in at an overriding host has keys of its own.
    [[nodiscard]] std::string oauthKey(online::CompanionOAuthKey key) const;
    [[nodiscard]] std::string accessTokenKey() const;
    [[nodiscard]] std::string refreshTokenKey() const;
    [[nodiscard]] std::string expiresAtKey() const;
    [[nodiscard]] std::string grantedScopeKey() const;
    [[nodiscard]] std::string accountLabelKey() const;
    [[nodiscard]] std::string switchCursorKey() const;  // preferences
    [[nodiscard]] std::string lastPullKey() const;      // preferences
    [[nodiscard]] std::string lastPushKey() const;      // preferences
    [[nodiscard]] std::string aiApEnabledKey() const;   // preferences
    // Bundle member ("access", "refresh", "expiresAt", "scope", "account") → secure key (bound
    // to the effective host, as above).
    [[nodiscard]] std::map<std::string, std::string> storageKeys() const;
};

// The built-in row of an instance, with the override of its kind read from `preferences` (none:
// no override). Read again at every use, so a changed override applies at once.
[[nodiscard]] TallowquillInstance tallowquillInstanceFor(
    TallowquillInstanceId id, const PreferenceStore* preferences = nullptr);
// Both rows in table order (mossVane, upstream).
[[nodiscard]] std::array<TallowquillInstance, 2> tallowquillInstances(
    const PreferenceStore* preferences = nullptr);

// True unless `baseUrl` is one of the built-in base URLs and `clientId` is the client id
// registered for another built-in base URL. Exact comparisons.
[[nodiscard]] bool clientIdMatchesBaseUrl(std::string_view baseUrl, std::string_view clientId);
// The same against given known (base URL, client id) pairs.
[[nodiscard]] bool clientIdMatchesBaseUrl(
    std::string_view baseUrl, std::string_view clientId,
    const std::vector<std::pair<std::string, std::string>>& knownPairs);

// Ready when the client id is set and clientIdMatchesBaseUrl of the effective base URL holds; the
// client secret is optional (a public client signs in with PKCE alone).
[[nodiscard]] TallowquillAvailability tallowquillInstanceAvailability(
    const TallowquillInstance& instance);

// The usable instances in table order: ready ones, each effective base URL only once (so with
// both kinds overridden to one service only mossVane remains).
[[nodiscard]] std::vector<TallowquillInstance> configuredTallowquillInstances(
    const PreferenceStore* preferences);
// The same rule over given rows.
[[nodiscard]] std::vector<TallowquillInstance> configuredTallowquillInstances(
    const std::vector<TallowquillInstance>& rows);

// The instance that serves a source: TallowQuill gives upstream, every other source mossVane.
[[nodiscard]] TallowquillInstanceId tallowquillInstanceConfig(importing::IntegrationSource source);

// The scopes a sign-in asks for, in order; mossVane adds "fronts:read".
[[nodiscard]] std::vector<std::string> scopesFor(TallowquillInstanceId id);

// Trimmed; empty means none; one trailing "/" removed.
[[nodiscard]] std::optional<std::string> normalizedBaseUrl(std::optional<std::string_view> text);

}  // namespace tambrel::companion_bot
