#pragma once

// The front-sync pass of one system: one snapshot of the device's front and PluralKit's current
// switch, the decision, and then a push, an adoption, a conflict for the user or only a note
// that both sides agree; a completed pass with write-back on then runs the switch plan. Between
// passes it remembers two times per system in the preferences. It also owns the failure state
// the PluralKit passes of a system share: back-off, the pause after repeated refusals and the
// automatic disconnect of a token PluralKit no longer accepts. Log tag "[FrontSync]".

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "graph/system_address.h"
#include "pluralkit/front_sync_plan.h"
#include "pluralkit/pk_records.h"
#include "pluralkit/pk_tokens.h"

namespace tambrel {
class Clock;
class PreferenceStore;
}  // namespace tambrel
namespace tambrel::graph {
class InMemoryGraphStore;
}

namespace tambrel::pluralkit {

class PkApiClient;

inline constexpr const char* kPkLastKnownSwitchAtKey = "pk_last_known_switch_at";
inline constexpr const char* kLastKnownPkSwitchAtField = "lastKnownPkSwitchAt";
inline constexpr const char* kLastReconciledLocalFrontAtField = "lastReconciledLocalFrontAt";
inline constexpr const char* kFrontSyncLogTag = "FrontSync";

// The waits of the back-offs in a row; the fourth and later all wait the last.
inline constexpr int64_t kPkBackoffMs[] = {60'000, 300'000, 900'000, 3'600'000};
inline constexpr int64_t kPkAuthPauseMs = 3'600'000;
inline constexpr int kPkAuthFailuresBeforePause = 3;

// A pass of a system that is paused after failures.
class PkSyncPausedException : public Error {
    TAMBREL_ERROR_CLASS(PkSyncPausedException)
public:
    PkSyncPausedException();
};

// Why the PluralKit settings tell the user that sync stopped: the token was removed
// (autoDisconnected) or sync is paused for an hour with the token kept.
struct PkAutoDisconnectNotice {
    graph::WillowAddress address;
    bool autoDisconnected = false;
    bool operator==(const PkAutoDisconnectNotice&) const = default;
};
class PkAutoDisconnectNoticeNotifier
    : public state::Notifier<std::optional<PkAutoDisconnectNotice>> {
public:
    void set(PkAutoDisconnectNotice notice) { setState(std::move(notice)); }
    void clear() { setState(std::nullopt); }

protected:
    std::optional<PkAutoDisconnectNotice> build(state::Ref&) override { return std::nullopt; }
};
extern const state::NotifierProvider<PkAutoDisconnectNoticeNotifier> pkAutoDisconnectNoticeProvider;

// The failure state of the PluralKit passes, by address key, in memory only.
class PkSyncFailureState {
public:
    // True while paused; an ended pause is forgotten.
    bool isPaused(const std::string& key, int64_t nowMs);
    void clear(const std::string& key);
    void resetAuthFailures(const std::string& key) { m_authFailures.erase(key); }
    // Pauses for the next wait of the back-off series.
    void scheduleBackoff(const std::string& key, int64_t nowMs);
    // One more auth-type failure; the count now.
    int countAuthFailure(const std::string& key) { return ++m_authFailures[key]; }
    void pauseUntil(const std::string& key, int64_t untilMs) { m_pausedUntil[key] = untilMs; }

    [[nodiscard]] std::optional<int64_t> pausedUntil(const std::string& key) const;
    [[nodiscard]] int backoffCount(const std::string& key) const;
    [[nodiscard]] int authFailureCount(const std::string& key) const;

private:
    std::map<std::string, int64_t> m_pausedUntil;
    std::map<std::string, int> m_backoffs;
    std::map<std::string, int> m_authFailures;
};
extern const state::Provider<std::shared_ptr<PkSyncFailureState>> pkSyncFailureStateProvider;

// The PluralKit API base every client of the container talks to: PluralKit's own, or the
// developer override start-up read. The token store keeps the tokens of that host apart
// (bindPkTokensToClientHost), so only tokens it gave reach it.
extern const state::Provider<std::string> pkBaseUrlProvider;
// Opens a client for a token, at pkBaseUrlProvider's base unless a test gives its fake.
using PkClientMaker = std::function<std::unique_ptr<PkApiClient>(const std::string& token)>;
extern const state::Provider<PkClientMaker> pkClientMakerProvider;
// Tells the container's token store which host its PluralKit clients talk to; call once, when
// the integration secrets are installed.
void bindPkTokensToClientHost(state::Container& container);

// ---- Bookkeeping ("pk_front_sync_bookkeeping_by_address") ----------------------------------
// Anything unreadable reads as none.
[[nodiscard]] std::optional<int64_t> readLastKnownPkSwitchAt(const PreferenceStore& prefs,
                                                             const std::string& addressKey);
[[nodiscard]] std::optional<int64_t> readLastReconciledLocalFrontAt(const PreferenceStore& prefs,
                                                                    const std::string& addressKey);
// Writes one field of the address's record (an unreadable record is replaced).
QCoro::Task<void> writeFrontSyncBookkeeping(PreferenceStore& prefs, std::string addressKey,
                                            std::string field, int64_t timeMs);
// With a time: "lastKnownPkSwitchAt", and for the active system the device-wide value too.
QCoro::Task<void> noteLastKnownPkSwitchAt(PreferenceStore& prefs, std::string addressKey,
                                          bool isActive, std::optional<int64_t> timeMs);
// The device's front-change time, else the fallback, as "lastReconciledLocalFrontAt".
QCoro::Task<void> noteLastReconciledLocalFront(PreferenceStore& prefs, std::string addressKey,
                                               std::optional<int64_t> fallbackMs,
                                               const graph::InMemoryGraphStore& store);
// "pk_import_options" "setFront": true unless it is stored as false.
[[nodiscard]] bool readSetFrontOption(const PreferenceStore& prefs);

// ---- Snapshot ----------------------------------------------------------------------------
struct FrontSyncSnapshot {
    std::set<std::string> localPkIds;
    std::optional<int64_t> localFrontStart;
    std::set<std::string> pkFronterIds;
    std::optional<int64_t> pkSwitchAt;
    std::optional<std::string> pkSwitchId;
    std::vector<std::string> localMemberIds;
    std::vector<PkMember> pkMembers;
};

// The greatest start of a live front event.
[[nodiscard]] std::optional<int64_t> latestLiveFrontStart(const graph::InMemoryGraphStore& store);
// "<front-change ms or null>|<sorted distinct live member ids joined by ,>".
[[nodiscard]] std::string localFrontFingerprint(const graph::InMemoryGraphStore& store);
// PluralKit's current switch must carry a readable time (FormatError otherwise).
QCoro::Task<FrontSyncSnapshot> buildFrontSyncSnapshot(const graph::InMemoryGraphStore& store,
                                                      PkApiClient& client);

// ---- Failures and disconnecting ------------------------------------------------------------
// Counts or backs off the failure by its kind; three auth-type failures in a row pause the
// system for an hour or remove its token.
QCoro::Task<void> handlePkSyncFailure(state::Container& container, graph::WillowAddress address,
                                      std::exception_ptr error);
// Forgets the token and everything kept for the connection; background sync goes off with the
// last token. With `clearConflicts`, what PluralKit left on the members and the system goes too
// (disconnectPk); the members keep their PluralKit links either way. `followUp` also settles the
// PluralKit status for the connection just removed; a caller removing the system itself leaves
// both out.
QCoro::Task<void> disconnectPkToken(state::Container& container, graph::WillowAddress address,
                                    bool clearConflicts = true, bool followUp = true);
// Clears PluralKit's field conflicts and dismissals from every member and system node of the
// system, as one undoable step "disconnect PluralKit"; nothing when none had any or the system
// has no loaded store.
QCoro::Task<void> disconnectPk(state::Container& container, graph::WillowAddress address);

// ---- Passes ------------------------------------------------------------------------------
// One pass for one system: true when it reached an outcome, false when it did not run or
// stopped without reconciling. Throws PkSyncPausedException while paused and rethrows any
// failure after recording it. With `alive`, the pass stops (false) at the first step after it
// answers false, touching nothing of the container any more.
QCoro::Task<bool> runFrontSyncPass(state::Container& container, graph::WillowAddress address,
                                   std::function<bool()> alive = {});
// The pass of the active system; false without one.
QCoro::Task<bool> frontSyncActiveSystem(state::Container& container);

namespace detail {
// The clock and this device's id for the atoms a pass writes.
QCoro::Task<AtomStamp> frontSyncStamp(state::Container& container);
// The stored tokens (none when the secrets are not open).
QCoro::Task<PkTokenMap> pkTokens(state::Container& container);
// Derives the front events again and saves the system (its graph version bumps with the save).
QCoro::Task<void> rederiveAndSave(state::Container& container,
                                  std::shared_ptr<graph::InMemoryGraphStore> store,
                                  graph::WillowAddress address, AtomStamp stamp);
}  // namespace detail

}  // namespace tambrel::pluralkit
