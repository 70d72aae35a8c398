/*
 * Changes tags, which live in the graph store as nodes, with edges for parenthood, tagging and a
 * member's primary tag. The operations share one path: pin the scope, take its store, then run a
 * step that edits the store and awaits the save as one labelled undo entry. Making a group from a
 * tag differs, since it goes through the group operations and writes the link itself. A parent is
 * held twice, as the child's "parentId" and as a childOf edge, and creating or reparenting a tag
 * must write both.
 */
#include "tags/tag_service.h"

#include <algorithm>
#include <unordered_set>

#include "core/clock.h"
#include "core/text.h"
#include "graph/json_value.h"
#include "history/undo_recording.h"
#include "systems/clock_provider.h"

namespace tambrel::tags {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

namespace {

// Runs `step` as one undo entry of the scope's system; the entry is recorded also when the step
// fails.
QCoro::Task<void> undoable(const SyncScope& scope, std::string label,
                           std::function<QCoro::Task<void>()> step) {
    // The function object is owned here, but the steps passed in capture the caller's locals by
    // reference. That holds because the calling coroutine stays suspended in its own co_await,
    // with its frame alive, until this one ends.
    auto run = history::runUndoable<void>(std::move(step), std::move(label), scope);
    co_await std::move(run);
}

QCoro::Task<void> save(const SyncScope& scope, StoreRef store) {
    auto saving = scope.saveStore(std::move(store));
    co_await std::move(saving);
}

// Gives nothing both for an unknown id and for a node of another type, so callers need a single
// check before they treat the result as a tag.
std::optional<GraphNode> liveTag(const graph::InMemoryGraphStore& store, std::string_view id) {
    auto node = store.nodeById(id);
    if (node && node->type != NodeType::Tag) node.reset();
    return node;
}

GraphEdge plainEdge(std::string id, std::string from, std::string to, EdgeType type) {
    return GraphEdge(std::move(id), std::move(from), std::move(to), type, Json::object());
}

// True when the member already carries the tag, under whatever id the edge was written (an
// importer's, another device's or an older one of ours).
bool carries(const graph::InMemoryGraphStore& store, std::string_view memberId,
             std::string_view tagId) {
    // Compares the edge's ends and type, not its id. A primaryTag edge does not count, so a member
    // with just a primary tag can still be tagged.
    const auto edges = store.liveEdgesFrom(memberId, EdgeType::TaggedWith);
    return std::any_of(edges.begin(), edges.end(),
                       [tagId](const GraphEdge& e) { return e.to == tagId; });
}

// Keeps the first occurrence of each id in its place: a, b, a becomes a, b. The insert copies the
// id into `seen`, so moving it into `out` afterwards leaves the set intact.
std::vector<std::string> distinct(std::vector<std::string> ids) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (std::string& id : ids) {
        if (seen.insert(id).second) out.push_back(std::move(id));
    }
    return out;
}

}  // namespace

// For member "m1" and tag "t" this gives "edge_tag_m1_t". Changing the format would make an upsert
// add a second edge beside a stored one instead of replacing it.
std::string taggedEdgeId(std::string_view memberId, std::string_view tagId) {
    return "edge_tag_" + std::string(memberId) + "_" + std::string(tagId);
}
std::string primaryTagEdgeId(std::string_view memberId, std::string_view tagId) {
    return "edge_primary_tag_" + std::string(memberId) + "_" + std::string(tagId);
}
// Child first, then parent, the same direction as the edge itself.
std::string childOfEdgeId(std::string_view tagId, std::string_view parentId) {
    return "edge_childof_" + std::string(tagId) + "_" + std::string(parentId);
}

// The clock and the group operations are taken from `target` before it is moved into the service;
// the order of these lines matters.
TagService tagServiceFor(systems::SyncNotifier& notifier, std::optional<SyncScope> scope) {
    SyncScope target = scope ? std::move(*scope) : notifier.scopeFor();
    Clock* clock = target.ref().read(systems::clockProvider);
    GroupOps groups = groupOpsFor(notifier, target);
    return TagService(std::move(target), std::move(groups), *clock);
}

QCoro::Task<std::optional<std::string>> TagService::createTag(NewTag tag) {
    // Pinned before the first await, so the store edited and the scope used for saving stay with
    // one system even if another becomes active meanwhile.
    const SyncScope scope = pinnedScope(m_scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return std::optional<std::string>();
    // Two tags made within one millisecond must not share an id (the second would overwrite
    // the first): the next free number is taken instead.
    int64_t number = m_clock->nowMs();
    while (store->findNode("tag_" + std::to_string(number)) != nullptr) ++number;
    // Fixed outside the step, so that the node, its parent edge and the returned value share one
    // id.
    const std::string id = "tag_" + std::to_string(number);

    auto step = [&]() -> QCoro::Task<void> {
        // The maximum runs over all tags, not just the new one's siblings, and a tag without an
        // order counts as 0. Orders 1, 3 and 7 give 8; a store with no tags gives 1.
        int64_t largest = 0;
        for (const GraphNode& node : store->nodesOfType(NodeType::Tag)) {
            largest = std::max(largest, graph::intAt(node.properties.json(), "order").value_or(0));
        }
        Json props = Json::object();
        props["label"] = tag.label;
        // An absent colour or parent is written as null, an absent symbol as the empty text, while
        // an absent or empty description gets no key at all.
        props["color"] = tag.color ? Json(*tag.color) : Json();
        props["symbol"] = tag.symbol.value_or("");
        props["parentId"] = tag.parentId ? Json(*tag.parentId) : Json();
        props["order"] = largest + 1;
        if (tag.description && !tag.description->empty()) props["description"] = *tag.description;
        store->upsertNode(GraphNode(id, NodeType::Tag, std::move(props)));
        if (tag.parentId) {
            store->upsertEdge(
                plainEdge(childOfEdgeId(id, *tag.parentId), id, *tag.parentId, EdgeType::ChildOf));
        }
        auto saving = save(scope, store);
        co_await std::move(saving);
    };
    auto running = undoable(scope, "create tag", step);
    co_await std::move(running);
    co_return std::optional<std::string>(id);
}

QCoro::Task<void> TagService::updateTag(std::string tagId, TagUpdate update) {
    const SyncScope scope = pinnedScope(m_scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return;
    auto reading = graph::nodeByIdAsync(*store, tagId);
    const std::optional<GraphNode> node = co_await std::move(reading);
    if (!node || node->type != NodeType::Tag) co_return;

    auto step = [&]() -> QCoro::Task<void> {
        // Starts from a copy of the stored properties, so keys this update knows nothing of, such
        // as an import's marks, survive the write.
        Json props = node->properties.copy();
        if (update.label) graph::setKey(props, "label", *update.label);
        if (update.color) graph::setKey(props, "color", *update.color);
        if (update.symbol) graph::setKey(props, "symbol", *update.symbol);
        if (update.subsystem) graph::setKey(props, "subsystem", *update.subsystem);
        if (update.description) {
            graph::setKey(props, "description",
                          update.description->empty() ? Json() : Json(*update.description));
        }
        const auto fromTag = [&tagId](const GraphEdge& e) {
            return e.type == EdgeType::ChildOf && e.from == tagId;
        };
        // Read before either branch changes "parentId", because the test below needs the old
        // value.
        const auto stored = graph::textAt(props, "parentId");
        // Clearing wins when the update also names a parent.
        if (update.clearParent) {
            graph::setKey(props, "parentId", Json());
            store->deleteEdgesWhere(fromTag);
        } else if (update.parentId && (!stored || *stored != *update.parentId)) {
            // Reached when the parent really changes; naming the stored parent again leaves both
            // the property and the edges alone. Going from p1 to p2 removes the tag's childOf
            // edges under whatever id, then writes "edge_childof_t_p2". The deletion has to come
            // first, since its test would match the new edge as well.
            graph::setKey(props, "parentId", *update.parentId);
            store->deleteEdgesWhere(fromTag);
            store->upsertEdge(plainEdge(childOfEdgeId(tagId, *update.parentId), tagId,
                                        *update.parentId, EdgeType::ChildOf));
        }
        store->upsertNode(node->withData(std::move(props)));
        auto saving = save(scope, store);
        co_await std::move(saving);
    };
    auto running = undoable(scope, "update tag", step);
    co_await std::move(running);
}

QCoro::Task<void> TagService::deleteTag(std::string tagId) {
    const SyncScope scope = pinnedScope(m_scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return;
    auto step = [&]() -> QCoro::Task<void> {
        // Matches both directions and all edge types: taggings and primary marks coming in, links
        // from child tags, and the tag's own link to its parent.
        store->deleteEdgesWhere(
            [&tagId](const GraphEdge& e) { return e.from == tagId || e.to == tagId; });
        store->deleteNode(tagId);
        auto saving = save(scope, store);
        co_await std::move(saving);
    };
    auto running = undoable(scope, "delete tag", step);
    co_await std::move(running);
}

QCoro::Task<void> TagService::deleteTags(std::vector<std::string> tagIds) {
    // Made distinct before anything else, so the label and the deletions work from the same ids:
    // a, a is reported as one tag. An empty list ends here without an undo entry.
    const std::vector<std::string> ids = distinct(std::move(tagIds));
    if (ids.empty()) co_return;
    const SyncScope scope = pinnedScope(m_scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return;
    // Lets a single pass over the edges serve all the ids, with one lookup for each end of an
    // edge.
    const std::unordered_set<std::string> set(ids.begin(), ids.end());
    auto step = [&]() -> QCoro::Task<void> {
        store->deleteEdgesWhere(
            [&set](const GraphEdge& e) { return set.contains(e.from) || set.contains(e.to); });
        for (const std::string& id : ids) store->deleteNode(id);
        auto saving = save(scope, store);
        co_await std::move(saving);
    };
    auto running = undoable(scope, "delete " + std::to_string(ids.size()) + " tags", step);
    co_await std::move(running);
}

QCoro::Task<void> TagService::reorderTags(std::vector<std::string> tagIds) {
    const SyncScope scope = pinnedScope(m_scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return;
    auto step = [&]() -> QCoro::Task<void> {
        for (size_t j = 0; j < tagIds.size(); ++j) {
            const auto node = liveTag(*store, tagIds[j]);
            // A skipped id still uses up its position. For z, x, an unknown id and y, the orders
            // written are 0, 1 and 3.
            if (!node) continue;
            const int64_t position = static_cast<int64_t>(j);
            // A tag with no stored order never equals a position, not even 0, so it is written.
            // Tags already in place are left untouched.
            if (graph::intAt(node->properties.json(), "order") == position) continue;
            Json props = node->properties.copy();
            graph::setKey(props, "order", position);
            store->upsertNode(node->withData(std::move(props)));
        }
        scope.flushNow();
        auto saving = save(scope, store);
        co_await std::move(saving);
    };
    auto running = undoable(scope, "reorder tags", step);
    co_await std::move(running);
}

QCoro::Task<void> TagService::assignTag(std::string memberId, std::string tagId) {
    const SyncScope scope = pinnedScope(m_scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return;
    auto step = [&]() -> QCoro::Task<void> {
        if (!carries(*store, memberId, tagId)) {
            store->upsertEdge(
                plainEdge(taggedEdgeId(memberId, tagId), memberId, tagId, EdgeType::TaggedWith));
        }
        // Runs also when the member already had the tag; the step is then recorded without a new
        // edge.
        auto saving = save(scope, store);
        co_await std::move(saving);
    };
    auto running = undoable(scope, "assign tag", step);
    co_await std::move(running);
}

QCoro::Task<void> TagService::assignTagToMembers(std::string tagId,
                                                 std::vector<std::string> memberIds) {
    const SyncScope scope = pinnedScope(m_scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return;
    auto step = [&]() -> QCoro::Task<void> {
        for (const std::string& memberId : memberIds) {
            // Asked anew for each id just before writing, so an id listed twice finds the edge
            // made by its first occurrence and is passed over.
            if (carries(*store, memberId, tagId)) continue;
            store->upsertEdge(
                plainEdge(taggedEdgeId(memberId, tagId), memberId, tagId, EdgeType::TaggedWith));
        }
        auto saving = save(scope, store);
        co_await std::move(saving);
    };
    auto running = undoable(scope, "assign tag to " + std::to_string(memberIds.size()), step);
    co_await std::move(running);
}

QCoro::Task<void> TagService::setPrimaryTag(std::string memberId, std::string tagId) {
    const SyncScope scope = pinnedScope(m_scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return;
    auto step = [&]() -> QCoro::Task<void> {
        // Drops the member's primary edges to whichever tag and under whatever id, which keeps the
        // primary unique even after an import wrote its own. It must precede the upsert, because
        // the new edge would match too.
        store->deleteEdgesWhere([&memberId](const GraphEdge& e) {
            return e.type == EdgeType::PrimaryTag && e.from == memberId;
        });
        store->upsertEdge(
            plainEdge(primaryTagEdgeId(memberId, tagId), memberId, tagId, EdgeType::PrimaryTag));
        auto saving = save(scope, store);
        co_await std::move(saving);
    };
    auto running = undoable(scope, "set primary tag", step);
    co_await std::move(running);
}

QCoro::Task<void> TagService::unassignTag(std::string memberId, std::string tagId) {
    const SyncScope scope = pinnedScope(m_scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return;
    auto step = [&]() -> QCoro::Task<void> {
        // Matching by ends and type also catches edges with imported ids. A primary mark on a
        // different tag stays.
        store->deleteEdgesWhere([&](const GraphEdge& e) {
            return e.from == memberId && e.to == tagId &&
                   (e.type == EdgeType::TaggedWith || e.type == EdgeType::PrimaryTag);
        });
        auto saving = save(scope, store);
        co_await std::move(saving);
    };
    auto running = undoable(scope, "unassign tag", step);
    co_await std::move(running);
}

QCoro::Task<CreatedGroup> TagService::ensureLinkedGroup(std::string tagId) {
    const SyncScope scope = pinnedScope(m_scope);
    // Bound to the same pinned scope as the link written below; otherwise the group and the tag
    // pointing at it could land in different systems.
    GroupOps groups = m_groups.boundTo(scope);
    const StoreRef store = scope.activeStore();
    if (!store) co_return CreatedGroup{};
    const auto tag = liveTag(*store, tagId);
    if (!tag) co_return CreatedGroup{};
    const Json& props = tag->properties.json();
    // A link counts only while its group is still found in the store. A link to a deleted group
    // falls through, and the new group's id replaces it below.
    if (const auto linked = graph::textAt(props, "linkedGroupId");
        linked && !linked->empty() && store->nodeById(*linked)) {
        co_return CreatedGroup{std::string(*linked), {}};
    }

    Json fields = Json::object();
    fields["name"] = trimmedAscii(graph::textAt(props, "label").value_or(""));
    fields["color"] = std::string(graph::textAt(props, "color").value_or(""));
    auto creating = groups.createGroup(std::move(fields), true);
    CreatedGroup created = co_await std::move(creating);
    // Returned as it came, so the caller keeps the push result even though there is no group.
    if (!created.id) co_return created;

    // Read again because the tag may have been edited or deleted while the group was being made.
    // Writing back the earlier copy would undo such an edit. If the tag is gone, the link is
    // skipped but the group remains.
    if (const auto again = liveTag(*store, tagId)) {
        Json linkedProps = again->properties.copy();
        graph::setKey(linkedProps, "linkedGroupId", *created.id);
        store->upsertNode(again->withData(std::move(linkedProps)));
        // Saved before the members are set, so the link is kept whatever the result of the
        // membership push.
        auto saving = save(scope, store);
        co_await std::move(saving);
    }

    std::vector<std::string> members;
    // Takes the members tagged with this very tag; carriers of its child tags are not gathered.
    for (const GraphEdge& edge : store->liveEdgesTo(tagId, EdgeType::TaggedWith)) {
        members.push_back(edge.from);
    }
    auto setting = groups.setGroupMembers(*created.id, std::move(members), true);
    const PkPushResult membersPush = co_await std::move(setting);
    // The caller hears of the first push that did not go through.
    if (created.push.status == PkPushStatus::Pushed ||
        created.push.status == PkPushStatus::NotSent) {
        if (membersPush.status == PkPushStatus::Failed ||
            membersPush.status == PkPushStatus::Skipped)
            created.push = membersPush;
    }
    co_return created;
}

}  // namespace tambrel::tags
