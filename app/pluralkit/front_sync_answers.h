#pragma once

// The user's answers to what front sync leaves pending: a front conflict (both sides changed
// since the last sync) and edits of PluralKit switches that were not made in the app. Each
// answer reads what it answers when it runs; failures reach the dialog that asked.

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "pluralkit/front_sync_plan.h"

namespace tambrel::graph {
class InMemoryGraphStore;
}

namespace tambrel::pluralkit {

enum class FrontConflictChoice { AcceptPk, AcceptLocal, Disable };

inline constexpr const char* kKeepLocalFailureLog = "keep-local push failed: ";

// "USE PLURALKIT'S HISTORY": every live front ends now, PluralKit's switch is recorded and the
// store saved. Without an active store the conflict stays.
QCoro::Task<void> adoptPkFrontFromConflict(state::Container& container);
// "USE TAMBREL'S HISTORY": with a token and write-back, the device's front is posted (just after
// PluralKit's switch when the clock is behind it); otherwise only the bookkeeping moves, so the
// next pass sees the device's front as changed. A failed push leaves the conflict pending.
QCoro::Task<void> keepLocalFront(state::Container& container);
// "DISABLE FRONT SYNC": background sync goes off; neither front changes.
QCoro::Task<void> disableFrontSyncFromConflict(state::Container& container);
QCoro::Task<void> resolveFrontConflict(state::Container& container, FrontConflictChoice choice);

// One fronter of a side as the dialog words it: the member's "displayName", else its "name",
// else the id; none when no member holds the id; `noStore` when there was no store to look in.
struct ConflictFronter {
    std::string pkId;
    std::optional<std::string> name;
    bool noStore = false;
    bool operator==(const ConflictFronter&) const = default;
};
[[nodiscard]] std::vector<ConflictFronter> conflictFronters(const graph::InMemoryGraphStore* store,
                                                            const std::vector<std::string>& pkIds);

// The names shown for one side in the source language: each fronter's name or
// "Unknown (<id>)", sorted. Without a store, "PK:" + each id.
[[nodiscard]] std::vector<std::string> conflictFronterNames(const graph::InMemoryGraphStore* store,
                                                            const std::vector<std::string>& pkIds);

// "Update PluralKit": with write-back and a token, each edit is sent (members first, then the
// time) and marked pushed; a failing edit keeps its error and the others go on. The store is
// saved, the record cleared, and the first failure rethrown. Answers false when nothing could
// be sent because the system's write-back is off or it has no token (the record is cleared all
// the same, and the edits are asked about again after a later plan); true otherwise.
QCoro::Task<bool> confirmPkOverwrite(state::Container& container, PendingPkOverwrite pending);
// "Keep here only": each edit is marked pushed so that it is not planned again.
QCoro::Task<void> keepPkOverwriteLocal(state::Container& container, PendingPkOverwrite pending);
void clearPendingPkOverwrite(state::Container& container, const PendingPkOverwrite& pending);

}  // namespace tambrel::pluralkit
