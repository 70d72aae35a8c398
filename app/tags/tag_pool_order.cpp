/*
 * Works out sibling groups, the visible rows of the tag tree and the full tree order after a move,
 * from a flat list of tags. Both moves edit a copy of one sibling group and pass it to
 * treeOrderWith, which walks the tree with that group put in place of the stored one. The `order`
 * values are only read: a new order is returned as a list of ids. The walks hold pointers into the
 * caller's list, which must not change while they run.
 */
#include "tags/tag_pool_order.h"

#include <algorithm>
#include <map>

namespace tambrel::tags {

namespace {

using graph::TagRecord;

// Children by parent id ("" holds the roots), each in sibling order.
std::map<std::string, std::vector<const TagRecord*>> childrenIndex(
    const std::vector<TagRecord>& all) {
    std::map<std::string, std::vector<const TagRecord*>> index;
    // A tag without a parent goes under the empty key, where both walks start.
    for (const TagRecord& t : all) index[t.parentId.value_or(std::string())].push_back(&t);
    for (auto& [parent, list] : index) {
        std::stable_sort(list.begin(), list.end(), [](const TagRecord* x, const TagRecord* y) {
            return x->order < y->order;
        });
    }
    return index;
}

// Wraps the order in an optional, so that both moves can return it next to their "no move" result.
std::optional<std::vector<std::string>> applyOrder(const std::vector<TagRecord>& all,
                                                   const TagRecord& tag,
                                                   const std::vector<TagRecord>& siblings) {
    return treeOrderWith(all, tag, siblings);
}

const TagRecord* findTag(const std::vector<TagRecord>& all, const std::string& id) {
    for (const TagRecord& t : all) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

// Returns -1 when the id is absent; the callers test for it before they use the position.
int indexIn(const std::vector<TagRecord>& list, const std::string& id) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

std::vector<TagRecord> tagChildrenOf(const std::vector<TagRecord>& all,
                                     const std::optional<std::string>& parentId) {
    std::vector<TagRecord> out;
    for (const TagRecord& t : all) {
        if (t.parentId == parentId) out.push_back(t);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TagRecord& x, const TagRecord& y) { return x.order < y.order; });
    return out;
}

std::vector<std::string> treeOrderWith(const std::vector<TagRecord>& all, const TagRecord& tag,
                                       const std::vector<TagRecord>& siblings) {
    auto index = childrenIndex(all);
    std::vector<const TagRecord*> replaced;
    for (const TagRecord& s : siblings) {
        // The siblings handed in are usually copies, so each is looked up in `all` to get a
        // pointer of the same origin as the rest of the index. An id that `all` does not hold is
        // dropped.
        if (const TagRecord* found = findTag(all, s.id)) replaced.push_back(found);
    }
    // Replaces the whole group: a sibling missing from `siblings` disappears from the result
    // together with its branch.
    index[tag.parentId.value_or(std::string())] = std::move(replaced);
    std::vector<std::string> out;
    std::set<std::string> seen;
    // Depth first with an explicit stack: a deep tree never runs out of call stack.
    std::vector<const TagRecord*> stack;
    const auto pushChildren = [&](const std::string& parent) {
        const auto it = index.find(parent);
        if (it == index.end()) return;
        // Pushed last to first because the stack gives back the newest entry: for children A, B
        // the push order is B, A, so A comes out first and its own children are walked before B.
        for (auto child = it->second.rbegin(); child != it->second.rend(); ++child) {
            stack.push_back(*child);
        }
    };
    pushChildren(std::string());
    while (!stack.empty()) {
        const TagRecord* t = stack.back();
        stack.pop_back();
        // An id met a second time, for instance one listed twice among the siblings, is given out
        // once and not descended into again, so the walk ends on any input.
        if (!seen.insert(t->id).second) continue;
        out.push_back(t->id);
        pushChildren(t->id);
    }
    return out;
}

std::optional<std::vector<std::string>> moveTagBy(const std::vector<TagRecord>& all,
                                                  const std::string& tagId, int delta) {
    const TagRecord* tag = findTag(all, tagId);
    if (!tag) return std::nullopt;
    std::vector<TagRecord> siblings = tagChildrenOf(all, tag->parentId);
    const int i = indexIn(siblings, tagId);
    const int j = i + delta;
    // With siblings A, B, C, moving A by +1 gives i = 0, j = 1 and the order B, A, C; moving C by
    // +1 gives j = 3, which is outside the group, so there is no move.
    if (i < 0 || j < 0 || j >= static_cast<int>(siblings.size())) return std::nullopt;
    std::swap(siblings[static_cast<size_t>(i)], siblings[static_cast<size_t>(j)]);
    return applyOrder(all, *tag, siblings);
}

std::optional<std::vector<std::string>> dropTagOnto(const std::vector<TagRecord>& all,
                                                    const std::string& draggedId,
                                                    const std::string& targetId) {
    const TagRecord* target = findTag(all, targetId);
    if (!target) return std::nullopt;
    std::vector<TagRecord> siblings = tagChildrenOf(all, target->parentId);
    // Looked for among the target's siblings only, so a tag with another parent gives -1 and is
    // never moved across branches.
    const int a = indexIn(siblings, draggedId);
    const int d = indexIn(siblings, targetId);
    if (a < 0 || d < 0 || a == d) return std::nullopt;
    TagRecord dragged = siblings[static_cast<size_t>(a)];
    siblings.erase(siblings.begin() + a);
    // `d` is the target's position from before the erase. In A, B, C, D, dropping A on C (d = 2)
    // leaves B, C, D and gives B, C, A, D, after the target; dropping D on B (d = 1) gives A, D,
    // B, C, before it. `d` is at most the shortened size, so the insert stays in range.
    siblings.insert(siblings.begin() + d, std::move(dragged));
    return applyOrder(all, *target, siblings);
}

// Asks for what dropTagOnto needs to return an order: two different tags, both in the list, under
// one parent. Two roots match as well, since two empty parents compare equal. Keep the two in
// step, or a row would take a drop that changes nothing.
bool tagRowAcceptsDrop(const std::vector<TagRecord>& all, const std::string& rowTagId,
                       const graph::CardRef& ref) {
    if (ref.kind != graph::CardKind::Tag || ref.id == rowTagId) return false;
    const TagRecord* row = findTag(all, rowTagId);
    const TagRecord* dragged = findTag(all, ref.id);
    return row && dragged && row->parentId == dragged->parentId;
}

// The same walk as in treeOrderWith, but it carries the depth and goes down only into expanded
// branches. A tag in `expanded` below a collapsed ancestor gets no row.
std::vector<TagTreeRowInfo> visibleTagRows(const std::vector<TagRecord>& all,
                                           const std::set<std::string>& expanded) {
    const auto index = childrenIndex(all);
    std::vector<TagTreeRowInfo> out;
    std::set<std::string> seen;
    std::vector<std::pair<const TagRecord*, int>> stack;
    const auto pushChildren = [&](const std::string& parent, int depth) {
        const auto it = index.find(parent);
        if (it == index.end()) return;
        for (auto child = it->second.rbegin(); child != it->second.rend(); ++child) {
            stack.emplace_back(*child, depth);
        }
    };
    pushChildren(std::string(), 0);
    while (!stack.empty()) {
        // Copied out before the pop, which destroys the entry.
        const auto [t, depth] = stack.back();
        stack.pop_back();
        if (!seen.insert(t->id).second) continue;
        TagTreeRowInfo row;
        // The row owns a copy of the record, so the result stays valid after `all` is gone.
        row.tag = *t;
        row.depth = depth;
        const auto kids = index.find(t->id);
        row.hasChildren = kids != index.end() && !kids->second.empty();
        // A tag without children is never shown as expanded, even when its id is still in the set.
        row.expanded = row.hasChildren && expanded.count(t->id) > 0;
        out.push_back(row);
        if (row.expanded) pushChildren(t->id, depth + 1);
    }
    return out;
}

}  // namespace tambrel::tags
