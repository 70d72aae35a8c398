#pragma once

// Walks of the tag tree and the tag providers that the fronting module's tag queries leave to
// this room: the ids of a subtree as a provider, and one member's ordered tags. The tree is read
// from the tags' "parentId" alone; parent links may form a cycle (two devices can each nest one
// tag under the other before they sync), so every walk visits each tag at most once.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/state/state_container.h"
#include "fronts/member_queries.h"
#include "fronts/tag_providers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "graph/tag_record.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::tags {

using graph::TagRecord;

// Every tag below `tag`, breadth-first: its children, then theirs, level by level, each level in
// the order of `allTags` (normally all-tags order). The tag itself is left out; each tag is
// listed once even when parent links form a cycle.
[[nodiscard]] std::vector<TagRecord> descendantTagsOf(const TagRecord& tag,
                                                      const std::vector<TagRecord>& allTags);

// The tags of one tag set by id, for the walks that ask after many tags of the same set: made
// once per version of the set (linear in its size), then each walk costs its own length. An id
// held by several tags stands for the first of them. Borrows `allTags`, which must outlive the
// index and stay unchanged while it is used.
class TagIndex {
public:
    explicit TagIndex(const std::vector<TagRecord>& allTags);

    // The first tag with this id, or null.
    [[nodiscard]] const TagRecord* find(std::string_view id) const;
    [[nodiscard]] const std::vector<TagRecord>& tags() const { return *m_tags; }

private:
    const std::vector<TagRecord>* m_tags;
    std::unordered_map<std::string_view, const TagRecord*> m_byId;
};

// The ancestors of `tag`, root first and its parent last: from the tag its parentId names,
// upwards, stopping at a null parent, at a parent id that names no tag of `allTags`, or at a tag
// already on the path (or the tag itself). Indexes `allTags` on every call: a caller that walks
// many tags of one set passes a TagIndex instead.
[[nodiscard]] std::vector<TagRecord> ancestorPathOf(const TagRecord& tag,
                                                    const std::vector<TagRecord>& allTags);
// The same path over an index of the set.
[[nodiscard]] std::vector<TagRecord> ancestorPathOf(const TagRecord& tag, const TagIndex& index);

// Sorts in place by the lower-cased display name (the name when the display name is missing or
// empty); equal keys keep their order. Returns the same list.
std::vector<graph::Member>& sortMembersByDisplayName(std::vector<graph::Member>& members);

// Every field of two tags, where TagRecord's own == compares ids only (as sets and maps of tags
// want). Provider values compare by this, so that a rename or a new colour wakes the chips.
[[nodiscard]] bool sameTagFields(const TagRecord& a, const TagRecord& b);

// One member's tags as the member-tag providers hand them out: equal only when every field of
// every tag is.
struct MemberTagList {
    std::vector<TagRecord> tags;
    bool operator==(const MemberTagList& other) const;
};

// Every tagged node's tags, each list in member-tag order: the tags once, and per node the
// positions of its tags. Equal only when every field of every tag and every list is.
struct MemberTagLists {
    std::vector<TagRecord> tags;
    std::unordered_map<std::string, std::vector<uint32_t>> byMember;

    // The ordered tags of one node; empty when it carries none.
    [[nodiscard]] std::vector<TagRecord> tagsOf(std::string_view nodeId) const;
    bool operator==(const MemberTagLists& other) const;
};

// The lists of a store, as fronts::memberTagsMap gives them: for each tag node in store order,
// the distinct sources of its live taggedWith edges (any kind of node) carry it, and the sources
// of its live primaryTag edges take it as primary (the one met last wins); each list puts the
// primary first when it is carried, then "order", then label in code-unit order. Reads every
// tag and tag edge once and copies each tag once.
[[nodiscard]] MemberTagLists memberTagLists(const graph::InMemoryGraphStore& store);

// The lists as a provider holds them: shared, so that each member's provider reads them without
// a copy, and compared by content.
struct SharedMemberTagLists {
    std::shared_ptr<const MemberTagLists> lists;
    bool operator==(const SharedMemberTagLists& other) const {
        if (lists == other.lists) return true;
        return lists && other.lists && *lists == *other.lists;
    }
};

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::set<std::string>> buildTagSubtreeIds(state::Ref ref, std::string tagId);
[[nodiscard]] SharedMemberTagLists buildMemberTagLists(state::Ref& ref);
[[nodiscard]] MemberTagList buildMemberTags(state::Ref& ref, const std::string& memberId);

// The ids of the tag's subtree, the tag's own id included (also when no tag has it).
extern const state::AsyncProviderFamily<std::set<std::string>, std::string> tagSubtreeIdsProvider;

// The tags of every tagged node of the viewed system, computed at once after each graph change
// (empty without a store). The fronting module's memberTagsMapProvider holds the same lists, but
// compares them by tag ids only, so a renamed tag would not reach its dependants.
extern const state::Provider<SharedMemberTagLists> memberTagListsProvider;

// One member's tags in member-tag order (primary first, then order, then label); empty when the
// member has none.
extern const state::ProviderFamily<MemberTagList, std::string> memberTagsProvider;

}  // namespace tambrel::tags
