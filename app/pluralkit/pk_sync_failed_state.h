#pragma once

// A PluralKit job's failure as the sync notifier's state: the sentence in the source language for
// the places that keep text, with the outcome itself for the screens that word it.

#include <utility>

#include "pluralkit/pk_front_sync_now.h"
#include "systems/sync_notifier.h"

namespace tambrel::pluralkit {

// SyncFailed from `source` for a pass that ended without a change or was refused.
[[nodiscard]] systems::SyncJobState pkSyncFailedState(systems::SyncJobSource source,
                                                      PkFrontSyncNowResult result);
// SyncFailed from `source` for a failure.
[[nodiscard]] systems::SyncJobState pkSyncFailedState(systems::SyncJobSource source,
                                                      SyncFailure failure);

// The outcome a failed job state carries, none when it carries no PluralKit cause.
[[nodiscard]] const PkFrontSyncNowResult* pkSyncFailureOf(const systems::SyncJobState& state);

}  // namespace tambrel::pluralkit
