#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "online/integration_secret_ledger.h"
#include "online/integration_token_store.h"
#include "online/projection_capability.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
class PreferenceStore;
class SecureStorage;
}  // namespace tambrel
namespace tambrel::sync {
class PassSideSync;
namespace wtp {
class WtpSession;
}
}  // namespace tambrel::sync

namespace tambrel::online {

// The process's integration secrets: the token store, the reconnect marks, the ledger and the
// projection grants, and the listeners of their two signals (secrets changed here, secrets
// received from another device). Requires: the storage, preferences and clock outlive it. UI
// thread only.
class IntegrationSecrets {
public:
    IntegrationSecrets(SecureStorage& storage, PreferenceStore& preferences, const Clock& clock,
                       std::string projectionBaseUrl);
    IntegrationSecrets(const IntegrationSecrets&) = delete;
    IntegrationSecrets& operator=(const IntegrationSecrets&) = delete;

    IntegrationTokenStore tokens;
    IntegrationReconnect reconnect;
    IntegrationSecretLedger ledger;
    ProjectionCapabilityStore projections;

    // Listeners stay for the object's life and are called in the order added; one added under
    // the name of an earlier one replaces it (a root view that starts again wires itself once).
    void onChanged(std::function<void()> listener, std::string name = {}) {
        put(m_changed, std::move(name), std::move(listener));
    }
    void onApplied(std::function<void(const SecretsApplied&)> listener, std::string name = {}) {
        put(m_applied, std::move(name), std::move(listener));
    }
    void onReconnectChanged(std::function<void(const std::string&)> listener,
                            std::string name = {}) {
        put(m_reconnect, std::move(name), std::move(listener));
    }

private:
    template <typename F>
    using Listeners = std::vector<std::pair<std::string, F>>;
    template <typename F>
    static void put(Listeners<F>& list, std::string name, F listener) {
        for (auto& [known, existing] : list) {
            if (!name.empty() && known == name) {
                existing = std::move(listener);
                return;
            }
        }
        list.emplace_back(std::move(name), std::move(listener));
    }

    Listeners<std::function<void()>> m_changed;
    Listeners<std::function<void(const SecretsApplied&)>> m_applied;
    Listeners<std::function<void(const std::string&)>> m_reconnect;
};

// The process's secrets once start-up made them; null before (and in tests that need none).
extern const state::NotifierProvider<
    state::SimpleValueNotifier<std::shared_ptr<IntegrationSecrets>>>
    integrationSecretsProvider;

// Makes the secrets over `storage` and the container's preferences and clock and puts them in
// the container; the projection base URL is that of the online account's endpoint. Does nothing
// when they exist or the container has no preferences. Requires: `storage` outlives the
// container.
std::shared_ptr<IntegrationSecrets> installIntegrationSecrets(state::Container& container,
                                                              SecureStorage& storage);

// Whether the registry has the system as one the user owns (also locked private): only such
// systems carry integration secrets.
[[nodiscard]] bool userOwnsSystem(state::Container& container,
                                  const willow::WillowAddress& address);

// True when the active system is owned by the user (also locked private) and syncs through the
// online account: its integration connections then travel to its other devices.
extern const state::Provider<bool> integrationSecretsSyncedProvider;
// Per integration kind ("discord", "tallowquill.mossVane", ...): whether its needs-reconnect
// mark is stored; rebuilt whenever a mark is stored or cleared.
extern const state::ProviderFamily<bool, std::string> integrationNeedsReconnectProvider;
// Bumped when received secrets were applied, so that what shows them reloads.
extern const state::NotifierProvider<state::VersionCounter> integrationSecretsVersionProvider;

// The exchange of the secrets on one session, over the container's keystore, secrets, native
// library and clock; null when the secrets or the keystore are missing. Requires: the container
// outlives the result.
[[nodiscard]] std::function<
    std::shared_ptr<sync::PassSideSync>(std::shared_ptr<sync::wtp::WtpSession>)>
integrationSecretSideSyncFactory(state::Container& container);

// ---- Refresh after received secrets ---------------------------------------------------------

// What one integration reloads when secrets it uses arrived from another device. Every
// integration adds itself once, at start-up, to its container's list.
struct IntegrationRefresh {
    std::string name;
    std::set<std::string> slotNames;  // empty: every event
    std::function<QCoro::Task<void>(state::Container&, const SecretsApplied&)> reload;
};
// The refreshes of one container, in the order added; a second container starts with none.
struct IntegrationRefreshes {
    std::vector<IntegrationRefresh> list;
};
extern const state::Provider<std::shared_ptr<IntegrationRefreshes>> integrationRefreshesProvider;
// Adds the refresh to the container's list; a name already there is kept and this one dropped.
void addIntegrationRefresh(state::Container& container, IntegrationRefresh refresh);

// Runs the refreshes whose slots meet the event's, in the order added; the first failure is
// logged ("[integration-secrets] refresh after sync failed: ...") and ends the refresh.
QCoro::Task<void> refreshIntegrationSecretsAfterSync(state::Container& container,
                                                     SecretsApplied applied);
// Runs a sign-in check of a service whose sign-in arrived; its failure is logged
// ("[integration-secrets] <service> sign-in check: ...") and goes no further.
QCoro::Task<void> runSignInCheck(std::function<QCoro::Task<void>()> check, std::string service);

// ---- The legacy PluralKit token ----------------------------------------------------------------

// Copies the active system's PluralKit token to "pk_api_token" for older readers; with no token
// for it while other systems have one, deletes that key and "pk_last_sync". An empty token map
// leaves both.
QCoro::Task<void> mirrorPkTokenToLegacyKey(IntegrationTokenStore& tokens,
                                           PreferenceStore* preferences,
                                           std::optional<std::string> activeAddressKey);

}  // namespace tambrel::online

namespace tambrel::online {

// Keeps "pk_api_token" in step with the active system's PluralKit token: mirrors it once when
// first read and again whenever the active system changes or received secrets were applied.
extern const state::Provider<bool> activeSystemTokenMirrorProvider;

}  // namespace tambrel::online

namespace tambrel::online {

struct OnlinePassContext;

// ---- Pulling the active system's secrets now ------------------------------------------------

// Pulls the secrets of `address` (one slot, or all) from the sync server at `url` on a session of
// its own, which is finished also when the pull fails; a failure reaches the caller.
QCoro::Task<void> pullIntegrationSecretsFor(willow::WillowAddress address, std::string url,
                                            const OnlinePassContext& context,
                                            std::optional<std::string> slot);
// The same for the active system, when the user owns it, its cloud sync is on and a sync server
// is set; otherwise it completes without a session. Throws WillowKeystoreException when no
// keystore is installed.
QCoro::Task<void> pullActiveSystemSecrets(state::Container& container,
                                          const OnlinePassContext& context,
                                          std::optional<std::string> slot);

// The pull hook the sign-in code calls around a token refresh, to pick up a sign-in another
// device renewed; empty while the first frame has not published it.
using IntegrationSecretPullHook = std::function<QCoro::Task<void>(std::optional<std::string> slot)>;
extern const state::NotifierProvider<state::SimpleValueNotifier<IntegrationSecretPullHook>>
    integrationSecretPullHookProvider;

}  // namespace tambrel::online
