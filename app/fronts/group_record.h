#pragma once

// Groups of the viewed system: the record read from a group node and the providers that list
// the groups and find one by id.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "graph/color_hex.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::fronts {

// A group as read from a node of kind group. Equal when the ids are equal. The optional texts
// are none when missing, empty or not texts.
struct Group {
    std::string id;
    std::string name = "Unknown";
    std::optional<std::string> displayName;
    std::optional<std::string> desc;
    std::optional<std::string> icon;
    std::optional<std::string> bannerUrl;
    graph::Argb color = graph::kFallbackColor;
    // The node holds a colour of its own (`color` is the fallback otherwise).
    bool hasColor = false;
    std::optional<std::string> pkId;
    // PluralKit privacy field -> "public" or "private"; other entries left out.
    graph::TextMap pkPrivacy;

    // displayName when present, else name.
    [[nodiscard]] const std::string& shownName() const { return displayName ? *displayName : name; }
    bool operator==(const Group& other) const { return id == other.id; }
};

// Reads a group node; a property of another type than the record expects takes its default.
[[nodiscard]] Group groupFromNode(const graph::GraphNode& node);

// Every live group, by shown name compared in lower case; equal names keep store order.
[[nodiscard]] std::vector<Group> sortedGroups(const graph::InMemoryGraphStore& store);

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::vector<Group>> buildGroups(state::Ref ref);
QCoro::Task<std::optional<Group>> buildGroupById(state::Ref ref, std::string groupId);

extern const state::AsyncProvider<std::vector<Group>> groupsProvider;

// The group of that id when its live node is a group; none otherwise.
extern const state::AsyncProviderFamily<std::optional<Group>, std::string> groupByIdProvider;

}  // namespace tambrel::fronts
