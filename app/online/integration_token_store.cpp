#include "online/integration_token_store.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/wizmode_gate.h"
#include "core/secure_storage/secure_storage.h"
#include "online/projection_capability.h"

namespace tambrel::online {
namespace {

constexpr std::string_view kTag = "IntegrationTokenStore";
constexpr std::string_view kPkTokensKey = "pk_tokens_by_address";
constexpr std::string_view kPkWritebackKey = "pk_writeback_enabled_by_address";

const SecureAccess kThisDevice{SecureAccessClass::AfterFirstUnlockThisDevice, false};
const SecureAccess kFirstUnlock{SecureAccessClass::AfterFirstUnlock, false};

struct OAuthField {
    std::string_view name;
    std::string_view key;
};

// The fields of the Discord slot and the keys they live under.
constexpr OAuthField kDiscordFields[] = {{"access", kDiscordAccessTokenKey},
                                         {"refresh", kDiscordRefreshTokenKey},
                                         {"expiresAt", kDiscordExpiresAtKey}};

struct OAuthSlot {
    std::vector<std::pair<std::string, std::string>> fieldKeys;  // field name → secure key
    SecureAccess access;
};

std::optional<OAuthSlot> oauthSlot(std::string_view slot) {
    OAuthSlot out;
    if (slot == "discord") {
        for (const OAuthField& f : kDiscordFields) {
            out.fieldKeys.emplace_back(f.name, std::string(f.key));
        }
        out.access = kFirstUnlock;
        return out;
    }
    // A companion-bot instance's slot is its integration name.
    if (const auto instance = companionInstanceForName(slot)) {
        for (const CompanionOAuthKey key : kCompanionOAuthKeys) {
            out.fieldKeys.emplace_back(companionBundleMember(key), companionOAuthKey(*instance, key));
        }
        out.access = kThisDevice;
        return out;
    }
    return std::nullopt;
}

// The text fields of a slot value: an object's text members; none for a value that is not an
// object. Throws FormatError for text that is not JSON.
Json textFields(const std::string& value) {
    const Json parsed = parseJson(value);
    Json out = Json::object();
    if (!parsed.is_object()) return out;
    for (const auto& [k, v] : parsed.items()) {
        if (v.is_string()) out[k] = v;
    }
    return out;
}

std::string textAt(const Json& fields, std::string_view key) {
    const auto it = fields.find(key);
    return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string canonicalJsonText(const Json& value) {
    // nlohmann's plain json keeps object keys in a sorted map.
    return nlohmann::json::parse(value.dump()).dump();
}

IntegrationTokenStore::IntegrationTokenStore(SecureStorage& storage, PreferenceStore* preferences)
    : m_storage(storage), m_prefs(preferences), m_ready([this] { return migrate(); }) {}

QCoro::Task<void> IntegrationTokenStore::ready() {
    auto waiting = m_ready.run();
    co_await std::move(waiting);
}

QCoro::Task<void> IntegrationTokenStore::migrate() {
    if (m_prefs == nullptr) co_return;
    for (const std::string_view name : kIntegrationTokenStoreKeys) {
        const std::string key(name);
        std::optional<std::string> legacy;
        try {
            legacy = m_prefs->getString(key);
        } catch (...) {
            // Another type under the name: not a token this store ever wrote.
        }
        if (!legacy) continue;
        try {
            auto reading = m_storage.read(key);
            const std::optional<std::string> stored = co_await std::move(reading);
            if (!stored) {
                auto writing = m_storage.write(key, *legacy, kThisDevice);
                co_await std::move(writing);
                m_copy.insert_or_assign(key, *legacy);
            }
            auto removing = m_prefs->remove(key);
            if (!co_await std::move(removing))
                throw IoError("the preferences file was not written");
        } catch (...) {
            logError(kTag, "migrate " + key + " failed: " + errorMessage(std::current_exception()));
        }
    }
}

QCoro::Task<std::optional<std::string>> IntegrationTokenStore::readOrThrow(std::string key) {
    if (m_closed) throw TokenStoreUnreadable("The token store was closed.");
    auto waiting = ready();
    co_await std::move(waiting);
    if (m_closed) throw TokenStoreUnreadable("The token store was closed.");
    if (const auto it = m_copy.find(key); it != m_copy.end()) {
        // A named copy: QCoro's co_return moves from a non-const lvalue, which would empty the
        // cache.
        std::optional<std::string> cached = it->second;
        co_return cached;
    }
    std::optional<std::string> value;
    try {
        auto reading = m_storage.read(key);
        value = co_await std::move(reading);
    } catch (...) {
        if (m_closed) throw TokenStoreUnreadable("The token store was closed.");
        m_unreadable = true;
        const std::string why = errorMessage(std::current_exception());
        logError(kTag, "secure read of " + key + " failed: " + why);
        throw TokenStoreUnreadable("The token store could not be read: " + why);
    }
    if (m_closed) throw TokenStoreUnreadable("The token store was closed.");
    m_unreadable = false;
    m_copy.insert_or_assign(key, value);
    co_return value;
}

QCoro::Task<std::optional<std::string>> IntegrationTokenStore::read(std::string key) {
    try {
        auto reading = readOrThrow(std::move(key));
        co_return co_await std::move(reading);
    } catch (const TokenStoreUnreadable&) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> IntegrationTokenStore::write(std::string key, std::string value) {
    auto waiting = ready();
    co_await std::move(waiting);
    auto writing = m_storage.write(key, value, kThisDevice);
    co_await std::move(writing);
    m_copy.insert_or_assign(std::move(key), std::move(value));
}

QCoro::Task<void> IntegrationTokenStore::remove(std::string key) {
    auto waiting = ready();
    co_await std::move(waiting);
    auto removing = m_storage.remove(key);
    co_await std::move(removing);
    m_copy.insert_or_assign(std::move(key), std::nullopt);
}

QCoro::Task<void> IntegrationTokenStore::applySingleToken(std::string key, std::string value) {
    if (value.empty()) {
        auto removing = remove(std::move(key));
        co_await std::move(removing);
    } else {
        auto writing = write(std::move(key), std::move(value));
        co_await std::move(writing);
    }
}

void IntegrationTokenStore::setPkClientHost(std::string_view baseUrl,
                                            std::string_view builtInBaseUrl) {
    m_pkClientKey = hostBoundKey(kPkTokensKey, baseUrl, builtInBaseUrl);
}

std::string IntegrationTokenStore::pkTokenMapKey(PkTokenHost host) const {
    return host == PkTokenHost::Clients ? m_pkClientKey : std::string(kPkTokensKey);
}

QCoro::Task<Json> IntegrationTokenStore::readPkTokenMap(PkTokenHost host) {
    auto reading = readOrThrow(pkTokenMapKey(host));
    const std::optional<std::string> text = co_await std::move(reading);
    if (!text || text->empty()) co_return Json::object();
    Json map = parseJson(*text);
    co_return map.is_object() ? map : Json::object();
}

QCoro::Task<std::optional<std::string>> IntegrationTokenStore::readOAuthSlot(
    std::string_view slot) {
    const std::optional<OAuthSlot> def = oauthSlot(slot);
    if (!def) co_return std::nullopt;
    Json kept = Json::object();
    for (const auto& [field, key] : def->fieldKeys) {
        auto reading = m_storage.read(key);
        const std::optional<std::string> value = co_await std::move(reading);
        if (value && !value->empty()) kept[field] = *value;
    }
    if (!kept.contains("access") && !kept.contains("refresh")) co_return std::nullopt;
    co_return canonicalJsonText(kept);
}

QCoro::Task<std::optional<std::string>> IntegrationTokenStore::readSlotValue(
    std::string slot, std::optional<std::string> addressKey) {
    if (slot == kSlotPk) {
        if (!addressKey) co_return std::nullopt;
        // The shared slot carries the built-in host's tokens only: one a developer server gave
        // stays on this device.
        auto reading = readPkTokenMap(PkTokenHost::BuiltIn);
        const Json map = co_await std::move(reading);
        const auto it = map.find(*addressKey);
        if (it == map.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
            co_return std::nullopt;
        }
        co_return it->get<std::string>();
    }
    if (slot == kSlotProjectionCaps) {
        if (!addressKey || m_caps == nullptr) co_return std::nullopt;
        auto reading = m_caps->read(*addressKey);
        const std::optional<ProjectionCapability> capability = co_await std::move(reading);
        if (!capability) co_return std::nullopt;
        co_return canonicalJsonText(capability->toJson(m_caps->projectionBaseUrl()));
    }
    if (slot == "sp" || slot == "flor") {
        auto reading = readOrThrow(slot == "sp" ? "sp_api_token" : "flor_api_token");
        co_return co_await std::move(reading);
    }
    if (slot == "pluralsync") {
        auto waiting = ready();
        co_await std::move(waiting);
        auto reading = m_storage.read("pluralsync_jwt");
        const std::optional<std::string> jwt = co_await std::move(reading);
        if (!jwt || jwt->empty()) co_return std::nullopt;
        const auto pref = [&](const char* key) {
            std::optional<std::string> v;
            try {
                if (m_prefs != nullptr) v = m_prefs->getString(key);
            } catch (...) {
            }
            return v.value_or("");
        };
        co_return canonicalJsonText(Json{
            {"email", pref("pluralsync_email")}, {"host", pref("pluralsync_host")}, {"jwt", *jwt}});
    }
    if (oauthSlot(slot)) {
        auto waiting = ready();
        co_await std::move(waiting);
        auto reading = readOAuthSlot(slot);
        co_return co_await std::move(reading);
    }
    co_return std::nullopt;
}

QCoro::Task<void> IntegrationTokenStore::applyOAuthSlot(std::string_view slot, const Json& fields) {
    const std::optional<OAuthSlot> def = oauthSlot(slot);
    if (!def) co_return;
    for (const auto& [field, key] : def->fieldKeys) {
        const std::string value = textAt(fields, field);
        if (!value.empty()) {
            auto writing = m_storage.write(key, value, def->access);
            co_await std::move(writing);
            m_copy.insert_or_assign(std::string(key), value);
        } else {
            auto removing = m_storage.remove(key);
            co_await std::move(removing);
            m_copy.insert_or_assign(std::string(key), std::nullopt);
        }
    }
}

QCoro::Task<void> IntegrationTokenStore::applyPluralSync(const std::string& value) {
    const auto setPref = [this](const char* key, std::string text) -> QCoro::Task<void> {
        if (m_prefs == nullptr) co_return;
        auto setting = m_prefs->setString(key, std::move(text));
        (void)co_await std::move(setting);
    };
    if (value.empty()) {
        if (m_prefs != nullptr) {
            auto disabling = m_prefs->setBool("pluralsync_enabled", false);
            (void)co_await std::move(disabling);
            auto forgetting = m_prefs->remove("pluralsync_email");
            (void)co_await std::move(forgetting);
        }
        for (const char* key : {"pluralsync_jwt", "pluralsync_password"}) {
            auto removing = m_storage.remove(key);
            co_await std::move(removing);
            m_copy.insert_or_assign(key, std::nullopt);
        }
        co_return;
    }
    const Json fields = textFields(value);
    const std::string jwt = textAt(fields, "jwt");
    if (jwt.empty()) co_return;
    const std::string host = textAt(fields, "host");
    const std::string email = textAt(fields, "email");
    const auto stored = [&](const char* key) {
        std::optional<std::string> v;
        try {
            if (m_prefs != nullptr) v = m_prefs->getString(key);
        } catch (...) {
        }
        return v.value_or("");
    };
    if ((!host.empty() && host != stored("pluralsync_host")) ||
        (!email.empty() && email != stored("pluralsync_email"))) {
        // A password belongs to one account on one server.
        auto removing = m_storage.remove("pluralsync_password");
        co_await std::move(removing);
        m_copy.insert_or_assign("pluralsync_password", std::nullopt);
    }
    auto reading = m_storage.read("pluralsync_jwt");
    const std::optional<std::string> current = co_await std::move(reading);
    if (!host.empty()) co_await setPref("pluralsync_host", host);
    if (!email.empty()) co_await setPref("pluralsync_email", email);
    if ((!current || current->empty()) && m_prefs != nullptr) {
        auto enabling = m_prefs->setBool("pluralsync_enabled", true);
        (void)co_await std::move(enabling);
    }
    auto writing = m_storage.write("pluralsync_jwt", jwt, kFirstUnlock);
    co_await std::move(writing);
    m_copy.insert_or_assign("pluralsync_jwt", jwt);
}

QCoro::Task<void> IntegrationTokenStore::applySlotValue(std::string slot, std::string value,
                                                        std::optional<std::string> addressKey) {
    auto waiting = ready();
    co_await std::move(waiting);
    if (slot == kSlotPk) {
        if (!addressKey) co_return;
        auto reading = readPkTokenMap(PkTokenHost::BuiltIn);
        Json map = co_await std::move(reading);
        if (!value.empty()) {
            if (m_prefs != nullptr) {
                Json writeback = Json::object();
                try {
                    if (const auto text = m_prefs->getString(std::string(kPkWritebackKey))) {
                        Json parsed = parseJson(*text);
                        if (parsed.is_object()) writeback = std::move(parsed);
                    }
                } catch (...) {
                    // Not a JSON object: counts as empty.
                }
                const auto it = writeback.find(*addressKey);
                if (it == writeback.end() || !it->is_boolean()) {
                    writeback[*addressKey] = false;
                    auto saving =
                        m_prefs->setString(std::string(kPkWritebackKey), writeback.dump());
                    (void)co_await std::move(saving);
                }
            }
            map[*addressKey] = value;
        } else {
            if (!map.contains(*addressKey)) co_return;
            map.erase(*addressKey);
        }
        if (map.empty()) {
            auto removing = remove(std::string(kPkTokensKey));
            co_await std::move(removing);
        } else {
            auto writing = write(std::string(kPkTokensKey), map.dump());
            co_await std::move(writing);
        }
        co_return;
    }
    if (slot == kSlotProjectionCaps) {
        // Without the grant store the received value stays in the ledger, to be applied later.
        if (m_caps == nullptr) {
            throw StateError(QStringLiteral("projection grants cannot be stored on this device"));
        }
        if (!addressKey) co_return;
        if (value.empty()) {
            auto removing = m_caps->remove(*addressKey);
            co_await std::move(removing);
            co_return;
        }
        const ProjectionCapability capability = ProjectionCapability::fromJson(parseJson(value));
        auto putting = m_caps->put(*addressKey, capability);
        co_await std::move(putting);
        co_return;
    }
    if (slot == "sp" || slot == "flor") {
        auto applying =
            applySingleToken(slot == "sp" ? "sp_api_token" : "flor_api_token", std::move(value));
        co_await std::move(applying);
        co_return;
    }
    if (slot == "pluralsync") {
        auto applying = applyPluralSync(value);
        co_await std::move(applying);
        co_return;
    }
    if (!oauthSlot(slot)) co_return;
    const Json fields = value.empty() ? Json::object() : textFields(value);
    if (slot == "discord") {
        auto reading = m_storage.read(std::string(kDiscordRefreshTokenKey));
        const std::optional<std::string> refresh = co_await std::move(reading);
        if (fields.empty() || textAt(fields, "refresh") != refresh.value_or("")) {
            // Another sign-in: the names of the old one go with it.
            for (const std::string_view key : {kDiscordUsernameKey, kDiscordUserIdKey}) {
                auto removing = m_storage.remove(std::string(key));
                co_await std::move(removing);
                m_copy.insert_or_assign(std::string(key), std::nullopt);
            }
        }
    }
    auto applying = applyOAuthSlot(slot, fields);
    co_await std::move(applying);
}

}  // namespace tambrel::online
