#pragma once

// Keeping each system on this device in step with the PluralKit system its token opens: the
// member sync (write-back of pending local edits, linking, creating and merging members), the
// sync of the system's own profile, and the reconcile pass that runs front sync, member sync
// and system sync for every connected system in turn.
//
// Nothing here deletes, archives or unlinks a local member, and nothing deletes anything on
// PluralKit. A value PluralKit changed while the device changed it too becomes a field
// conflict (pk_field_merge.h).

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_api_client.h"
#include "pluralkit/pk_tokens.h"
#include "systems/pk_echo_guard.h"
#include "systems/system_registry.h"

namespace tambrel {
class Clock;
}

namespace tambrel::pluralkit {

inline constexpr int64_t kMemberSyncThrottleMs = 60'000;
inline constexpr int64_t kSystemSyncThrottleMs = 120'000;

// The per-system pause, back-off and automatic disconnect that every PluralKit pass obeys; front
// sync owns it and gives it here. The defaults hold nothing back and count nothing.
struct PkSyncFailurePolicy {
    std::function<bool(const systems::WillowAddress&)> isPaused = [](const auto&) { return false; };
    // Counts the failure, backs the system off, pauses it or removes its token.
    std::function<QCoro::Task<void>(systems::WillowAddress, std::exception_ptr)> handleFailure =
        [](systems::WillowAddress, std::exception_ptr) -> QCoro::Task<void> { co_return; };
    std::function<void(const systems::WillowAddress&)> clearFailureState = [](const auto&) {};
    std::function<void(const systems::WillowAddress&)> resetAuthFailures = [](const auto&) {};
    // Front sync of one system; its failure is logged by the reconcile pass.
    std::function<QCoro::Task<void>(systems::WillowAddress)> frontSyncPass =
        [](systems::WillowAddress) -> QCoro::Task<void> { co_return; };
};

// What the passes read and write outside PluralKit. The application builds it from the
// container (pkSyncEnvironmentFor); tests give their own.
struct PkSyncEnvironment {
    const Clock* clock = nullptr;
    // False once what the passes read is gone (the container was torn down): a pass still
    // waiting on PluralKit then stops at its next step and touches nothing.
    std::function<bool()> alive = [] { return true; };
    // The undo history has stepped back: no automatic pass touches an outside service.
    std::function<bool()> historySteppedBack = [] { return false; };
    // The loaded store of an address, none when not loaded.
    std::function<systems::StoreRef(const systems::WillowAddress&)> storeFor;
    // "pk_tokens_by_address" as read now.
    std::function<QCoro::Task<PkTokenMap>()> tokens;
    // The stored write-back switch of a system (unset: off).
    std::function<bool(const systems::WillowAddress&)> writebackOn = [](const auto&) {
        return false;
    };
    // The import option that merges PluralKit's details into linked members and the system.
    std::function<bool()> syncMemberDetails = [] { return true; };
    std::function<std::unique_ptr<PkApiClient>(const std::string& token)> openClient;
    // Refreshes the system's registry entry from the store and saves it under the address.
    std::function<QCoro::Task<void>(systems::StoreRef, systems::WillowAddress)> saveSystem;
    // What this device just wrote to PluralKit for the system (none: nothing is known). A member
    // or profile written within its window is not merged from PluralKit's answer: that answer
    // may have been read before our write reached PluralKit, and would undo it here.
    std::function<std::shared_ptr<systems::PkEchoGuard>(const systems::WillowAddress&)>
        echoGuardFor;
    PkSyncFailurePolicy policy;
};

// The member sync, the system sync and the reconcile pass over one environment, with the two
// throttles (60 s per system for members, 120 s for the profile) that live as long as it does
// and are written only when a run reaches its end. UI thread only; runs of different callers
// may interleave at their network calls.
class PkReconciler {
public:
    explicit PkReconciler(PkSyncEnvironment environment);

    // One member sync of the system: the write-back of pending edits (write-back on), the list
    // of PluralKit's members, linking by UUID then compact id, new local members for the rest
    // and the merge of details into linked ones. True when it ran to the end; false when it was
    // skipped (stepped-back history, paused system, throttled, no store or token) or failed.
    [[nodiscard]] QCoro::Task<bool> memberSync(systems::WillowAddress address);
    // The sync of the system node's profile; true when it ran to the end.
    [[nodiscard]] QCoro::Task<bool> systemSync(systems::WillowAddress address);
    // Front, member and system sync of every system with a token and a loaded store, one after
    // the other; each failure is logged and the pass goes on.
    [[nodiscard]] QCoro::Task<void> reconcileAllSystemsOnce();

    // Forgets the member-sync throttle of the system (write-back was just switched on).
    void forgetMemberSyncRun(const systems::WillowAddress& address);

    [[nodiscard]] const PkSyncEnvironment& environment() const { return m_env; }

private:
    // What a member or system sync of a system works with.
    struct PassTarget {
        systems::StoreRef store;
        std::string token;
    };
    // The system's store and token when its sync may run now; none when history stepped back,
    // the system is paused, its last run is within `windowMs`, or it has no store or token.
    [[nodiscard]] QCoro::Task<std::optional<PassTarget>> passTarget(
        systems::WillowAddress address, const std::map<systems::WillowAddress, int64_t>& runs,
        int64_t windowMs);
    [[nodiscard]] bool throttled(const std::map<systems::WillowAddress, int64_t>& runs,
                                 const systems::WillowAddress& address, int64_t windowMs) const;

    PkSyncEnvironment m_env;
    std::map<systems::WillowAddress, int64_t> m_memberSyncLastRun;
    std::map<systems::WillowAddress, int64_t> m_systemSyncLastRun;
};

// Sends every linked member still marked pending to PluralKit: the fields named in its
// "localEdits" (both descriptions when either is named), as PluralKit's member body. A success
// stamps "last_synced_at_millis"; the marks stay until a merge sees PluralKit's value equal to
// the local one. A failure is logged and the member stays pending. Saves nothing.
[[nodiscard]] QCoro::Task<void> flushPendingWriteback(systems::StoreRef store, PkApiClient& client,
                                                      const Clock& clock);

// The system node "system" made from a PluralKit system, with an edge to every member.
void createSystemNodeFromPk(graph::InMemoryGraphStore& store, const PkSystem& system);

// ---- The application's reconciler ----------------------------------------------------------

// The environment over a container: its registry, token map, preferences, history, import
// options, PluralKit client maker (pkClientMakerProvider) and notifier saves; the failure
// policy from pkSyncFailurePolicyProvider.
[[nodiscard]] PkSyncEnvironment pkSyncEnvironmentFor(state::Ref ref);

// The failure policy the container's PluralKit passes use: front sync's failure state (pause,
// back-off, automatic disconnect) and its pass.
extern const state::Provider<PkSyncFailurePolicy> pkSyncFailurePolicyProvider;
// The container's one reconciler.
extern const state::Provider<std::shared_ptr<PkReconciler>> pkReconcilerProvider;

// The active system's write-back switch; false without an active system or a stored switch.
extern const state::AsyncProvider<bool> activePkWritebackEnabledProvider;

// Stores the system's write-back switch; switching it on runs a member sync of the system at
// once (not waited for), whatever the throttle says. Answers whether the preferences file took
// the switch.
QCoro::Task<bool> setPkWritebackEnabledAndSync(state::Container& container,
                                               systems::WillowAddress address, bool on);

}  // namespace tambrel::pluralkit
