/*
 * Merges members that share a PluralKit UUID and moves what refers to the merged ones to the
 * survivor. It first works out every group in memory, which gives the map from loser to survivor
 * and the merged survivors, and writes only if that map has entries. The writes keep a fixed
 * order: survivors, edges, references in other nodes, deletions.
 */
#include "history/member_dedupe.h"

#include <QtCore/QString>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text.h"
#include "graph/graph_normalizers.h"
#include "graph/json_value.h"
#include "graph/text_order.h"
#include "history/member_id_remap.h"

namespace tambrel::history {

using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;

namespace {

// The grouping key: PluralKit hands out UUIDs in one case, but imports and hand edits have left
// upper-case and padded copies behind. Empty for templates and members without one.
std::string pkUuidKey(const GraphNode& member) {
    const Json& props = member.properties.json();
    const Json* isTemplate = graph::findKey(props, "isTemplate");
    // A value that is not a boolean does not make a template.
    if (isTemplate != nullptr && isTemplate->is_boolean() && isTemplate->get<bool>()) return {};
    const auto uuid = graph::textAt(props, "pkUuid");
    if (!uuid) return {};
    return toUtf8(toQString(*uuid).trimmed().toLower());
}

}  // namespace

int dedupeMembersByPkUuid(InMemoryGraphStore& store) {
    // The map has no order of its own; this list keeps the groups in the order the store first
    // showed them.
    std::vector<std::string> keyOrder;
    std::unordered_map<std::string, std::vector<GraphNode>> groups;
    for (auto& member : store.nodesOfType(NodeType::Member)) {
        std::string key = pkUuidKey(member);
        if (key.empty()) continue;
        auto [it, fresh] = groups.try_emplace(key);
        if (fresh) keyOrder.push_back(std::move(key));
        it->second.push_back(std::move(member));
    }

    MemberIdMap idMap;
    std::vector<GraphNode> survivors;
    for (const auto& key : keyOrder) {
        const auto& group = groups[key];
        if (group.size() < 2) continue;
        const GraphNode* survivor = &group.front();
        for (size_t i = 1; i < group.size(); ++i)
            survivor = &graph::pickCanonicalPkMember(*survivor, group[i]);
        std::vector<const GraphNode*> losers;
        for (const auto& member : group) {
            if (member.id != survivor->id) losers.push_back(&member);
        }
        // The order matters: a blank filled from one loser is no longer blank for the next, so the
        // smallest id has the first say.
        std::sort(losers.begin(), losers.end(),
                  [](const GraphNode* a, const GraphNode* b) { return graph::nodeIdLess(*a, *b); });
        Json merged = survivor->properties.json();
        for (const GraphNode* loser : losers) {
            merged = graph::mergeDuplicateProps(merged, loser->properties.json());
            idMap.emplace(loser->id, survivor->id);
        }
        survivors.push_back(survivor->withData(std::move(merged)));
    }
    if (idMap.empty()) return 0;

    // Written before the reference pass below, which then also rewrites links that came in from a
    // loser's properties.
    for (const auto& survivor : survivors) store.upsertNode(survivor);
    rewireEdges(store, idMap);
    // Collected first: the store may not be written while it is walked.
    std::vector<GraphNode> rewritten;
    store.forEachNode([&](const GraphNode& node) {
        // Losers are about to be deleted, so rewriting them would be wasted.
        if (node.isTombstoned() || idMap.contains(node.id)) return;
        if (auto next = remapMemberRefs(node, idMap)) rewritten.push_back(std::move(*next));
    });
    for (const auto& node : rewritten) store.upsertNode(node);
    // Last, because `rewireEdges` works from live edges and has to see those of the losers.
    for (const auto& [loser, survivor] : idMap) store.deleteNode(loser);
    return static_cast<int>(idMap.size());
}

}  // namespace tambrel::history
