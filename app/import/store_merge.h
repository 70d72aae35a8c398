#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "fronts/carry_over.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"

// Merging a freshly imported store into the system it lands in. The imported store becomes the
// result: the old store's members are matched against its members, each matched pair is merged
// by a member rule, and what only the old store holds is carried over (fronts/carry_over.h). Old
// ids that now live under another id are retired with tombstones, so that sync peers drop them.
//
// Matching is exclusive: each imported member is claimed by one old member at most (the first
// to claim it), so two old members never fold into one. The ways to match, strongest first, each
// tried over every old member still unmatched before the next: the same node id; the same
// application id ("tambrelId", lower-cased, only when no other member on either side has it);
// the same PluralKit id (any written form of one id); the same outside id (externalIdOf); the
// same name key (normalizeNameKey), only when no other member on either side has that key and
// both members are of the same kind. Members left apart by a shared name are named in the report.

namespace tambrel::importing {

using fronts::IdRemap;
using fronts::StoreRef;
using graph::GraphNode;
using graph::InMemoryGraphStore;

// A member rule: (imported member, the old member it matched, keep local edits) -> the merged
// member under the imported member's id. Reads nothing but its arguments: merges run on worker
// threads. A property of the wrong type fails it with GraphTypeError.
using MemberMerge =
    std::function<GraphNode(const GraphNode& imported, const GraphNode& old, bool preserveLocal)>;

// Members that share a name key on one side, so that none of them was matched by name.
struct SharedName {
    std::string nameKey;
    std::vector<std::string> oldMemberIds;       // the old members with the key left unmatched
    std::vector<std::string> importedMemberIds;  // the imported ones with the key left unclaimed
};

// What a merge did, for the import's review.
struct StoreMergeReport {
    // Every old member id -> its id in the result (its own when it matched nobody).
    IdRemap idMap;
    int matched = 0;
    // Old members that matched nobody, in the old store's order; they are carried over as they
    // were.
    std::vector<std::string> unmatchedOldIds;
    // Imported members that no old member claimed.
    int newMembers = 0;
    // Matched members whose merged node holds field conflicts.
    int membersWithConflicts = 0;
    // Name keys that kept members apart, in the order the old members first hold them.
    std::vector<SharedName> sharedNames;
    // Old ids the result holds as tombstones for peers to drop.
    int retiredIds = 0;
    // The old store's version when the merge read it: a store at another version by the time
    // the result is put in place was written meanwhile, and those writes are not in the result.
    uint64_t oldStoreVersion = 0;
};

// mergeStoresNow on a worker thread, from a snapshot of the old store taken when the call is
// made, so the UI thread is held only for moments and may go on using the old store. Writes made
// to the old store after the call are not in the result: the caller keeps writers out until the
// result is in place, or merges their writes in. No old store: nothing happens.
//
// Requires: nothing else uses `result` until the task ends; the old store's clock outlives it.
[[nodiscard]] QCoro::Task<StoreMergeReport> mergeStores(MemberMerge memberMerge, StoreRef oldStore,
                                                        bool preserveLocal, StoreRef result);

// The whole merge on the calling thread, into `result`. The old store is only read. A failing
// member rule or carry-over step ends the merge with its error; what was written stays.
[[nodiscard]] StoreMergeReport mergeStoresNow(const MemberMerge& memberMerge,
                                              const StoreRef& oldStore, bool preserveLocal,
                                              InMemoryGraphStore& result);

// The carry-over steps of an import merge, fresh, in their order.
[[nodiscard]] fronts::CarryOverSteps mergeCarryOverSteps();

// "spId" when it is a non-empty text; else the node id, unless it starts with "member_" or "pk_"
// (the application's and the PluralKit importer's own ids); else none.
[[nodiscard]] std::optional<std::string> externalIdOf(const GraphNode& member);

// Trimmed, lower-cased, every run of white space one space.
[[nodiscard]] std::string normalizeNameKey(std::string_view text);

// ---- Member rules ------------------------------------------------------------------------------

// The six fields whose local values a merge may keep, and the avatar fields that follow
// "avatarUrl".
inline constexpr const char* kComparedMemberFields[] = {"name", "displayName", "pronouns",
                                                        "desc", "avatarUrl",   "color"};

// The start every member rule shares: the old member's properties with every property of the
// imported one laid over them, except that the old member's "dismissedConflicts" stays; "pkId"
// canonical (the imported one's, else the old one's, else ""); "displayName" the old member's
// non-empty text, else the imported one, else ""; "showOnlyDisplayName", "scale" and "archived"
// the old member's, else the imported one's, else true, "medium" and false. A "pkId" of either
// member or an imported "displayName" that is present but not a text throws GraphTypeError.
[[nodiscard]] Json mergeMemberBasics(const Json& imported, const Json& old);

// With keep-local on: the imported values of the six fields are checked against the old
// member's (buildFieldConflicts under `sourceLabel`, recording every differing value the old
// member has when `recordWhenLocalSet`); each field keepsLocalValue holds for takes the old value
// back (the avatar fields with "avatarUrl"), and "fieldConflicts" becomes the conflicts, or an
// empty map when there are none and it was present.
void keepLocalValues(Json& merged, const Json& imported, const Json& old,
                     std::string_view sourceLabel, bool recordWhenLocalSet);

// The member rule of file imports, recording conflicts under `sourceLabel` (the producer's
// name). The outside ids ("spId", "florMemberId", "ampMemberId") keep the old member's when it
// has one.
[[nodiscard]] MemberMerge importMemberMerge(std::string sourceLabel);

// ---- Field conflicts ---------------------------------------------------------------------------

// The member's new "fieldConflicts": its present ones (well-formed entries only), then for each
// incoming field the value recorded under the source when it differs from the local one, the
// field counts (it is in "localEdits", or `recordWhenLocalSet` and the local value is not blank)
// and the user has not dismissed that very value for the field and source; otherwise the
// source's entry of the field goes (and the field when it has none left).
[[nodiscard]] Json buildFieldConflicts(const Json& localProps, std::string_view sourceLabel,
                                       const Json& incoming, bool recordWhenLocalSet = false);

// Whether a merge keeps the local value of the field: the conflicts hold an entry of the field
// under the source, or the incoming value is the one the user dismissed for them.
[[nodiscard]] bool keepsLocalValue(std::string_view field, const Json& conflicts,
                                   std::string_view sourceLabel, const Json& oldProps,
                                   const Json& incoming);

// Two values are the same when both are blank, when they are two colour texts equal in any
// letter case, or when they are deep-equal.
[[nodiscard]] bool conflictValuesDiffer(std::string_view field, const Json& local,
                                        const Json& incoming);

// "dismissedConflicts" as field -> (source -> value), map entries only; empty when missing.
[[nodiscard]] Json readDismissedConflicts(const Json& props);

// A present key's value becomes an empty map (a cleared record travels through sync as a field
// change; it is never removed).
void clearNestedMapEntry(Json& props, std::string_view key);

// ---- The system node and retired ids -----------------------------------------------------------

// The merged store's system node, under the imported node's id: the imported properties with
// the active node's laid over them; the profile fields ("username", "desc", "color" and the
// avatar fields, the system tag, pronouns and banner) the first non-blank of the two, the imported
// node first for a new system and the active node first otherwise; "tambrelSystemId" the active
// node's (absent when it has none); "pkSystemId" canonical from the active node, else the imported
// one, else "" (absent when the active node has no such key).
[[nodiscard]] GraphNode combineSystemNodes(const GraphNode& imported, const GraphNode& active,
                                           bool newSystem);

// Retires in the result the old ids the id map moved, and the old system node's id when the
// result's system node has another: each old edge at a retired id that the result lacks is put
// in with its stamps, then each retired node the result lacks is put in and deleted. Answers the
// number of nodes retired.
int retireRemappedIds(InMemoryGraphStore& result, const InMemoryGraphStore& old,
                      const IdRemap& idMap, const std::optional<std::string>& resultSystemId);

}  // namespace tambrel::importing
