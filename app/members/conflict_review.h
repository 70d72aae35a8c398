#pragma once

// Reviewing field conflicts across every loaded system at once: one entry per member with
// conflicts, what its tile counts, and the rejection of every listed conflict.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "graph/member.h"
#include "systems/sync_notifier.h"

namespace tambrel::members {

// One member with conflicts. `member.fieldConflicts` holds field -> source -> incoming value (the
// merged "fieldConflicts" and "pkFieldConflicts").
struct ConflictMemberEntry {
    std::optional<systems::WillowAddress> systemAddress;
    bool inActiveSystem = false;
    graph::Member member;
    std::string systemName;
};

// The distinct sources of the member's conflicts, sorted, joined by " · ", in capitals.
[[nodiscard]] std::string conflictSourcesBadge(const graph::Member& member);
// The number of fields with at least one conflict (a field with several sources counts once).
[[nodiscard]] int conflictingFieldCount(const graph::Member& member);
// Rejects every conflict of every entry, in list order, field by field and source by source, one
// after another: each keeps the member's value and remembers the incoming one as dismissed, in
// the entry's own system (keepLocalFieldValue through a scope bound to its address). Not an undo
// step. A failure stops the run and reaches the caller; the rejections made stay.
[[nodiscard]] QCoro::Task<void> rejectAllConflicts(systems::SyncNotifier& notifier,
                                                   std::vector<ConflictMemberEntry> entries);

}  // namespace tambrel::members
