#pragma once

#include <memory>
#include <optional>

#include "core/state/state_container.h"
#include "willow/willow_address.h"

namespace tambrel::systems {

// A child container of `root` that views `address` — or, without one, the system `root` views
// now — for as long as it lives, so a page opened on one system stays on it whatever is viewed
// later. `pinned` receives the address it views (none when `root` views nothing).
[[nodiscard]] std::unique_ptr<state::Container> pinnedViewContainer(
    state::Container& root, const std::optional<willow::WillowAddress>& address,
    std::optional<willow::WillowAddress>& pinned);

}  // namespace tambrel::systems
