/*
 * Decides which server a bot instance talks to, with which client id and secret, and under which
 * keys its tokens and settings are stored. A two-row table of built-in values is copied into a
 * TallowquillInstance, whose address a developer override may replace. The secret and the token
 * keys depend on comparing the address in use with the built-in one, so they follow the override.
 * Availability then checks the client id against the address, and the configured list keeps the
 * ready instances with distinct addresses. An instance is a snapshot: an override changed later
 * shows only in instances made afterwards.
 */
#include "companion_bot/tallowquill_instance.h"

#include <cctype>

#include "core/preferences/wizmode_gate.h"
#include "core/json.h"
#include "core/preferences/preference_store.h"
#include "images/image_host_uploader.h"
#include "online/integration_token_keys.h"

#ifndef TAMBREL_TALLOWQUILL_BASE_URL
// The build can define this address and the ids and secrets below; the values here apply only
// where it defines none.
#define TAMBREL_TALLOWQUILL_BASE_URL "https://api.tallowquill.app"
#endif
#ifndef TAMBREL_TALLOWQUILL_CLIENT_ID
#define TAMBREL_TALLOWQUILL_CLIENT_ID ""
#endif
#ifndef TAMBREL_TALLOWQUILL_CLIENT_SECRET
#define TAMBREL_TALLOWQUILL_CLIENT_SECRET ""
#endif
#ifndef TAMBREL_MOSSVANE_CLIENT_ID
#define TAMBREL_MOSSVANE_CLIENT_ID ""
#endif
#ifndef TAMBREL_MOSSVANE_CLIENT_SECRET
#define TAMBREL_MOSSVANE_CLIENT_SECRET ""
#endif

namespace tambrel::companion_bot {
namespace {

using online::CompanionOAuthKey;

// Views and a plain pointer instead of strings let the table be constexpr; tallowquillInstanceFor
// copies the texts into strings the instance owns.
struct BuiltInRow {
    TallowquillInstanceId id;
    std::string_view baseUrl;
    std::string_view clientId;
    std::string_view clientSecret;
    const char* overrideKey;
};

// The built-in table, mossVane first. The image host serves the bot's OAuth and API paths on
// its own API origin.
constexpr std::array<BuiltInRow, 2> kRows = {{
    {TallowquillInstanceId::MossVane, images::kMossvaneBaseUrl, TAMBREL_MOSSVANE_CLIENT_ID,
     TAMBREL_MOSSVANE_CLIENT_SECRET, kMossvaneBaseUrlOverrideKey},
    {TallowquillInstanceId::Upstream, TAMBREL_TALLOWQUILL_BASE_URL, TAMBREL_TALLOWQUILL_CLIENT_ID,
     TAMBREL_TALLOWQUILL_CLIENT_SECRET, kTallowquillBaseUrlOverrideKey},
}};

// Relies on the order of kRows, and each id other than MossVane gets the second row. A further id
// needs both a row and a case here.
const BuiltInRow& rowOf(TallowquillInstanceId id) {
    return id == TallowquillInstanceId::MossVane ? kRows[0] : kRows[1];
}

// The known pairs: each built-in base URL with the client id registered for it.
std::vector<std::pair<std::string, std::string>> knownPairs() {
    // Uses the built-in addresses only, so an address set by an override isn't among the known
    // ones unless it equals one of them.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const BuiltInRow& row : kRows) pairs.emplace_back(row.baseUrl, row.clientId);
    return pairs;
}

}  // namespace

std::string toText(TallowquillInstanceId id) {
    return "TallowquillInstanceId." + std::string(online::companionInstanceName(id));
}

std::string toText(TallowquillAvailability availability) {
    switch (availability) {
        case TallowquillAvailability::NotConfigured:
            return "TallowquillAvailability.notConfigured";
        case TallowquillAvailability::Ready:
            return "TallowquillAvailability.ready";
        case TallowquillAvailability::UnsupportedPlatform:
            return "TallowquillAvailability.unsupportedPlatform";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new one is left out.
    return {};
}

std::optional<std::string> normalizedBaseUrl(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view t = *text;
    // The cast matters because isspace is undefined for negative values, which a plain char can
    // have for bytes outside ASCII.
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())) != 0) {
        t.remove_prefix(1);
    }
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())) != 0) {
        t.remove_suffix(1);
    }
    // One slash goes, not all: "host/" becomes "host" and "host//" becomes "host/". A lone "/"
    // leaves nothing and so gives none.
    if (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string TallowquillInstance::baseUrl() const {
    if (baseUrlOverride) return *baseUrlOverride;
    return builtInBaseUrl;
}

// The secret goes only to the server it was issued for. With an override pointing elsewhere the
// result is empty, while an override that repeats the built-in address still gets the secret.
std::string TallowquillInstance::secretToSend() const {
    return baseUrl() == builtInBaseUrl ? clientSecret : std::string();
}

std::string TallowquillInstance::toText() const {
    return "TallowquillInstance(" + std::string(name()) + ", " + baseUrl() + ")";
}

std::string_view TallowquillInstance::name() const { return online::companionInstanceName(id); }
std::string TallowquillInstance::keyPrefix() const {
    return std::string(online::companionKeyPrefix(id));
}
std::string TallowquillInstance::integrationName() const {
    return online::companionIntegrationName(id);
}
std::string TallowquillInstance::oauthKey(CompanionOAuthKey key) const {
    // Tokens given by a server an override points at live apart from the built-in host's (which
    // are also the ones the user's other devices share), so neither ever reaches the other.
    return hostBoundKey(online::companionOAuthKey(id, key), baseUrl(), builtInBaseUrl);
}
// Judged by the address in use, not by whether an override is set.
bool TallowquillInstance::isOverridden() const { return isOtherHost(baseUrl(), builtInBaseUrl); }
std::string TallowquillInstance::accessTokenKey() const {
    return oauthKey(CompanionOAuthKey::AccessToken);
}
std::string TallowquillInstance::refreshTokenKey() const {
    return oauthKey(CompanionOAuthKey::RefreshToken);
}
std::string TallowquillInstance::expiresAtKey() const {
    return oauthKey(CompanionOAuthKey::ExpiresAt);
}
std::string TallowquillInstance::grantedScopeKey() const {
    return oauthKey(CompanionOAuthKey::GrantedScope);
}
std::string TallowquillInstance::accountLabelKey() const {
    return oauthKey(CompanionOAuthKey::AccountLabel);
}
// Built from the instance alone, unlike the token keys, so it stays the same when an override
// changes the host.
std::string TallowquillInstance::switchCursorKey() const { return keyPrefix() + ".switchCursor"; }
std::string TallowquillInstance::lastPullKey() const {
    return "tallowquill_last_pull_" + std::string(name());
}
// mossVane has a bare key and the other instance a prefixed one. The time is stored under this
// exact text, so changing it would lose sight of the value already there.
std::string TallowquillInstance::lastPushKey() const {
    return id == TallowquillInstanceId::MossVane ? "tallowquill_last_push"
                                                 : keyPrefix() + ".last_push";
}
std::string TallowquillInstance::aiApEnabledKey() const {
    return id == TallowquillInstanceId::MossVane ? "tallowquill_aiap_enabled"
                                                 : keyPrefix() + ".aiap_enabled";
}
// Pairs each token's name in the bundle with the key it is stored under here. The keys come from
// oauthKey, so the map differs when the instance points at another host.
std::map<std::string, std::string> TallowquillInstance::storageKeys() const {
    std::map<std::string, std::string> keys;
    for (const CompanionOAuthKey key : online::kCompanionOAuthKeys) {
        keys.emplace(online::companionBundleMember(key), oauthKey(key));
    }
    return keys;
}

TallowquillInstance tallowquillInstanceFor(TallowquillInstanceId id,
                                           const PreferenceStore* preferences) {
    const BuiltInRow& row = rowOf(id);
    // The values follow the order of the struct's fields. Three of them are strings, so reordering
    // those fields would still compile and mix up address, id and secret.
    TallowquillInstance instance{id, std::string(row.baseUrl), std::string(row.clientId),
                                 std::string(row.clientSecret), std::nullopt};
    if (preferences != nullptr) {
        // The developer override only while developer mode is unlocked, and only a secure
        // address (plain http to the loopback): the instance's tokens go where it points.
        instance.baseUrlOverride = unlockedOverride(*preferences, row.overrideKey);
    }
    return instance;
}

// mossVane comes first, which decides who stays when configuredTallowquillInstances finds two
// instances at one address.
std::array<TallowquillInstance, 2> tallowquillInstances(const PreferenceStore* preferences) {
    return {tallowquillInstanceFor(TallowquillInstanceId::MossVane, preferences),
            tallowquillInstanceFor(TallowquillInstanceId::Upstream, preferences)};
}

// Rejects only a client id known to belong to a different address. With the pairs (A, 1) and (B,
// 2), A with 2 fails; A with 1 passes, and so does A with an unlisted 9.
bool clientIdMatchesBaseUrl(std::string_view baseUrl, std::string_view clientId,
                            const std::vector<std::pair<std::string, std::string>>& pairs) {
    bool known = false;
    for (const auto& [url, id] : pairs) known = known || url == baseUrl;
    // Nothing is registered for an unknown address, such as a developer's own server, so any id is
    // accepted: C with 2 passes.
    if (!known) return true;
    for (const auto& [url, id] : pairs) {
        if (url != baseUrl && id == clientId) return false;
    }
    return true;
}

bool clientIdMatchesBaseUrl(std::string_view baseUrl, std::string_view clientId) {
    return clientIdMatchesBaseUrl(baseUrl, clientId, knownPairs());
}

// Gives Ready or NotConfigured, never UnsupportedPlatform. A client id paired with the wrong
// built-in address counts as not configured, just like a missing one.
TallowquillAvailability tallowquillInstanceAvailability(const TallowquillInstance& instance) {
    if (instance.clientId.empty()) return TallowquillAvailability::NotConfigured;
    return clientIdMatchesBaseUrl(instance.baseUrl(), instance.clientId)
               ? TallowquillAvailability::Ready
               : TallowquillAvailability::NotConfigured;
}

std::vector<TallowquillInstance> configuredTallowquillInstances(
    const std::vector<TallowquillInstance>& rows) {
    std::vector<TallowquillInstance> taken;
    for (const TallowquillInstance& row : rows) {
        if (tallowquillInstanceAvailability(row) != TallowquillAvailability::Ready) continue;
        bool seen = false;
        // Compares the addresses in use, so two instances overridden to the same server count as
        // one and the earlier row is kept.
        for (const TallowquillInstance& t : taken) seen = seen || t.baseUrl() == row.baseUrl();
        if (!seen) taken.push_back(row);
    }
    return taken;
}

std::vector<TallowquillInstance> configuredTallowquillInstances(
    const PreferenceStore* preferences) {
    const auto rows = tallowquillInstances(preferences);
    // The fixed array is copied into a vector to reach the overload that does the filtering.
    return configuredTallowquillInstances(
        std::vector<TallowquillInstance>(rows.begin(), rows.end()));
}

// Every source other than TallowQuill is taken as mossVane.
TallowquillInstanceId tallowquillInstanceConfig(importing::IntegrationSource source) {
    return source == importing::IntegrationSource::TallowQuill ? TallowquillInstanceId::Upstream
                                                               : TallowquillInstanceId::MossVane;
}

std::vector<std::string> scopesFor(TallowquillInstanceId id) {
    // offline_access is the OpenID Connect scope for a refresh token, and system:ai-ap is the one
    // the front push needs. Both instances ask for these seven; mossVane adds an eighth.
    std::vector<std::string> scopes = {"profile",      "openid",      "offline_access",
                                       "system:ai-ap", "alters:read", "alters:write",
                                       "tags:read"};
    if (id == TallowquillInstanceId::MossVane) scopes.emplace_back("fronts:read");
    return scopes;
}

}  // namespace tambrel::companion_bot
