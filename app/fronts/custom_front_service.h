#pragma once

// Creating custom fronts and listing them. A custom front is a member node of kind
// "customFront" whose contains links name the members it holds; fronting one is the front
// service's (a custom front that leaves front brings its members along).

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "graph/instant.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel {
class Clock;
}

namespace tambrel::fronts {

class FrontService;
class FrontTarget;

// Makes the active contains links of `nodeId` name exactly `memberIds` (the node's own id and
// repeats ignored): links to members no longer listed are ended at `now` (rewritten inactive
// with that end), and every listed member without an active, live link gets one started at
// `now`. Links already in place are left as they are.
void setContainedMembers(graph::InMemoryGraphStore& store, std::string_view nodeId,
                         const std::vector<std::string>& memberIds, graph::Instant now);

// Creates a custom front "cf_local_" + now in epoch seconds + "_" + a random UUID in the
// target's store, as the undoable step "save custom front": the member node (kind "customFront",
// leaving front, not archived, a fresh "tambrelId"), its hasMember edge from the system node
// when the store has one, its contains links to `memberIds`, then a save. Throws
// StateError("No active graph store, cannot save custom front.") before writing anything when
// the target has no store.
//
// Requires: target and clock outlive the task.
[[nodiscard]] QCoro::Task<graph::CustomFront> saveCustomFront(
    FrontTarget& target, const Clock& clock, std::string name,
    std::optional<std::string> description, std::vector<std::string> memberIds,
    std::optional<std::string> primaryMemberId);

// The front view's "new custom front" action: saveCustomFront, then a switch to the new custom
// front alone.
//
// Requires: target, service and clock outlive the task.
[[nodiscard]] QCoro::Task<void> createAndFrontCustomFront(
    FrontTarget& target, FrontService& service, const Clock& clock, std::string name,
    std::optional<std::string> description, std::vector<std::string> memberIds,
    std::optional<std::string> primaryMemberId);

// Every live custom front of the store in member-node order, each with the members it contains.
[[nodiscard]] std::vector<graph::CustomFront> customFrontsOf(
    const graph::InMemoryGraphStore& store);

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::vector<graph::CustomFront>> buildAllCustomFronts(state::Ref ref);

// Empty without a store.
extern const state::AsyncProvider<std::vector<graph::CustomFront>> allCustomFrontsProvider;

}  // namespace tambrel::fronts
