#pragma once

// The order rules of the tag pool: which tags are siblings, the rows a tree shows for a set of
// expanded branches, and the new order of the whole tree after a tag moves among its siblings
// (by a step or by a drop onto another). Pure; may run on any thread.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/card_ref.h"
#include "graph/tag_record.h"

namespace tambrel::tags {

// The tags whose parent is `parentId` (none: the roots), by order ascending; equal orders keep
// the list's order.
[[nodiscard]] std::vector<graph::TagRecord> tagChildrenOf(
    const std::vector<graph::TagRecord>& all, const std::optional<std::string>& parentId);

// The ids of the whole tree walked depth first from the roots, each tag before its children,
// with `tag`'s group of siblings replaced by `siblings`. Tags no walk reaches (a missing parent,
// a parent cycle) are left out.
[[nodiscard]] std::vector<std::string> treeOrderWith(const std::vector<graph::TagRecord>& all,
                                                     const graph::TagRecord& tag,
                                                     const std::vector<graph::TagRecord>& siblings);

// The tree order after `tagId` swaps places with its neighbour `delta` (-1 or +1) steps away;
// none when the tag is missing or the step leaves its siblings.
[[nodiscard]] std::optional<std::vector<std::string>> moveTagBy(
    const std::vector<graph::TagRecord>& all, const std::string& tagId, int delta);

// The tree order after `draggedId` is taken out of its siblings and put at the place of
// `targetId` (a tag dragged down lands after the target, one dragged up before it); none when
// either is missing among the target's siblings or they are the same tag.
[[nodiscard]] std::optional<std::vector<std::string>> dropTagOnto(
    const std::vector<graph::TagRecord>& all, const std::string& draggedId,
    const std::string& targetId);

// Whether the row of `rowTagId` takes `ref`: a tag reference to another tag of the list with the
// same parent.
[[nodiscard]] bool tagRowAcceptsDrop(const std::vector<graph::TagRecord>& all,
                                     const std::string& rowTagId, const graph::CardRef& ref);

// One row of the tree as it is shown.
struct TagTreeRowInfo {
    graph::TagRecord tag;
    int depth = 0;
    bool hasChildren = false;
    bool expanded = false;
};

// The rows of the tree: the roots in sibling order, each followed (when expanded and it has
// children) by its children's rows, one level deeper. A parent cycle is walked once.
[[nodiscard]] std::vector<TagTreeRowInfo> visibleTagRows(const std::vector<graph::TagRecord>& all,
                                                         const std::set<std::string>& expanded);

}  // namespace tambrel::tags
