#pragma once

// Each system's PluralKit connection on this device: its token (secure storage, by address key),
// its write-back switch and the time of its last pull (preferences), with the older single-system
// values kept for the active system.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "online/integration_token_store.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::pluralkit {

inline constexpr const char* kPkTokensByAddressKey = "pk_tokens_by_address";
inline constexpr const char* kPkApiTokenKey = "pk_api_token";
inline constexpr const char* kPkWritebackByAddressKey = "pk_writeback_enabled_by_address";
inline constexpr const char* kPkLastSyncByAddressKey = "pk_last_sync_by_address";
inline constexpr const char* kPkLastSyncKey = "pk_last_sync";
inline constexpr const char* kPkFrontSyncBookkeepingKey = "pk_front_sync_bookkeeping_by_address";
inline constexpr const char* kPkSyncAutoEnabledOnceKey = "pk_sync_auto_enabled_once";

using PkTokenMap = std::map<std::string, std::string>;  // address key → token

using PkTokenHost = online::IntegrationTokenStore::PkTokenHost;

// The token map of the host (by default the one this process's PluralKit clients talk to); an
// unreadable secure storage reads as no tokens. Entries whose key is no address key or whose
// value is no non-empty text are left out.
[[nodiscard]] QCoro::Task<PkTokenMap> readPkTokensByAddress(
    online::IntegrationTokenStore& tokens, PkTokenHost host = PkTokenHost::Clients);
// The same, for a rewrite: an unreadable secure storage throws TokenStoreUnreadable, so that it
// is never overwritten with a smaller map.
[[nodiscard]] QCoro::Task<PkTokenMap> loadPkTokensByAddress(online::IntegrationTokenStore& tokens);

// The address's token for the host; with no token stored for any system, the older
// "pk_api_token", which only the built-in host is ever handed. A map with tokens only for other
// systems never falls back.
[[nodiscard]] QCoro::Task<std::optional<std::string>> readPkApiToken(
    online::IntegrationTokenStore& tokens, std::optional<std::string> addressKey,
    PkTokenHost host = PkTokenHost::Clients);

// The write-back switches: only boolean entries under address keys count.
[[nodiscard]] std::map<std::string, bool> parseWritebackFlagsByAddress(
    const std::optional<std::string>& stored);
[[nodiscard]] bool isPkWritebackEnabled(const PreferenceStore& preferences,
                                        const std::string& addressKey);
// The write-back switch of the registry's active system; false when no system is active (the
// preferences are then not read).
[[nodiscard]] bool pkWritebackEnabledForActiveSystem(state::Container& container);
[[nodiscard]] QCoro::Task<bool> isPkWritebackEnabledForActiveSystem(state::Container& container);
// The stored time of the last applied pull of the address, milliseconds; none when absent or
// unreadable.
[[nodiscard]] std::optional<int64_t> readPkLastSyncByAddress(const PreferenceStore& preferences,
                                                             const std::string& addressKey);

// ---- Changes: each bumps its version counter and the integration token version -------------

// setPkWritebackEnabled answers whether the preferences file took the change (a refused write
// keeps it in memory until the app ends).
QCoro::Task<bool> setPkWritebackEnabled(state::Container& container, std::string addressKey,
                                        bool enabled);
QCoro::Task<void> forgetPkWritebackFlag(state::Container& container, std::string addressKey);
// Removes everything kept for the system's PluralKit connection: its token (throws
// TokenStoreUnreadable before any change when secure storage cannot be read), for the active
// system the older token and "pk_last_sync", its last-sync and front-sync bookkeeping entries
// and its write-back switch.
QCoro::Task<void> forgetPkToken(state::Container& container, std::string addressKey);
// The first connection switches background sync on, once ever; it never switches it off.
QCoro::Task<void> enablePkSyncOnce(state::Container& container);

// The member service's view of the connections: tokens from the loaded token map (none until it
// has loaded: the first ask starts the load), the older token for the active system while no
// system has one of its own, and the active system's write-back switch.
[[nodiscard]] state::Override pkConnectionLookupOverride();

// ---- Providers ---------------------------------------------------------------------------

extern const state::NotifierProvider<state::VersionCounter> pkTokenMapVersionProvider;
extern const state::NotifierProvider<state::VersionCounter> pkWritebackVersionProvider;
extern const state::AsyncProvider<PkTokenMap> pkTokenMapProvider;
// The active system's token (none without an active system).
extern const state::AsyncProvider<std::optional<std::string>> pkApiTokenProvider;
// Whether the active system has a PluralKit token at all: false while none is stored, while the
// token is being read and when it could not be read. Screens watch it to offer PluralKit.
extern const state::Provider<bool> pkConfiguredProvider;
// The active system's last pull, milliseconds; without an active system, "pk_last_sync".
extern const state::AsyncProvider<std::optional<int64_t>> pkLastSyncTimeProvider;
// Whether secure storage could not be read when the token map was last read.
extern const state::AsyncProvider<bool> pkTokenStoreUnreadableProvider;

}  // namespace tambrel::pluralkit
