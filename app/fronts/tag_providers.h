#pragma once

// The tags of the viewed system: the ordered list, one tag by id, the members carrying a tag, the
// counts of a tag's subtree, and the id conventions that tell the app's own tags from imported
// ones. The providers recompute when the graph version or the viewed store changes; the pure
// functions beside them do the work over one store.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "graph/tag_record.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::fronts {

// Id prefixes of the tags that imports make, each followed by the source's own id.
inline constexpr std::string_view kDefaultTagPrefix = "tag_default_";
inline constexpr std::string_view kGroupTagPrefix = "tag_group_";
inline constexpr std::string_view kFloralityTagPrefix = "tag_flor_";

// The live tags of a store, by order ascending and equal orders by label (case-sensitive text
// order, so "B" before "a"); equal on both keep store order.
[[nodiscard]] std::vector<graph::TagRecord> sortedTags(const graph::InMemoryGraphStore& store);

// The ids of the subtree of `rootId` in breadth-first visiting order: the root first (also when
// no tag has that id), then the children of each visited tag in the order of `tags`. Parent links
// that form a cycle end at ids already visited.
[[nodiscard]] std::vector<std::string> tagSubtreeIds(const std::vector<graph::TagRecord>& tags,
                                                     std::string_view rootId);

// The members tagged with the tag: live member nodes at the live taggedWith edges ending at it,
// in edge order, each once, read with imported avatars; templates left out, archived ones kept.
[[nodiscard]] std::vector<graph::Member> membersForTag(
    const graph::InMemoryGraphStore& store, std::string_view tagId,
    const std::map<std::string, std::string>& importedAvatars);

struct TagSubtreeCounts {
    int64_t directCount = 0;    // not archived, tagged with the tag itself
    int64_t subtreeCount = 0;   // not archived, tagged anywhere in the subtree, each once
    int64_t archivedCount = 0;  // archived, tagged anywhere in the subtree, each once
    bool operator==(const TagSubtreeCounts&) const = default;
};

// Counts the nodes tagged in the subtree of `tagId` (any kind of node, as the tag pool counts
// them). A node whose "archived" is the boolean true counts only in archivedCount.
[[nodiscard]] TagSubtreeCounts tagSubtreeCounts(const graph::InMemoryGraphStore& store,
                                                const std::vector<graph::TagRecord>& tags,
                                                std::string_view tagId);

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::vector<graph::TagRecord>> buildAllTags(state::Ref ref);
QCoro::Task<std::optional<graph::TagRecord>> buildTagById(state::Ref ref, std::string tagId);
QCoro::Task<std::vector<graph::Member>> buildMembersForTag(state::Ref ref, std::string tagId);
QCoro::Task<TagSubtreeCounts> buildTagSubtreeCount(state::Ref ref, std::string tagId);

// Every live tag, ordered as sortedTags; empty without a store.
extern const state::AsyncProvider<std::vector<graph::TagRecord>> allTagsProvider;

// The tag of that id when its live node is a tag; none otherwise.
extern const state::AsyncProviderFamily<std::optional<graph::TagRecord>, std::string>
    tagByIdProvider;

extern const state::AsyncProviderFamily<std::vector<graph::Member>, std::string>
    membersForTagProvider;

// All three zero without a store.
extern const state::AsyncProviderFamily<TagSubtreeCounts, std::string> tagSubtreeCountProvider;

}  // namespace tambrel::fronts
