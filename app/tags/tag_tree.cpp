/*
 * Walks the parent links of a flat tag list downwards or upwards, and builds ordered tag lists per
 * member that providers hand on. The walks look tags up through string views and pointers into the
 * caller's list, so that list must stay put while they run, but the results are copies. For
 * members, one shared value is built from the whole store, and each member's provider cuts its own
 * list from it by position. Comparisons go field by field, so an edit that leaves the ids alone
 * still makes a value differ.
 */
#include "tags/tag_tree.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "graph/text_order.h"

namespace tambrel::tags {

std::vector<TagRecord> descendantTagsOf(const TagRecord& tag,
                                        const std::vector<TagRecord>& allTags) {
    // Children by parent id as positions in allTags, so that each level can be put back into
    // the order of the list, whichever parents its tags hang from.
    std::unordered_map<std::string_view, std::vector<size_t>> children;
    for (size_t i = 0; i < allTags.size(); ++i) {
        if (allTags[i].parentId) children[*allTags[i].parentId].push_back(i);
    }
    std::vector<TagRecord> out;
    // The tag itself counts as seen, so a cycle back to it ends there too.
    std::unordered_set<std::string_view> seen{tag.id};
    // The views here and in the maps point into `tag` and `allTags`, which is why levels hold ids
    // and positions rather than copied tags.
    std::vector<std::string_view> level{tag.id};
    while (!level.empty()) {
        std::vector<size_t> next;
        for (const std::string_view id : level) {
            const auto it = children.find(id);
            if (it == children.end()) continue;
            for (const size_t child : it->second) {
                // Marked as seen when queued, not when visited, so an id reached twice within one
                // level is still queued once.
                if (seen.insert(allTags[child].id).second) next.push_back(child);
            }
        }
        // Children were gathered parent by parent, so positions can be out of order: if the first
        // parent gives 3 and the second gives 0, sorting makes the level 0, 3.
        std::sort(next.begin(), next.end());
        level.clear();
        for (const size_t child : next) {
            out.push_back(allTags[child]);
            level.push_back(allTags[child].id);
        }
    }
    return out;
}

TagIndex::TagIndex(const std::vector<TagRecord>& allTags) : m_tags(&allTags) {
    m_byId.reserve(allTags.size());
    // emplace leaves an existing entry alone, which is what makes the first tag win for a repeated
    // id.
    for (const TagRecord& t : allTags) m_byId.emplace(t.id, &t);
}

const TagRecord* TagIndex::find(std::string_view id) const {
    const auto it = m_byId.find(id);
    return it == m_byId.end() ? nullptr : it->second;
}

std::vector<TagRecord> ancestorPathOf(const TagRecord& tag, const std::vector<TagRecord>& allTags) {
    // The temporary index lives until the call returns, and the path holds copies, so nothing
    // returned points into it.
    return ancestorPathOf(tag, TagIndex(allTags));
}

std::vector<TagRecord> ancestorPathOf(const TagRecord& tag, const TagIndex& index) {
    // Most paths are a few tags long: their ids are checked one by one, and only a long path
    // (a deep chain) keeps a hashed set, so that no walk costs the square of its length.
    constexpr size_t kScanned = 16;
    std::vector<const TagRecord*> path;
    std::unordered_set<std::string_view> seen;
    const auto onPath = [&](std::string_view id) {
        // Checked apart from the path because the starting tag is never put on it, nor into
        // `seen`.
        if (id == tag.id) return true;
        if (path.size() <= kScanned) {
            return std::any_of(path.begin(), path.end(),
                               [id](const TagRecord* t) { return t->id == id; });
        }
        // Reached first with 17 tags on the path: the set is filled from them once, and from then
        // on the loop adds each new parent itself.
        if (seen.empty()) {
            for (const TagRecord* t : path) seen.insert(t->id);
        }
        return seen.contains(id);
    };
    // Points at the id inside the tag or the indexed list, so climbing copies no strings.
    const std::string* next = tag.parentId ? &*tag.parentId : nullptr;
    while (next != nullptr) {
        const TagRecord* parent = index.find(*next);
        if (parent == nullptr || onPath(*next)) break;
        path.push_back(parent);
        // An empty set means the path is still being scanned; adding to it early would make the
        // later fill look already done and lose the earlier ids.
        if (!seen.empty()) seen.insert(parent->id);
        next = parent->parentId ? &*parent->parentId : nullptr;
    }
    std::vector<TagRecord> out;
    out.reserve(path.size());
    // The path was collected from the parent upwards, so it is copied out backwards to put the
    // root first.
    for (auto it = path.rbegin(); it != path.rend(); ++it) out.push_back(**it);
    return out;
}

std::vector<graph::Member>& sortMembersByDisplayName(std::vector<graph::Member>& members) {
    // Each key is lower-cased once, up front, and paired with its member's position, instead of
    // being rebuilt for every comparison.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const graph::Member& m = members[i];
        const bool useDisplay = m.displayName && !m.displayName->empty();
        keys.emplace_back(fronts::lowerCased(useDisplay ? *m.displayName : m.name), i);
    }
    // Only the text is compared; stability keeps members with equal keys in their original order.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return graph::textLess(a.first, b.first);
    });
    std::vector<graph::Member> sorted;
    sorted.reserve(members.size());
    // Each position occurs exactly once in `keys`, so no member is moved from twice.
    for (const auto& [key, index] : keys) sorted.push_back(std::move(members[index]));
    members = std::move(sorted);
    return members;
}

bool sameTagFields(const TagRecord& a, const TagRecord& b) {
    // A field added to TagRecord has to be added here too, or a change to it alone would leave
    // provider values equal.
    return a.id == b.id && a.label == b.label && a.color == b.color && a.symbol == b.symbol &&
           a.parentId == b.parentId && a.order == b.order && a.importSource == b.importSource &&
           a.description == b.description && a.subsystem == b.subsystem;
}

namespace {

bool sameLists(const std::vector<TagRecord>& a, const std::vector<TagRecord>& b) {
    // The four-iterator form also compares lengths, so a list that is a prefix of the other is not
    // equal to it.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameTagFields);
}

}  // namespace

bool MemberTagList::operator==(const MemberTagList& other) const {
    return sameLists(tags, other.tags);
}

std::vector<TagRecord> MemberTagLists::tagsOf(std::string_view nodeId) const {
    const auto it = byMember.find(std::string(nodeId));
    std::vector<TagRecord> out;
    if (it == byMember.end()) return out;
    out.reserve(it->second.size());
    // Positions are not range-checked: `byMember` must belong to this very `tags` vector.
    for (const uint32_t index : it->second) out.push_back(tags[index]);
    return out;
}

bool MemberTagLists::operator==(const MemberTagLists& other) const {
    return sameLists(tags, other.tags) && byMember == other.byMember;
}

MemberTagLists memberTagLists(const graph::InMemoryGraphStore& store) {
    fronts::MemberTagPositions positions = fronts::memberTagPositions(store);
    MemberTagLists lists;
    // Moved whole, keeping its order, so the positions in `byNode` still point at the right tags.
    lists.tags = std::move(positions.tags);
    lists.byMember.reserve(positions.byNode.size());
    for (auto& [nodeId, own] : positions.byNode) {
        lists.byMember.emplace(std::move(nodeId), std::move(own));
    }
    return lists;
}

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::set<std::string>> buildTagSubtreeIds(state::Ref ref, std::string tagId) {
    auto tagsTask = ref.future(fronts::allTagsProvider);
    const std::vector<TagRecord> tags = co_await std::move(tagsTask);
    const std::vector<std::string> ids = fronts::tagSubtreeIds(tags, tagId);
    co_return std::set<std::string>(ids.begin(), ids.end());
}

SharedMemberTagLists buildMemberTagLists(state::Ref& ref) {
    // The value is not used; watching it is what reruns this build when the graph changes while
    // the store handle stays the same.
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) return {};
    return {std::make_shared<const MemberTagLists>(memberTagLists(*store))};
}

MemberTagList buildMemberTags(state::Ref& ref, const std::string& memberId) {
    const SharedMemberTagLists shared = ref.watch(memberTagListsProvider);
    // Without a store `lists` is null and the member gets an empty list, the same value as for a
    // member with no tags.
    return shared.lists ? MemberTagList{shared.lists->tagsOf(memberId)} : MemberTagList{};
}

const state::AsyncProviderFamily<std::set<std::string>, std::string> tagSubtreeIdsProvider{
    "tagSubtreeIdsProvider",
    buildTagSubtreeIds,
    {.dependencies = state::dependsOn({&fronts::allTagsProvider})}};

const state::Provider<SharedMemberTagLists> memberTagListsProvider{
    "memberTagListsProvider",
    buildMemberTagLists,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::ProviderFamily<MemberTagList, std::string> memberTagsProvider{
    "memberTagsProvider",
    buildMemberTags,
    {.dependencies = state::dependsOn({&memberTagListsProvider})}};

}  // namespace tambrel::tags
