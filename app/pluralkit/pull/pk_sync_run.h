#pragma once

// The full pull of one PluralKit system into one local system, in two halves with the user in
// between. The pull (pkSyncRun) reads the PluralKit system and its members, finds or creates the
// local system that receives them, makes it active, plans the member pairing and stops in
// SyncAwaitingReview with a PendingPkSyncReview held by the container's PkSyncSession. The apply
// (pk_sync_apply.h) stores the connection, fetches the rest and rebuilds the system; the cancel
// undoes the system side of the pull.
//
// Nothing of the connection is stored by the pull: the token only reaches secure storage through
// commitPkConnection, which the apply calls. The token is never logged.
//
// Everything runs on the UI thread; network calls are awaited one after another.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "pluralkit/pk_records.h"
#include "pluralkit/pull/pk_member_resolution.h"
#include "systems/sync_notifier.h"

namespace tambrel::pluralkit {

class PkApiClient;

using SectionKeys = std::set<std::string, std::less<>>;

// What a pull's front sections would do to the target's own fronts: the local front history it
// replaces with PluralKit's, and the running front it ends. Only present when the target has
// fronts of its own.
struct PkFrontReplacement {
    int64_t localPeriods = 0;
    // PluralKit's switches with someone fronting, as far as the first page reaches;
    // `incomingAtLeast` when there are more pages.
    int64_t incomingPeriods = 0;
    bool incomingAtLeast = false;
    // The names of those fronting here now; empty when nobody is.
    std::vector<std::string> localFronters;
    // Whether PluralKit has anyone fronting now.
    bool incomingCurrentFront = false;

    bool operator==(const PkFrontReplacement&) const = default;
};

// What a review sheet lists: the record count of each section key (negative: not counted), in
// the order given, and the keys that start unchecked.
struct StagedReviewSummary {
    std::vector<std::pair<std::string, int64_t>> counts;
    SectionKeys startUnchecked;
    // What a section's count stands for, in the caller's words ("3 notes"), in place of the
    // data cards a pull counts; by section key.
    std::map<std::string, std::string> countTexts;
    // For a pull into a system with fronts of its own: what "frontHistory" and "currentFront"
    // replace and end, for the sheet to say under those rows.
    std::optional<PkFrontReplacement> fronts;

    bool operator==(const StagedReviewSummary&) const = default;
};

// The name a system made for a pull carries until the apply fills it.
inline constexpr const char* kPkSyncingSystemName = "Syncing…";
// The undo label of an applied pull.
inline constexpr const char* kPkConnectUndoLabel = "connect PluralKit";

// Everything the apply needs of a pull that waits for its review. Holds the token: never logged.
struct PendingPkSyncReview {
    std::string token;
    PkImportOptions importOptions;
    PkSystem system;
    std::vector<PkMember> members;
    systems::WillowAddress target{};
    bool created = false;
    std::optional<systems::WillowAddress> previouslyActive;
    bool writeBack = false;
};

// The payload of SyncAwaitingReview for a PluralKit pull.
class PkSyncReviewPayload final : public systems::SyncReviewPayload {
public:
    PkSyncReviewPayload(PkMemberResolutionPlan pairing, StagedReviewSummary sections)
        : plan(std::move(pairing)), summary(std::move(sections)) {}
    const PkMemberResolutionPlan plan;
    const StagedReviewSummary summary;
};

// A pull under way, until it reaches its review or fails. Its client is closed on cancel, so
// the request it waits for ends at once.
struct PkPullRun {
    bool cancelled = false;
    PkApiClient* client = nullptr;
};

// The one pending review of a container: a new pull replaces it, the apply and the cancel take
// it. It also knows the pull now running, which cancelPull ends before its review. UI thread
// only.
class PkSyncSession {
public:
    // Marks a pull as running (a second one replaces the first as the one cancelPull ends).
    [[nodiscard]] std::shared_ptr<PkPullRun> beginPull(PkApiClient* client) {
        m_running = std::make_shared<PkPullRun>(PkPullRun{false, client});
        return m_running;
    }
    void endPull(const std::shared_ptr<PkPullRun>& run) {
        if (m_running == run) m_running.reset();
    }
    [[nodiscard]] bool pullRunning() const { return m_running != nullptr; }
    // Ends the running pull before its review: it stops at its next step (its request under way
    // fails now), undoes its system side and leaves the sync notifier in SyncIdle. Nothing when
    // no pull runs.
    void cancelPull();

    void replace(PendingPkSyncReview review) { m_pending = std::move(review); }
    [[nodiscard]] std::optional<PendingPkSyncReview> take() {
        std::optional<PendingPkSyncReview> out = std::move(m_pending);
        m_pending.reset();
        return out;
    }
    [[nodiscard]] bool hasPending() const { return m_pending.has_value(); }
    [[nodiscard]] const std::optional<PendingPkSyncReview>& pending() const { return m_pending; }

private:
    std::optional<PendingPkSyncReview> m_pending;
    std::shared_ptr<PkPullRun> m_running;
};
extern const state::Provider<std::shared_ptr<PkSyncSession>> pkSyncSessionProvider;

// {"system": 1, "members": n, "frontHistory": -1, "currentFront": -1}; "currentFront" starts
// unchecked when the options do not set the front.
[[nodiscard]] StagedReviewSummary pkStagedReviewSummary(size_t memberCount,
                                                        const PkImportOptions& options);
// The same for a target with fronts of its own, which the summary then carries. An empty answer
// never replaces them by default: "frontHistory" starts unchecked when PluralKit has no front
// history while the target has one, and "currentFront" when PluralKit has nobody fronting while
// someone fronts here.
[[nodiscard]] StagedReviewSummary pkStagedReviewSummary(size_t memberCount,
                                                        const PkImportOptions& options,
                                                        std::optional<PkFrontReplacement> fronts);

// What the target's own fronts are: its front periods and the names of those fronting now; none
// when it has no front at all.
[[nodiscard]] std::optional<PkFrontReplacement> localFrontsOf(const systems::StoreRef& store);

// The pull. Its outcome is the sync notifier's state: SyncStarted, SyncImportProgress, then
// SyncAwaitingReview with a PkSyncReviewPayload, or SyncFailed with syncErrorMessage's sentence
// (and the system side rolled back), or SyncIdle when PkSyncSession::cancelPull ended it (rolled
// back too). The token is checked first, within PkApiClient::kTokenCheckLimitMs. Only a failing
// roll-back reaches the caller.
[[nodiscard]] QCoro::Task<void> pkSyncRun(state::Container& container, std::string token,
                                          PkImportOptions options,
                                          std::optional<systems::WillowAddress> target,
                                          bool writeBack);

struct PkTargetSystem {
    systems::WillowAddress address{};
    bool created = false;
};

// The loaded system whose first system node already carries the PluralKit id; else the given
// target when it is loaded, the user's own and not linked to another PluralKit system; else a
// fresh empty system "Syncing…" registered under a newly minted owned address.
[[nodiscard]] QCoro::Task<PkTargetSystem> resolvePkTargetSystem(
    state::Container& container, std::string pkSystemId,
    std::optional<systems::WillowAddress> target);

// Puts back what commitPkConnection changed.
using PkConnectionUndo = std::function<QCoro::Task<void>()>;

// Stores the token and the write-back choice for the address and answers the undo, which puts
// back the token, the write-back flag, "pk_sync_auto_enabled_once" and the background-sync
// switch as they were.
[[nodiscard]] QCoro::Task<PkConnectionUndo> commitPkConnection(state::Container& container,
                                                               systems::WillowAddress address,
                                                               std::string token, bool writeBack);

// Writes the token under the address in "pk_tokens_by_address" (and "pk_api_token" for the active
// system); the first token ever stored switches background sync on once. Throws
// TokenStoreUnreadable, before any change, when the stored map cannot be read.
[[nodiscard]] QCoro::Task<void> storePkTokenForAddress(state::Container& container,
                                                       systems::WillowAddress address,
                                                       std::string token);

// Undoes the system side of a pull: removes a system the pull created, else makes the previously
// active system active again.
[[nodiscard]] QCoro::Task<void> rollbackPkPull(state::Container& container, bool created,
                                               std::optional<systems::WillowAddress> previous,
                                               systems::WillowAddress target);
// Removes a system the pull created (its token, write-back flag and registry entry) and
// activates the previous one; a system that has a system node by now stays.
[[nodiscard]] QCoro::Task<void> discardCreatedPkSystem(
    state::Container& container, std::optional<systems::WillowAddress> previous,
    systems::WillowAddress target);

}  // namespace tambrel::pluralkit
