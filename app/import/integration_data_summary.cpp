#include "import/integration_data_summary.h"

#include <array>
#include <string_view>
#include <unordered_set>

#include "graph/member.h"

namespace tambrel::importing {

namespace {

// The text under `key` when it is one; none otherwise.
const std::string* textAt(const graph::GraphNode& node, std::string_view key) {
    const Json* value = node.properties.find(key);
    return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

IntegrationDataCounts countIntegrationData(
    const graph::InMemoryGraphStore& store,
    const std::set<std::string, std::less<>>& provenanceNames) {
    IntegrationDataCounts counts;
    if (provenanceNames.empty()) return counts;
    // Ids stay views into the store's maps, which outlive this call and are not written to.
    std::array<std::unordered_set<std::string_view>, 4> targets;
    enum Slot { kMember, kGroup, kTag, kCustomFront };
    store.forEachNodeOfType(graph::NodeType::FieldAtom, [&](const graph::GraphNode& atom) {
        const std::string* provenance = textAt(atom, "provenance");
        if (provenance == nullptr || !provenanceNames.contains(*provenance)) return;
        const std::string* target = textAt(atom, "targetNodeId");
        if (target == nullptr || target->empty()) return;
        const std::string* type = textAt(atom, "targetType");
        const std::string_view kind = type != nullptr ? std::string_view(*type) : "member";
        int slot = -1;
        if (kind == "member") {
            slot = kMember;
        } else if (kind == "group") {
            slot = kGroup;
        } else if (kind == "tag") {
            slot = kTag;
        } else if (kind == "customFront") {
            slot = kCustomFront;
        }
        if (slot >= 0) targets[static_cast<size_t>(slot)].insert(*target);
    });
    // Custom fronts are member records of the custom-front kind, and older imports recorded
    // their values as a member's: what the atoms call a member is counted by what it is.
    for (auto it = targets[kMember].begin(); it != targets[kMember].end();) {
        const graph::GraphNode* node = store.findNode(*it);
        if (node != nullptr && node->type == graph::NodeType::Member &&
            graph::memberKindOf(node->properties.json()) == graph::MemberKind::CustomFront) {
            targets[kCustomFront].insert(*it);
            it = targets[kMember].erase(it);
        } else {
            ++it;
        }
    }
    counts.members = static_cast<int64_t>(targets[kMember].size());
    counts.groups = static_cast<int64_t>(targets[kGroup].size());
    counts.tags = static_cast<int64_t>(targets[kTag].size());
    counts.customFronts = static_cast<int64_t>(targets[kCustomFront].size());
    for (graph::NodeType type : {graph::NodeType::PkSwitchAtom, graph::NodeType::SpFrontAtom,
                                 graph::NodeType::TambrelSwitchAtom,
                                 graph::NodeType::AmpersandSwitchAtom}) {
        store.forEachNodeOfType(type, [&](const graph::GraphNode& atom) {
            const std::string* provenance = textAt(atom, "provenance");
            if (provenance != nullptr && provenanceNames.contains(*provenance)) ++counts.frontEvents;
        });
    }
    return counts;
}

}  // namespace tambrel::importing
