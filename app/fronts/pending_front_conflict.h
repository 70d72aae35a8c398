#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"

namespace tambrel::fronts {

// The front conflict that PluralKit front sync leaves for the user: the PluralKit ids of the
// local fronters, PluralKit's fronter ids, when the local front started and the time of
// PluralKit's switch. A value.
struct PendingFrontConflict {
    std::vector<std::string> localPkIds;
    std::vector<std::string> pkFronterIds;
    int64_t localFrontStartMs = 0;
    int64_t pkSwitchTimeMs = 0;

    bool operator==(const PendingFrontConflict&) const = default;
};

// Holds the conflict waiting for the user, or none. Front sync sets it; the root view listens
// and shows the conflict dialog, whose answers clear it when done. While it is set the PluralKit
// and companion-bot switch passes hold back.
//
// Lives as long as its container. UI thread only.
class PendingFrontConflictNotifier : public state::Notifier<std::optional<PendingFrontConflict>> {
public:
    void set(PendingFrontConflict conflict) { setState(std::move(conflict)); }
    void clear() { setState(std::nullopt); }

protected:
    std::optional<PendingFrontConflict> build(state::Ref&) override { return std::nullopt; }
};

inline const state::NotifierProvider<PendingFrontConflictNotifier> pendingFrontConflictProvider{
    "pendingFrontConflictProvider"};

}  // namespace tambrel::fronts
