#pragma once

// The member queries of the viewed system: members by id (in the viewed system or another loaded
// one), the members under a tag's subtree, the dormant members resting inside a fusion, the tags
// of each node, the lineage index, and the member roster ordered for the deck. Screens watch the
// providers; each recomputes when the graph version or the viewed store changes. The pure
// functions beside them do the work over one store and are what the tests exercise.

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state/state_container.h"
#include "fronts/tag_providers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "graph/member_lineage.h"
#include "graph/store_records.h"
#include "graph/system_address.h"
#include "graph/tag_record.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::fronts {

using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::Member;
using graph::TagRecord;

// Avatar URLs of freshly imported members by member id (the web-imported avatars).
using ImportedAvatars = std::map<std::string, std::string>;

// The nodes at the from end of the live incoming edges of one kind, in the order of the node's
// incoming edges. An edge whose from names no node, or a tombstoned one, yields nothing; a node
// reached by two edges is listed twice.
[[nodiscard]] std::vector<GraphNode> incomingSources(const InMemoryGraphStore& store,
                                                     std::string_view nodeId, graph::EdgeType type);

// Locale-independent Unicode lower-casing, for the sort keys of the lists.
[[nodiscard]] std::string lowerCased(std::string_view text);

// A member node read as a Member, its "avatarUrl" replaced by the imported avatar of its id when
// there is one. Throws GraphTypeError as memberFromNode does.
[[nodiscard]] Member memberWithImportedAvatar(const GraphNode& node,
                                              const ImportedAvatars& avatars);

// The live member node of that id (of kind member) read with imported avatars; none otherwise.
[[nodiscard]] std::optional<Member> memberById(const InMemoryGraphStore& store, std::string_view id,
                                               const ImportedAvatars& avatars);

enum class ArchivedMembers { Leave, Only };

// The members tagged anywhere in the subtree of `tagId` (the tag and every tag below it, given
// the viewed system's tags): each member once, in subtree visiting order, then sorted by the
// lower-cased shown key (display name, else name). `Leave` skips members whose "archived" is the
// boolean true; `Only` keeps only those.
[[nodiscard]] std::vector<Member> tagDescendantMembers(const InMemoryGraphStore& store,
                                                       const std::vector<TagRecord>& tags,
                                                       std::string_view tagId,
                                                       const ImportedAvatars& avatars,
                                                       ArchivedMembers archived);

// The ids of the members resting inside an active fusion (live, of kind member, not archived),
// in first-seen order.
[[nodiscard]] std::vector<std::string> dormantMemberIds(const InMemoryGraphStore& store);

// For every node tagged with a tag (any kind of node): its tags, the node's primary tag first,
// then by order, then by label.
[[nodiscard]] std::map<std::string, std::vector<TagRecord>> memberTagsMap(
    const InMemoryGraphStore& store);

// The same lists with each tag once: the live tags in store order, and for every node that a
// live taggedWith edge from a live node gives a tag, its tags as positions among them in the
// order above (the primary tag is the one of the node's live primaryTag edges that comes last
// among the tags). Nodes in no particular order. Made in one pass over the edges and linear in
// them, whatever the number of tags.
struct MemberTagPositions {
    std::vector<TagRecord> tags;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> byNode;
};
[[nodiscard]] MemberTagPositions memberTagPositions(const InMemoryGraphStore& store);

// What memberTagPositions reads of a store besides its records, taken in one pass over the tag
// edges by the thread that holds the store: the lists are then made from it on any thread.
struct MemberTagLinks {
    graph::StoreRecords records;
    size_t nodeCount = 0;
    std::vector<uint32_t> tagPositions;                  // of the tag nodes, tombstoned ones too
    std::vector<std::pair<uint32_t, uint32_t>> tagged;   // live taggedWith edges' ends
    std::vector<std::pair<uint32_t, uint32_t>> primary;  // live primaryTag edges' ends
};
[[nodiscard]] MemberTagLinks memberTagLinks(const InMemoryGraphStore& store);
[[nodiscard]] MemberTagPositions memberTagPositions(const MemberTagLinks& links);
[[nodiscard]] std::map<std::string, std::vector<TagRecord>> memberTagsMap(
    MemberTagPositions positions);

// The roster of a store: every member node (archived ones included), ordered for the deck.
struct MemberViews {
    std::vector<Member> members;
    bool operator==(const MemberViews&) const = default;
};

// Fronting members first, then not archived before archived, then the more recently fronted
// (a member that has fronted before one that never has), then the lower-cased name. Imported
// avatars play no part: the roster shows the nodes' own links.
[[nodiscard]] MemberViews buildMemberRoster(const InMemoryGraphStore& store);

// The same roster's members for a store the UI thread holds: the members, who fronts and when
// each member last did are kept beside the store; a write reads again only the members it wrote,
// and only the front events it wrote. The roster itself is kept while neither changed: the same
// list is handed out again. UI thread only, as the tables beside the stores are.
[[nodiscard]] std::shared_ptr<const std::vector<Member>> keptMemberRoster(
    const InMemoryGraphStore& store);

// Whether keptMemberRoster would read every member or every front event of a large store, for
// want of what it keeps beside the store. UI thread only.
[[nodiscard]] bool memberRosterNeedsReading(const InMemoryGraphStore& store);

// Reads on a worker, from a snapshot of the store's records, what memberRosterNeedsReading says
// keptMemberRoster would read on the UI thread, and keeps it (and the roster made from it) beside
// the store unless something newer was kept meanwhile: the next keptMemberRoster only catches up
// with what was written since. Nothing to do for a store that needs no reading. A read that
// fails is logged and keeps nothing: keptMemberRoster then reads, and throws, as it would have.
// UI thread only.
[[nodiscard]] QCoro::Task<void> prepareMemberRoster(std::shared_ptr<InMemoryGraphStore> store);

// ---- Providers ------------------------------------------------------------------------------
//
// Each reads the viewed store (none: none, an empty list, set or map) and recomputes when the
// graph version or the viewed store changes; those that read members also follow the imported
// avatars. A member node that fails to read puts its provider into the error state.

// The viewed store (watched through `ref`), for a build that waits while it holds it: once its
// container has gone (the window's end, a system switched away from), the build's hold may be
// the store's last, and freeing a whole store takes far longer than a frame. Its last copy hands
// the store to a pool thread.
[[nodiscard]] systems::StoreRef storeForTheWait(state::Ref& ref);

// Key of memberInSystemProvider: the system (none: the viewed one) and the member id.
using MemberInSystemKey = std::pair<std::optional<graph::WillowAddress>, std::string>;

QCoro::Task<std::optional<Member>> buildMemberById(state::Ref ref, std::string id);
QCoro::Task<std::optional<Member>> buildMemberInSystem(state::Ref ref, MemberInSystemKey key);
QCoro::Task<std::vector<Member>> buildTagDescendantMembers(state::Ref ref, std::string tagId,
                                                           ArchivedMembers archived);
QCoro::Task<std::vector<std::string>> buildDormantMemberIds(state::Ref ref);
QCoro::Task<std::map<std::string, std::vector<TagRecord>>> buildMemberTagsMap(state::Ref ref);
[[nodiscard]] graph::LineageEdgeIndex buildLineage(state::Ref& ref);

extern const state::AsyncProviderFamily<std::optional<Member>, std::string> memberByIdProvider;

// A system that is not loaded has no members here, even when its file holds the member.
extern const state::AsyncProviderFamily<std::optional<Member>, MemberInSystemKey>
    memberInSystemProvider;

extern const state::AsyncProviderFamily<std::vector<Member>, std::string>
    tagDescendantMembersProvider;

extern const state::AsyncProviderFamily<std::vector<Member>, std::string>
    archivedTagDescendantMembersProvider;

extern const state::AsyncProvider<std::vector<std::string>> dormantMemberIdsProvider;

extern const state::AsyncProvider<std::map<std::string, std::vector<TagRecord>>>
    memberTagsMapProvider;

// Computed at once (not a future): an empty index without a store.
extern const state::Provider<graph::LineageEdgeIndex> lineageProvider;

}  // namespace tambrel::fronts
