#pragma once

// The developer page's diagnostics dump: the route and, for the active system, the number of
// live nodes of each kind. Counts only, never names or content.

#include "core/json.h"
#include "systems/system_registry_entry.h"

namespace tambrel::devmode {

// {"signedIntoWizmode": true, "route": …, then "store": "none" without a store, or
// "nodeCounts": {kind name: count, … in the kinds' order} (−1 for a kind whose count failed)}.
[[nodiscard]] Json wizmodeDiagnostics(const std::string& route, const systems::StoreRef& store);

}  // namespace tambrel::devmode
