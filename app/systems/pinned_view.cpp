/*
 * Builds a child container whose viewed system is fixed to the given address or, without one, to
 * whatever the root views at the time of the call.
 */
#include "systems/pinned_view.h"

#include <vector>

#include "systems/system_session.h"

namespace tambrel::systems {

std::unique_ptr<state::Container> pinnedViewContainer(
    state::Container& root, const std::optional<willow::WillowAddress>& address,
    std::optional<willow::WillowAddress>& pinned) {
    // Read once, here: the page's later reads never follow the viewed system.
    if (address) {
        pinned = address;
    } else if (const auto viewed = root.read(viewAddressProvider)) {
        pinned = viewed->address;
    }
    // With nothing to pin, the override still holds none, so the child does not start following
    // the root later.
    std::optional<graph::SystemId> pinnedId;
    if (pinned) pinnedId = graph::SystemId{*pinned};
    return std::make_unique<state::Container>(
        root, std::vector<state::Override>{viewAddressProvider.overrideWithValue(pinnedId)});
}

}  // namespace tambrel::systems
