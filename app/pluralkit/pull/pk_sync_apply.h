#pragma once

// The second half of a PluralKit pull: after the review, the apply stores the connection, fetches
// front history, current front and settings, rebuilds the target system's store from the
// PluralKit data and the local data and installs it as one undoable step; the cancel drops the
// pending pull and undoes its system side. The sync notifier's state tells the outcome.
//
// UI thread only.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "pluralkit/pk_records.h"
#include "pluralkit/pull/pk_member_resolution.h"
#include "pluralkit/pull/pk_sync_run.h"
#include "systems/sync_notifier.h"

namespace tambrel::pluralkit {

class PkApiClient;

// Runs after an apply is installed, for the target system: the companion bot's link pass, which
// its room installs (the rooms below it cannot reach it). Its failure is logged and ignored.
using PkAfterApplyPass =
    std::function<QCoro::Task<void>(state::Container&, systems::WillowAddress)>;
extern const state::Provider<PkAfterApplyPass> pkAfterApplyPassProvider;

struct PkFetchedData {
    std::optional<PkSwitch> currentFronters;
    bool archiveNewMembers = true;
    std::vector<PkSwitch> switches;  // newest first, as PluralKit lists them
};

// Local midnight on 1 January of the year the system was created; 1 January 2015 without a
// readable creation time. Milliseconds since the epoch.
[[nodiscard]] int64_t pkFrontHistoryHorizon(const std::optional<std::string>& createdText);

// SyncApplying (with the growing switch count while front history is read), then the switches
// back to the horizon when asked, the current fronters when asked, and the archive-new-members
// default from the settings (true when they cannot be read). With front history, a backup
// snapshot is saved too; its failure is logged and ignored.
[[nodiscard]] QCoro::Task<PkFetchedData> syncFromPkFetchedData(state::Container& container,
                                                               PkApiClient& client, PkSystem system,
                                                               bool includeFrontHistory,
                                                               bool includeCurrentFront);

// Runs the apply of the pending pull with the review's choices; nothing without one. A failure
// ends in SyncFailed with the connection undone and the system side rolled back.
[[nodiscard]] QCoro::Task<void> applyPendingPkSync(state::Container& container,
                                                   PkMemberDecisions decisions,
                                                   SectionKeys chosenSections);

// Drops the pending pull: SyncIdle, and its system side rolled back.
[[nodiscard]] QCoro::Task<void> cancelPendingPkSync(state::Container& container);

// Fetches the rest, builds the new store and installs it. Edits made to the target while the
// apply awaits are not lost: the build starts again over the edited store.
[[nodiscard]] QCoro::Task<void> applyPkPull(state::Container& container,
                                            PendingPkSyncReview pending, SectionKeys chosenSections,
                                            PkMemberDecisions decisions);

// Makes the rebuilt store the target's (one undoable step) and saves it; throws StateError,
// with nothing saved, when the target's store is gone. An existing target hands the active flag
// back to the previously active system; a created one stays active.
[[nodiscard]] QCoro::Task<void> installPkApplyResult(state::Container& container,
                                                     systems::StoreRef newStore, bool created,
                                                     std::optional<systems::WillowAddress> previous,
                                                     systems::WillowAddress target);

}  // namespace tambrel::pluralkit
