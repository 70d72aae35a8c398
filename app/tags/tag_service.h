#pragma once

// Every change to tags: creating, editing, reparenting, reordering and deleting tags, tagging
// and untagging members, a member's primary tag, and a group made from a tag. Each operation is
// one labelled undoable step on the system its scope names, saved before the step ends.
//
// Edge ids are deterministic, so the same relation written twice (on one device or two) is one
// edge: "edge_tag_" + member + "_" + tag (taggedWith), "edge_primary_tag_" + member + "_" + tag
// (primaryTag) — the ids the importers, the PluralKit group pull and the member copy write too —
// and "edge_childof_" + tag + "_" + parent (childOf, the mirror of the child's "parentId").
// Tagging looks for the member's existing edge to the tag first, whatever its id: older files
// and imports hold other ids for the same relation.

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <vector>

#include "systems/sync_notifier.h"
#include "tags/group_ops.h"

namespace tambrel {
class Clock;
}

namespace tambrel::tags {

[[nodiscard]] std::string taggedEdgeId(std::string_view memberId, std::string_view tagId);
[[nodiscard]] std::string primaryTagEdgeId(std::string_view memberId, std::string_view tagId);
[[nodiscard]] std::string childOfEdgeId(std::string_view tagId, std::string_view parentId);

struct NewTag {
    std::optional<std::string> color = std::nullopt;
    std::optional<std::string> description = std::nullopt;
    std::string label = {};
    std::optional<std::string> parentId = std::nullopt;
    std::optional<std::string> symbol = std::nullopt;
};

// What updateTag changes; every field left unset stays as stored.
struct TagUpdate {
    std::optional<std::string> label = std::nullopt;
    std::optional<std::string> color = std::nullopt;
    std::optional<std::string> symbol = std::nullopt;
    std::optional<std::string> description = std::nullopt;  // the empty text is stored as null
    std::optional<std::string> parentId = std::nullopt;
    bool clearParent = false;
    std::optional<bool> subsystem = std::nullopt;
};

// The tag operations over one scope. Every operation pins the scope to the system it means when
// it starts, and does nothing (no step) when that system has no loaded store.
//
// A small value: copies share the scope. Requires: the clock and the scope's notifier outlive
// every operation started. UI thread only.
class TagService {
public:
    TagService(SyncScope scope, GroupOps groups, const Clock& clock)
        : m_scope(std::move(scope)), m_groups(std::move(groups)), m_clock(&clock) {}

    [[nodiscard]] const SyncScope& scope() const { return m_scope; }
    // The same service aimed at another scope (the edit gate's, for a viewed system).
    [[nodiscard]] TagService boundTo(SyncScope scope) const {
        return TagService(scope, m_groups.boundTo(scope), *m_clock);
    }

    // "create tag": "tag_" + now in ms (the next free number when taken), order one above the
    // largest, "parentId" always written, a childOf edge when there is a parent. The new id.
    [[nodiscard]] QCoro::Task<std::optional<std::string>> createTag(NewTag tag);
    // "update tag", only for a live tag node.
    [[nodiscard]] QCoro::Task<void> updateTag(std::string tagId, TagUpdate update);
    // "delete tag": every edge at the tag, then the node. Children keep their "parentId".
    [[nodiscard]] QCoro::Task<void> deleteTag(std::string tagId);
    // "delete " + count + " tags" (count of distinct ids); nothing for none.
    [[nodiscard]] QCoro::Task<void> deleteTags(std::vector<std::string> tagIds);
    // "reorder tags": order := position for each listed tag whose order differs.
    [[nodiscard]] QCoro::Task<void> reorderTags(std::vector<std::string> tagIds);
    // "assign tag"; nothing new when the member already carries the tag.
    [[nodiscard]] QCoro::Task<void> assignTag(std::string memberId, std::string tagId);
    // "assign tag to " + count of ids given; members already carrying the tag are skipped.
    [[nodiscard]] QCoro::Task<void> assignTagToMembers(std::string tagId,
                                                       std::vector<std::string> memberIds);
    // "set primary tag": the member's only primaryTag edge. Writes no taggedWith edge.
    [[nodiscard]] QCoro::Task<void> setPrimaryTag(std::string memberId, std::string tagId);
    // "unassign tag": the member's taggedWith and primaryTag edges to the tag.
    [[nodiscard]] QCoro::Task<void> unassignTag(std::string memberId, std::string tagId);
    // The group linked to the tag ("linkedGroupId"), made (pushed to PluralKit) when there is
    // none live, with the tag's direct carriers as members. None for a missing tag or when no
    // group could be made. The group steps are the undo steps; the link is not one.
    [[nodiscard]] QCoro::Task<CreatedGroup> ensureLinkedGroup(std::string tagId);

private:
    SyncScope m_scope;
    GroupOps m_groups;
    const Clock* m_clock;
};

// The notifier's tag service over `scope` (none: its default scope), with the container's clock
// and group operations.
[[nodiscard]] TagService tagServiceFor(systems::SyncNotifier& notifier,
                                       std::optional<SyncScope> scope = std::nullopt);

}  // namespace tambrel::tags
