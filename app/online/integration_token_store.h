#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/shared_start.h"
#include "core/errors.h"
#include "core/json.h"
#include "online/integration_token_keys.h"

namespace tambrel {
class PreferenceStore;
class SecureStorage;
}  // namespace tambrel

namespace tambrel::online {

// Secure storage could not be read for a key; the store's unreadable flag is set.
class TokenStoreUnreadable : public Error {
    TAMBREL_ERROR_CLASS(TokenStoreUnreadable)
public:
    using Error::Error;
};

// The synchronised integration secrets, each compared and applied as one text (a token, or JSON
// with its keys sorted at every level, so equal content gives equal text; empty: not connected).
// "pk" and "projection_caps" are kept per system address, the others once for the device.
inline constexpr std::string_view kSlotPk = "pk";
inline constexpr std::string_view kSlotProjectionCaps = "projection_caps";
inline constexpr std::array<std::string_view, 6> kGlobalIntegrationSlots = {
    "sp", "flor", "pluralsync", "discord", "tallowquill.mossVane", "tallowquill.upstream",
};

// The tokens with which the application talks to outside services, in secure storage behind a
// memory copy. Values that older versions kept in the plain preferences file move into secure
// storage on first use. A secure read that fails sets the unreadable flag (the next one that
// succeeds clears it). A value never reaches a log line.
//
// Requires: `storage` and `preferences` (none: nothing to move) outlive the store. UI thread.
class ProjectionCapabilityStore;

class IntegrationTokenStore {
public:
    IntegrationTokenStore(SecureStorage& storage, PreferenceStore* preferences);
    IntegrationTokenStore(const IntegrationTokenStore&) = delete;
    IntegrationTokenStore& operator=(const IntegrationTokenStore&) = delete;

    // The storage and preferences are going: every read still waiting, and every later one,
    // ends as unreadable without touching them. A read resumed after its container was gone
    // (a provider's build still holding these secrets) thus finds nothing to reach.
    void close() { m_closed = true; }

    // The one-time move of legacy preferences; every operation below waits for it first.
    QCoro::Task<void> ready();
    // The memory copy when it knows the key (also as absent), else a secure read, remembered.
    // Throws TokenStoreUnreadable when the secure read fails.
    QCoro::Task<std::optional<std::string>> readOrThrow(std::string key);
    // As readOrThrow, an unreadable store reading as none.
    QCoro::Task<std::optional<std::string>> read(std::string key);
    QCoro::Task<void> write(std::string key, std::string value);
    QCoro::Task<void> remove(std::string key);
    // A received single-token secret: written when not empty, removed when empty.
    QCoro::Task<void> applySingleToken(std::string key, std::string value);
    [[nodiscard]] bool unreadable() const { return m_unreadable; }
    // Drops the memory copy of a key, so the next read goes to secure storage (after something
    // else deleted it there).
    void forget(const std::string& key) { m_copy.erase(key); }
    // The store of projection grants behind the "projection_caps" slot; until one is attached
    // that slot reads as none and cannot be applied.
    void setProjectionCapabilities(ProjectionCapabilityStore* store) { m_caps = store; }

    // The local value of a slot (the address matters for "pk" and "projection_caps" only);
    // none when the slot is not connected or names nothing known.
    QCoro::Task<std::optional<std::string>> readSlotValue(std::string slot,
                                                          std::optional<std::string> addressKey);
    // Makes the local storage hold `value`; an empty value clears the slot.
    QCoro::Task<void> applySlotValue(std::string slot, std::string value,
                                     std::optional<std::string> addressKey);

    // Which host's PluralKit tokens: those of the host this process's PluralKit clients talk
    // to, or those of the built-in PluralKit host (the ones the slot shares with the user's
    // other devices, and the only ones the older "pk_api_token" ever held).
    enum class PkTokenHost { Clients, BuiltIn };
    // The PluralKit clients of this process talk to `baseUrl` (a developer override) rather than
    // `builtInBaseUrl`: their tokens then live under a key bound to that host (hostBoundKey), so
    // a token given by one host never reaches the other and neither is lost. Set once, before
    // the first read.
    void setPkClientHost(std::string_view baseUrl, std::string_view builtInBaseUrl);
    [[nodiscard]] bool pkClientsUseBuiltInHost() const {
        return m_pkClientKey == pkTokenMapKey(PkTokenHost::BuiltIn);
    }
    // The secure key of the host's token map: "pk_tokens_by_address", or that bound to the
    // clients' host.
    [[nodiscard]] std::string pkTokenMapKey(PkTokenHost host = PkTokenHost::Clients) const;

    // The PluralKit tokens by address key of the host; an absent or empty text or a value that
    // is not an object reads as empty. Throws FormatError for text that is not JSON.
    QCoro::Task<Json> readPkTokenMap(PkTokenHost host = PkTokenHost::Clients);

private:
    QCoro::Task<void> migrate();
    QCoro::Task<std::optional<std::string>> readOAuthSlot(std::string_view slot);
    QCoro::Task<void> applyOAuthSlot(std::string_view slot, const Json& fields);
    QCoro::Task<void> applyPluralSync(const std::string& value);

    SecureStorage& m_storage;
    PreferenceStore* m_prefs;
    std::map<std::string, std::optional<std::string>, std::less<>> m_copy;
    bool m_unreadable = false;
    ProjectionCapabilityStore* m_caps = nullptr;
    std::string m_pkClientKey = "pk_tokens_by_address";
    SharedStart m_ready;
    bool m_closed = false;
};

// JSON text with object keys sorted at every level and no spaces.
[[nodiscard]] std::string canonicalJsonText(const Json& value);

}  // namespace tambrel::online
