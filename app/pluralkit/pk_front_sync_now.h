#pragma once

// "SYNC FRONT NOW": one PluralKit front sync pass run at the user's request, reported through the
// sync notifier's job state (source PluralKit) with its outcome in words. Never throws.

#include <qcoro/qcorotask.h>

#include "core/state/state_container.h"
#include "graph/system_address.h"
#include "pluralkit/sync_error_message.h"

namespace tambrel::pluralkit {

inline constexpr const char* kFrontSyncNoStoreText = "No data loaded - import your system first.";
inline constexpr const char* kFrontSyncNoTokenText = "No PluralKit token - add one above first.";
inline constexpr const char* kFrontSyncNoChangesText = "Sync had no changes!";

// How a pass asked for by the user ended, for the screen that asked to word it.
enum class PkFrontSyncNowOutcome { completed, noChanges, noStore, noToken, failed };
struct PkFrontSyncNowResult {
    PkFrontSyncNowOutcome outcome = PkFrontSyncNowOutcome::completed;
    SyncFailure failure;  // failed: what went wrong
    bool operator==(const PkFrontSyncNowResult&) const = default;
};

// The active system's pass. Refused with SyncFailed when no system is loaded, or when its
// address has no (or an empty) PluralKit token; otherwise SyncStarted, then SyncCompleted when
// the pass reached an outcome, SyncFailed "Sync had no changes!" when it did not, or SyncFailed
// with the integrations' sentence for its error. Answers the same outcome as data.
QCoro::Task<PkFrontSyncNowResult> syncPkFrontNow(state::Container& container);

// The same pass for one system, without the two refusals.
[[nodiscard]] QCoro::Task<void> syncPkFrontFor(state::Container& container,
                                               graph::WillowAddress address);

}  // namespace tambrel::pluralkit
