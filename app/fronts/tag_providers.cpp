/*
 * Answers tag questions over one store and exposes the answers as async providers. The pure
 * functions sort tags, walk parent links and follow incoming taggedWith edges; the builders fetch
 * the viewed store, return an empty result when there is none, and otherwise delegate. Subtree
 * counts combine two of these steps: the walk over the tag list from allTagsProvider gives the
 * ids, and the edges at each id give the nodes.
 */
#include "fronts/tag_providers.h"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "fronts/member_queries.h"
#include "graph/json_value.h"
#include "graph/text_order.h"

namespace tambrel::fronts {

using graph::EdgeType;
using graph::GraphNode;
using graph::NodeType;
using graph::TagRecord;

namespace {

bool isArchivedNode(const GraphNode& node) {
    // The type check comes before get<bool>(), so a missing key, a string "true" or a number 1
    // counts as not archived.
    const Json* archived = graph::findKey(node.properties.json(), "archived");
    return archived != nullptr && archived->is_boolean() && archived->get<bool>();
}

}  // namespace

std::vector<TagRecord> sortedTags(const graph::InMemoryGraphStore& store) {
    std::vector<TagRecord> tags;
    for (const GraphNode& node : store.nodesOfType(NodeType::Tag)) {
        tags.push_back(graph::tagRecordFromNode(node));
    }
    // The sort has to be stable: tags equal in order and label keep their store order, which
    // std::sort would not guarantee.
    std::stable_sort(tags.begin(), tags.end(), [](const TagRecord& a, const TagRecord& b) {
        if (a.order != b.order) return a.order < b.order;
        return graph::textLess(a.label, b.label);
    });
    return tags;
}

std::vector<std::string> tagSubtreeIds(const std::vector<TagRecord>& tags,
                                       std::string_view rootId) {
    // Child ids by parent id, built in one pass so the walk need not rescan `tags` for each
    // visited tag. A parent id that no tag has merely adds an entry.
    std::unordered_map<std::string, std::vector<std::string>> children;
    for (const TagRecord& tag : tags) {
        if (tag.parentId) children[*tag.parentId].push_back(tag.id);
    }
    std::vector<std::string> visited;
    std::unordered_set<std::string> seen;
    std::deque<std::string> queue{std::string(rootId)};
    while (!queue.empty()) {
        std::string id = std::move(queue.front());
        queue.pop_front();
        // Duplicates are dropped on leaving the queue, not on entering it. With a and b as each
        // other's parent and c under b, a walk from a visits a, queues b, then queues a and c; the
        // second a is skipped here, giving a, b, c.
        if (!seen.insert(id).second) continue;
        if (auto it = children.find(id); it != children.end()) {
            queue.insert(queue.end(), it->second.begin(), it->second.end());
        }
        // `id` is moved out only now, since the lookup of its children above still needs it.
        visited.push_back(std::move(id));
    }
    return visited;
}

std::vector<graph::Member> membersForTag(const graph::InMemoryGraphStore& store,
                                         std::string_view tagId,
                                         const std::map<std::string, std::string>& avatars) {
    std::vector<graph::Member> out;
    std::unordered_set<std::string> seen;
    for (const GraphNode& node : incomingSources(store, tagId, EdgeType::TaggedWith)) {
        // Several edges can join the same member to the tag; the first one fixes its position in
        // the result. The type is tested first, so ids of other nodes do not enter `seen`.
        if (node.type != NodeType::Member || !seen.insert(node.id).second) continue;
        graph::Member member = memberWithImportedAvatar(node, avatars);
        if (!member.isTemplate) out.push_back(std::move(member));
    }
    return out;
}

TagSubtreeCounts tagSubtreeCounts(const graph::InMemoryGraphStore& store,
                                  const std::vector<TagRecord>& tags, std::string_view tagId) {
    TagSubtreeCounts counts;
    // Sets of node ids, so a node tagged on both a parent and its child, or twice on one tag,
    // counts once.
    std::set<std::string> archived;
    std::set<std::string> active;
    for (const std::string& id : tagSubtreeIds(tags, tagId)) {
        // Collected per tag, because the direct count needs this tag's nodes apart from those of
        // its descendants.
        std::set<std::string> own;
        for (const GraphNode& node : incomingSources(store, id, EdgeType::TaggedWith)) {
            (isArchivedNode(node) ? archived : own).insert(node.id);
        }
        // True exactly once, in the first round: the walk starts with tagId and does not repeat
        // ids. Archived nodes are already out of `own`.
        if (id == tagId) counts.directCount = static_cast<int64_t>(own.size());
        active.insert(own.begin(), own.end());
    }
    counts.subtreeCount = static_cast<int64_t>(active.size());
    counts.archivedCount = static_cast<int64_t>(archived.size());
    return counts;
}

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::vector<TagRecord>> buildAllTags(state::Ref ref) {
    // The value is unused; watching it makes the builder run again after the store's contents
    // change in place.
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::vector<TagRecord>{};
    co_return sortedTags(*store);
}

QCoro::Task<std::optional<TagRecord>> buildTagById(state::Ref ref, std::string tagId) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::optional<TagRecord>{};
    const auto node = store->nodeById(tagId);
    // The lookup is by id alone, so a live node of another type, such as a group, has to be turned
    // away here.
    if (!node || node->type != NodeType::Tag) co_return std::optional<TagRecord>{};
    co_return std::optional<TagRecord>(graph::tagRecordFromNode(*node));
}

QCoro::Task<std::vector<graph::Member>> buildMembersForTag(state::Ref ref, std::string tagId) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    // Watched before the early return, so the dependency is registered even while there is no
    // store.
    const auto avatars = ref.watch(systems::webImportedAvatarsProvider);
    if (!store) co_return std::vector<graph::Member>{};
    co_return membersForTag(*store, tagId, avatars);
}

// The parameters are taken by value: the coroutine frame then owns them, and `tagId` is still
// valid after the wait.
QCoro::Task<TagSubtreeCounts> buildTagSubtreeCount(state::Ref ref, std::string tagId) {
    // The store is taken before the wait: a newer viewed store rebuilds this provider anyway.
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    // The graph version is not watched here directly; buildAllTags watches it, and this builder
    // waits for that result.
    auto tagsTask = ref.future(allTagsProvider);
    const std::vector<TagRecord> tags = co_await std::move(tagsTask);
    if (!store) co_return TagSubtreeCounts{};
    co_return tagSubtreeCounts(*store, tags, tagId);
}

const state::AsyncProvider<std::vector<graph::TagRecord>> allTagsProvider{
    "allTagsProvider",
    buildAllTags,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<std::optional<graph::TagRecord>, std::string> tagByIdProvider{
    "tagByIdProvider",
    buildTagById,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<std::vector<graph::Member>, std::string> membersForTagProvider{
    "membersForTagProvider",
    buildMembersForTag,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<TagSubtreeCounts, std::string> tagSubtreeCountProvider{
    "tagSubtreeCountProvider",
    buildTagSubtreeCount,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider, &allTagsProvider})}};

}  // namespace tambrel::fronts
