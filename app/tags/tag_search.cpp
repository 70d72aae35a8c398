/*
 * Filters a tag list in two passes: the first collects the ids of matching tags and of their
 * ancestors, the second copies the tags with those ids in input order. The index and the kept set
 * hold views and pointers into `tags`, so the list must stay unchanged until the result is built.
 */
#include "tags/tag_search.h"

#include <unordered_map>
#include <unordered_set>

#include "fronts/member_queries.h"

namespace tambrel::tags {

using graph::TagRecord;

namespace {

std::string_view trimmed(std::string_view text) {
    // ASCII and the common Unicode blanks are what a search field gets; trimming bytes below
    // 0x21 keeps multi-byte characters whole.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

}  // namespace

std::vector<TagRecord> filterTagsByQuery(const std::vector<TagRecord>& tags,
                                         std::string_view query) {
    const std::string_view q = trimmed(query);
    if (q.empty()) return tags;
    const std::string needle = fronts::lowerCased(q);
    std::unordered_map<std::string_view, const TagRecord*> byId;
    for (const TagRecord& t : tags) byId.emplace(t.id, &t);
    std::unordered_set<std::string_view> keep;
    for (const TagRecord& t : tags) {
        const bool matches =
            fronts::lowerCased(t.label).find(needle) != std::string::npos ||
            (t.symbol && fronts::lowerCased(*t.symbol).find(needle) != std::string::npos);
        if (!matches) continue;
        keep.insert(t.id);
        const TagRecord* current = &t;
        while (current->parentId) {
            const auto parent = byId.find(*current->parentId);
            // A parent already kept ends the walk: its own ancestors were followed when it was
            // added, or the walk has come round a cycle. With x and y as each other's parent, a
            // match on x adds y, then finds x present and stops.
            if (parent == byId.end() || !keep.insert(parent->first).second) break;
            current = parent->second;
        }
    }
    std::vector<TagRecord> out;
    out.reserve(keep.size());
    for (const TagRecord& t : tags) {
        if (keep.contains(t.id)) out.push_back(t);
    }
    return out;
}

}  // namespace tambrel::tags
