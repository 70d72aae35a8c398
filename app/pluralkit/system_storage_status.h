#pragma once

// The storage entry of the sync status registry for the active system: "mirrored" when its
// cloud sync is on, else "localOnly". The sync status sheet shows it as its server-copy card.

#include <vector>

#include "core/state/state_container.h"

namespace tambrel::pluralkit {

class SystemStorageStatusBinder {
public:
    // Follows the active address (at once) and the registry's changes; nothing without an active
    // system. The entry of the address replaces its earlier one; provider statuses stay.
    [[nodiscard]] static std::vector<state::Subscription> bind(state::Container& container);
    // The entry for the active system now.
    static void report(state::Container& container);
};

}  // namespace tambrel::pluralkit
