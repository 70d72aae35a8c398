#pragma once

// What is left of PluralKit's live dispatch updates, which are retired: cancelling the
// subscriptions older versions stored, forgetting them, the idle wake-socket registry and the
// one-time notice that tells the user how to free PluralKit's webhook slot.

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/errors.h"
#include "core/json.h"
#include "core/state/state_container.h"

namespace tambrel {
class HttpClient;
class PreferenceStore;
}  // namespace tambrel

namespace tambrel::pluralkit {

inline constexpr const char* kPkDispatchSinceKey = "pk_dispatch_since_by_address";
inline constexpr const char* kPkWebhookClearCommand = "pk;system webhook -clear";

// The relay refused or could not be reached: "PkDispatchRelayException(<status>): <message>".
class PkDispatchRelayException : public Error {
    TAMBREL_ERROR_CLASS(PkDispatchRelayException)
public:
    PkDispatchRelayException(const std::string& message, std::optional<int> status);
    [[nodiscard]] std::optional<int> status() const { return m_status; }

private:
    std::optional<int> m_status;
};

// The dispatch relay of the online service's sync host. Owns its HTTP client.
class PkDispatchRelayClient {
public:
    static constexpr int64_t kTimeoutMs = 15'000;

    PkDispatchRelayClient(std::string baseUrl, std::unique_ptr<HttpClient> http);
    ~PkDispatchRelayClient();

    // POSTs JSON (no authorization: the body's wake token proves the subscription). 200 gives
    // the answer as an object ({} when empty or unreadable); anything else throws.
    [[nodiscard]] QCoro::Task<Json> postJson(std::string path, Json body);
    // Cancels a subscription; true when done or already unknown to the relay (404). Never throws.
    [[nodiscard]] QCoro::Task<bool> unsubscribe(std::string subscriberId, std::string wakeToken);
    [[nodiscard]] const std::string& baseUrl() const { return m_baseUrl; }

private:
    std::string m_baseUrl;
    std::unique_ptr<HttpClient> m_http;
};

// The relay base of the build's own sync host.
[[nodiscard]] std::string defaultPkDispatchRelayBase(const PreferenceStore* preferences);

// Bumped whenever stored dispatch records or the notice list change.
extern const state::NotifierProvider<state::VersionCounter> pkDispatchVersionProvider;

// The wake connections of each system: none is ever opened any more, so every system is idle.
class PkWakeSockets {
public:
    enum class State { Idle };
    void forget(const std::string& addressKey);
    void pauseAll();
    void stopAll();
    void dispose();
    [[nodiscard]] std::optional<State> state(const std::string& addressKey) const;

private:
    std::map<std::string, State> m_states;
    std::set<std::string> m_live;
    std::set<std::string> m_pending;
};
extern const state::Provider<std::shared_ptr<PkWakeSockets>> pkWakeSocketProvider;

// Removes the system's dispatch cursor; failures are ignored.
QCoro::Task<void> forgetPkDispatchCursor(PreferenceStore& preferences, std::string addressKey);

// The teardown of one system: forgets its wake socket, cancels a stored subscription at the
// relay once (the outcome is ignored), forgets the subscription and the cursor, bumps the
// version. The stored records go even when the relay cannot be reached.
QCoro::Task<void> tearDownPkDispatch(state::Container& container, std::string addressKey,
                                     std::unique_ptr<PkDispatchRelayClient> relay);

// The address keys whose retired notice is still to be shown; entries that are no address key
// are left out.
[[nodiscard]] std::set<std::string> retiredPkDispatchNoticeAddresses(
    const PreferenceStore& preferences);
// "Done" on the notice: the address leaves the list (the key goes with the last one).
// Answers whether the preferences file took the change (true also when there was nothing to
// drop); a refused write keeps the notice hidden until the app ends.
QCoro::Task<bool> dismissRetiredPkDispatchNotice(state::Container& container,
                                                 std::string addressKey);
// Whether the active system has a retired notice to show (false without an active system).
extern const state::AsyncProvider<bool> activePkDispatchRetiredNoticeProvider;

// The notice's texts, shown in the PluralKit settings.
inline constexpr const char* kPkDispatchRetiredNotice =
    "Live updates from PluralKit are no longer functional in Tambrel. PluralKit still has our "
    "address saved and can only hold one, so to free it up for anything else, run this in "
    "PluralKit's DMs on Discord:";

}  // namespace tambrel::pluralkit
