/*
 * Turns graph nodes into group records and offers them through two providers, one for the sorted
 * list and one for a single id. Both read the viewed system's store and also watch the graph
 * version, so they build again when it changes. Without a store they answer with an empty list or
 * none.
 */
#include "fronts/group_record.h"

#include <algorithm>

#include "fronts/member_queries.h"
#include "graph/json_value.h"
#include "graph/text_order.h"

namespace tambrel::fronts {
namespace {

// Folds missing, not a text and empty into one answer, so callers test for a single kind of
// absence.
std::optional<std::string> nonEmptyText(const Json& p, std::string_view key) {
    const auto v = graph::textAt(p, key);
    if (!v || v->empty()) return std::nullopt;
    return std::string(*v);
}

}  // namespace

Group groupFromNode(const graph::GraphNode& node) {
    const Json& p = node.properties.json();
    Group g;
    g.id = node.id;
    // An empty name is kept as it is, unlike the optional texts; "Unknown" remains when there is
    // no text at all.
    if (auto name = graph::textAt(p, "name")) g.name = std::string(*name);
    g.displayName = nonEmptyText(p, "displayName");
    g.desc = nonEmptyText(p, "desc");
    g.icon = nonEmptyText(p, "icon");
    g.bannerUrl = nonEmptyText(p, "bannerUrl");
    const auto color = graph::textAt(p, "color");
    g.color = graph::colorFromHex(color);
    g.hasColor = color && !color->empty();
    g.pkId = nonEmptyText(p, "pkId");
    g.pkPrivacy = graph::readPkPrivacy(graph::valueOrNull(p, "pkPrivacy"));
    return g;
}

std::vector<Group> sortedGroups(const graph::InMemoryGraphStore& store) {
    // Each key is lower-cased once here and not again at every comparison of the sort.
    std::vector<std::pair<std::string, Group>> keyed;
    for (const graph::GraphNode& node : store.nodesOfType(graph::NodeType::Group)) {
        Group g = groupFromNode(node);
        std::string key = lowerCased(g.shownName());
        keyed.emplace_back(std::move(key), std::move(g));
    }
    // Stable, so "Beta" and "beta", whose keys are equal, stay in store order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return graph::textLess(a.first, b.first);
    });
    std::vector<Group> out;
    out.reserve(keyed.size());
    for (auto& [key, g] : keyed) out.push_back(std::move(g));
    return out;
}

QCoro::Task<std::vector<Group>> buildGroups(state::Ref ref) {
    // Watched for the rebuild alone: a write can change the store's content while the reference to
    // it stays the same.
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::vector<Group>{};
    co_return sortedGroups(*store);
}

QCoro::Task<std::optional<Group>> buildGroupById(state::Ref ref, std::string groupId) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::optional<Group>{};
    const auto node = store->nodeById(groupId);
    // Ids are shared by all kinds of node, so a tag's id finds a node here and must still give
    // none.
    if (!node || node->type != graph::NodeType::Group) co_return std::optional<Group>{};
    co_return std::optional<Group>(groupFromNode(*node));
}

const state::AsyncProvider<std::vector<Group>> groupsProvider{
    "groupsProvider",
    buildGroups,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<std::optional<Group>, std::string> groupByIdProvider{
    "groupByIdProvider",
    buildGroupById,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

}  // namespace tambrel::fronts
