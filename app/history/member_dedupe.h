#pragma once

#include "graph/in_memory_graph_store.h"

namespace tambrel::history {

// Folds the live members that stand for one PluralKit member into one. Members are grouped by
// their "pkUuid" (trimmed, lower-cased; templates and members without one take no part); of
// each group of two or more the member with the canonical id "member_pk_" + its pkUuid (else the
// smallest id) survives with the others' non-blank properties folded in, every edge and member
// reference to the others is moved to it (member_id_remap.h), and the others are deleted.
//
// Answers the number of members merged away; 0 leaves the store untouched. Writes through the
// store's stamping upserts and deletions. A property of the wrong type in a record it reads
// throws GraphTypeError; what it wrote before stays.
[[nodiscard]] int dedupeMembersByPkUuid(graph::InMemoryGraphStore& store);

}  // namespace tambrel::history
