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
    std::vector<std::string_view> level{tag.id};
    while (!level.empty()) {
        std::vector<size_t> next;
        for (const std::string_view id : level) {
            const auto it = children.find(id);
            if (it == children.end()) continue;
            for (const size_t child : it->second) {
                if (seen.insert(allTags[child].id).second) next.push_back(child);
            }
        }
        std::sort(next.begin(), next.end());
        level.clear();
        for (const size_t child : next) {
            out.push_back(allTags[child]);
            level.push_back(allTags[child].id);
        }
    }
    return out;
}

std::vector<TagRecord> ancestorPathOf(const TagRecord& tag, const std::vector<TagRecord>& allTags) {
    std::unordered_map<std::string_view, const TagRecord*> byId;
    for (const TagRecord& t : allTags) byId.emplace(t.id, &t);
    std::vector<TagRecord> path;
    std::unordered_set<std::string_view> onPath{tag.id};
    std::optional<std::string_view> next;
    if (tag.parentId) next = *tag.parentId;
    while (next) {
        const auto it = byId.find(*next);
        if (it == byId.end() || !onPath.insert(*next).second) break;
        path.push_back(*it->second);
        next.reset();
        if (it->second->parentId) next = *it->second->parentId;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<graph::Member>& sortMembersByDisplayName(std::vector<graph::Member>& members) {
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const graph::Member& m = members[i];
        const bool useDisplay = m.displayName && !m.displayName->empty();
        keys.emplace_back(fronts::lowerCased(useDisplay ? *m.displayName : m.name), i);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return graph::textLess(a.first, b.first);
    });
    std::vector<graph::Member> sorted;
    sorted.reserve(members.size());
    for (const auto& [key, index] : keys) sorted.push_back(std::move(members[index]));
    members = std::move(sorted);
    return members;
}

bool sameTagFields(const TagRecord& a, const TagRecord& b) {
    return a.id == b.id && a.label == b.label && a.color == b.color && a.symbol == b.symbol &&
           a.parentId == b.parentId && a.order == b.order && a.importSource == b.importSource &&
           a.description == b.description && a.subsystem == b.subsystem;
}

namespace {

bool sameLists(const std::vector<TagRecord>& a, const std::vector<TagRecord>& b) {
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
    for (const uint32_t index : it->second) out.push_back(tags[index]);
    return out;
}

bool MemberTagLists::operator==(const MemberTagLists& other) const {
    return sameLists(tags, other.tags) && byMember == other.byMember;
}

MemberTagLists memberTagLists(const graph::InMemoryGraphStore& store) {
    MemberTagLists lists;
    for (const graph::GraphNode& node : store.nodesOfType(graph::NodeType::Tag)) {
        lists.tags.push_back(graph::tagRecordFromNode(node));
    }
    std::unordered_map<std::string, uint32_t> primaryOf;
    for (uint32_t i = 0; i < lists.tags.size(); ++i) {
        const std::string& tagId = lists.tags[i].id;
        for (const graph::GraphEdge& edge : store.liveEdgesTo(tagId, graph::EdgeType::TaggedWith)) {
            // A source that names no node carries nothing (a tombstoned one already left the
            // live edges).
            if (store.findNode(edge.from) == nullptr) continue;
            std::vector<uint32_t>& own = lists.byMember[edge.from];
            if (own.empty() || own.back() != i) own.push_back(i);
        }
        for (const graph::GraphEdge& edge : store.liveEdgesTo(tagId, graph::EdgeType::PrimaryTag)) {
            if (store.findNode(edge.from) != nullptr) primaryOf[edge.from] = i;
        }
    }
    for (auto& [nodeId, own] : lists.byMember) {
        const auto primary = primaryOf.find(nodeId);
        const int64_t primaryIndex = primary == primaryOf.end() ? -1 : primary->second;
        std::stable_sort(own.begin(), own.end(), [&](uint32_t a, uint32_t b) {
            const bool aPrimary = a == primaryIndex;
            const bool bPrimary = b == primaryIndex;
            if (aPrimary != bPrimary) return aPrimary;
            const TagRecord& x = lists.tags[a];
            const TagRecord& y = lists.tags[b];
            if (x.order != y.order) return x.order < y.order;
            return graph::textLess(x.label, y.label);
        });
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
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) return {};
    return {std::make_shared<const MemberTagLists>(memberTagLists(*store))};
}

MemberTagList buildMemberTags(state::Ref& ref, const std::string& memberId) {
    const SharedMemberTagLists shared = ref.watch(memberTagListsProvider);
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
