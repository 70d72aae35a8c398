#include "tags/tag_tree.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "graph/text_order.h"

namespace tambrel::tags {

std::vector<TagRecord> descendantTagsOf(const TagRecord& tag,
                                        const std::vector<TagRecord>& allTags) {
    std::unordered_map<std::string_view, std::vector<const TagRecord*>> children;
    for (const TagRecord& t : allTags) {
        if (t.parentId) children[*t.parentId].push_back(&t);
    }
    std::vector<TagRecord> out;
    // The tag itself counts as seen, so a cycle back to it ends there too.
    std::unordered_set<std::string_view> seen{tag.id};
    std::deque<std::string_view> level{tag.id};
    while (!level.empty()) {
        const std::string_view id = level.front();
        level.pop_front();
        const auto it = children.find(id);
        if (it == children.end()) continue;
        for (const TagRecord* child : it->second) {
            if (!seen.insert(child->id).second) continue;
            out.push_back(*child);
            level.push_back(child->id);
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

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::set<std::string>> buildTagSubtreeIds(state::Ref ref, std::string tagId) {
    auto tagsTask = ref.future(fronts::allTagsProvider);
    const std::vector<TagRecord> tags = co_await std::move(tagsTask);
    const std::vector<std::string> ids = fronts::tagSubtreeIds(tags, tagId);
    co_return std::set<std::string>(ids.begin(), ids.end());
}

std::vector<TagRecord> buildMemberTags(state::Ref& ref, const std::string& memberId) {
    const auto map = ref.watch(fronts::memberTagsMapProvider);
    // A reload keeps showing the last lists rather than flashing every chip away.
    if (map.hasError() || !map.previous()) return {};
    const auto& lists = map.previous();
    const auto it = lists->find(memberId);
    return it == lists->end() ? std::vector<TagRecord>{} : it->second;
}

}  // namespace tambrel::tags
