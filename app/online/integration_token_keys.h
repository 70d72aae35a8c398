#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fronts/front_pushes.h"

namespace tambrel::online {

// The integration token store's own secure keys, in the order of the legacy move and of the
// fresh-install purge.
inline constexpr std::array<std::string_view, 6> kIntegrationTokenStoreKeys = {
    "pk_api_token",   "pk_tokens_by_address",       "sp_api_token",
    "flor_api_token", "projection_caps_by_address", "integration_sync_ledger",
};

// ---- Discord keys ------------------------------------------------------------------------------
//
// The Discord sign-in's secure keys, spelled once for its store, its synced slot and the
// fresh-install purge. The expiry holds epoch milliseconds as decimal text (older files: ISO-8601
// local date-time text).
inline constexpr std::string_view kDiscordAccessTokenKey = "discord.oauth.access_token";
inline constexpr std::string_view kDiscordRefreshTokenKey = "discord.oauth.refresh_token";
inline constexpr std::string_view kDiscordExpiresAtKey = "discord.oauth.access_token_expires_at";
inline constexpr std::string_view kDiscordUsernameKey = "discord.oauth.username";
inline constexpr std::string_view kDiscordUserIdKey = "discord.oauth.user_id";
// In the order a sign-out deletes them.
inline constexpr std::array<std::string_view, 5> kDiscordOAuthKeys = {
    kDiscordAccessTokenKey, kDiscordRefreshTokenKey, kDiscordExpiresAtKey, kDiscordUsernameKey,
    kDiscordUserIdKey};

// ---- Companion-bot keys ------------------------------------------------------------------------
//
// The one place the companion bot's secure keys are spelled: the sign-in's token store, the
// synced slot of each instance, the image uploads' token reader and the fresh-install purge all
// build them here.

// The five secure values of one instance's sign-in, in the order of the synced bundle.
enum class CompanionOAuthKey { AccessToken, RefreshToken, ExpiresAt, GrantedScope, AccountLabel };
inline constexpr std::array<CompanionOAuthKey, 5> kCompanionOAuthKeys = {
    CompanionOAuthKey::AccessToken, CompanionOAuthKey::RefreshToken, CompanionOAuthKey::ExpiresAt,
    CompanionOAuthKey::GrantedScope, CompanionOAuthKey::AccountLabel};
inline constexpr std::array<fronts::TallowquillInstanceId, 2> kCompanionInstances = {
    fronts::TallowquillInstanceId::MossVane, fronts::TallowquillInstanceId::Upstream};

// ".oauth.access_token", ".oauth.refresh_token", ".oauth.access_token_expires_at",
// ".oauth.granted_scope", ".oauth.account_label".
[[nodiscard]] constexpr std::string_view companionOAuthSuffix(CompanionOAuthKey key) {
    switch (key) {
        case CompanionOAuthKey::AccessToken:
            return ".oauth.access_token";
        case CompanionOAuthKey::RefreshToken:
            return ".oauth.refresh_token";
        case CompanionOAuthKey::ExpiresAt:
            return ".oauth.access_token_expires_at";
        case CompanionOAuthKey::GrantedScope:
            return ".oauth.granted_scope";
        case CompanionOAuthKey::AccountLabel:
            return ".oauth.account_label";
    }
    return {};
}

// The member of the synced bundle that carries the value: "access", "refresh", "expiresAt",
// "scope", "account".
[[nodiscard]] constexpr std::string_view companionBundleMember(CompanionOAuthKey key) {
    switch (key) {
        case CompanionOAuthKey::AccessToken:
            return "access";
        case CompanionOAuthKey::RefreshToken:
            return "refresh";
        case CompanionOAuthKey::ExpiresAt:
            return "expiresAt";
        case CompanionOAuthKey::GrantedScope:
            return "scope";
        case CompanionOAuthKey::AccountLabel:
            return "account";
    }
    return {};
}

// The instance's member name as stored keys and log lines spell it: "mossVane", "upstream".
[[nodiscard]] constexpr std::string_view companionInstanceName(fronts::TallowquillInstanceId id) {
    return id == fronts::TallowquillInstanceId::MossVane ? "mossVane" : "upstream";
}

// The prefix of an instance's keys: "tallowquill.mossvane", "tallowquill.upstream" (lower case).
[[nodiscard]] constexpr std::string_view companionKeyPrefix(fronts::TallowquillInstanceId id) {
    return id == fronts::TallowquillInstanceId::MossVane ? "tallowquill.mossvane"
                                                         : "tallowquill.upstream";
}

// The instance's integration name, its synced slot: "tallowquill." + member name.
[[nodiscard]] inline std::string companionIntegrationName(fronts::TallowquillInstanceId id) {
    return "tallowquill." + std::string(companionInstanceName(id));
}

// The instance whose integration name this is, or none.
[[nodiscard]] inline std::optional<fronts::TallowquillInstanceId> companionInstanceForName(
    std::string_view integrationName) {
    for (const fronts::TallowquillInstanceId id : kCompanionInstances) {
        if (integrationName == companionIntegrationName(id)) return id;
    }
    return std::nullopt;
}

// The secure key of one of an instance's sign-in values.
[[nodiscard]] inline std::string companionOAuthKey(fronts::TallowquillInstanceId id,
                                                   CompanionOAuthKey key) {
    return std::string(companionKeyPrefix(id)) + std::string(companionOAuthSuffix(key));
}

// The key of the older single-instance layout ("tallowquill.oauth.…"): only ever deleted.
[[nodiscard]] inline std::string legacyCompanionOAuthKey(CompanionOAuthKey key) {
    return "tallowquill" + std::string(companionOAuthSuffix(key));
}

// Every companion secure key: the five of each instance (Mossvane, then upstream), then the five
// older ones.
[[nodiscard]] inline std::vector<std::string> companionSecureKeys() {
    std::vector<std::string> keys;
    for (const fronts::TallowquillInstanceId id : kCompanionInstances) {
        for (const CompanionOAuthKey key : kCompanionOAuthKeys) {
            keys.push_back(companionOAuthKey(id, key));
        }
    }
    for (const CompanionOAuthKey key : kCompanionOAuthKeys) {
        keys.push_back(legacyCompanionOAuthKey(key));
    }
    return keys;
}

}  // namespace tambrel::online
