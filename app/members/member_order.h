#pragma once

// The member list of the viewed system in display order, as the deck, the pickers, the front
// views and the member screens show it, and the stored custom order it reads in customOrder
// mode. The pure functions do the work over one store and are what the tests and benchmarks
// exercise; the providers feed them from the container.
//
// The order (negative: a before b):
//  1. not archived before archived;
//  2. by sort mode:
//     - lastFront (not on a generated system): fronting now first, then the later last start,
//       a member that has fronted before one that never has, then the fallback;
//     - alphabetical, and lastFront on a generated system: the fallback;
//     - longestTime: the larger total fronted time first (none counts 0), then the fallback;
//     - customOrder: members with a deck rank first, by rank then id (code-unit text order);
//       then members placed by the custom order list, by position; then the fallback;
//  3. fallback: the natural order of the lower-cased sort name, then the id hash; on a
//     generated system the id hash first, which gives a stable shuffle.
// Members equal in every key may come in any order: the sort is not stable.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "graph/in_memory_graph_store.h"
#include "graph/member.h"
#include "graph/member_list.h"
#include "graph/system_kind.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::members {

using graph::Member;
using graph::SharedMembers;

// 32-bit FNV-1a (offset basis 2166136261, prime 16777619) over the UTF-16 code units of a UTF-8
// text, each unit folded in whole. For ASCII text the units are the bytes.
[[nodiscard]] uint32_t fnv1a32Utf16(std::string_view utf8);

// The kinds whose members the synthesiser made: touhouGen, vocaloidGen, ppGen.
[[nodiscard]] bool isGeneratedKind(graph::SystemKind kind);

// What one load of the list depends on besides the store.
struct MemberListOptions {
    DeckSortMode mode = DeckSortMode::LastFront;
    bool generated = false;
    bool organizeByLegalName = false;
    // Member ids in the stored custom order (read in customOrder mode only).
    std::vector<std::string> customOrder;
    // Avatar URLs standing in for the nodes' own "avatarUrl", by member id.
    std::map<std::string, std::string> importedAvatars;
    // The moment an open front event counts up to (longestTime mode).
    int64_t nowMs = 0;
};

// Every member node of the store (archived ones, templates and custom fronts included) read as
// a Member and ordered as above. Front events are read only in the modes that use them, and a
// front event that cannot be read is left out. Throws GraphTypeError when a member node cannot
// be read. Keeps beside the store what it worked out (sort keys, the name order, front-event
// times), so that the next load from the same store works out only new and changed records;
// UI thread only, as the stores are.
[[nodiscard]] std::vector<Member> loadMembersForView(const graph::InMemoryGraphStore& store,
                                                     const MemberListOptions& options);

// The same list as shared immutable records: each member is read once from its record and kept
// in the table beside the store until the record (or the avatar standing in for its own)
// changes, and every load hands out those records instead of copies. A record stays valid as
// long as a holder keeps it, also after the store changed or went.
[[nodiscard]] std::vector<std::shared_ptr<const Member>> loadMemberRecordsForView(
    const graph::InMemoryGraphStore& store, const MemberListOptions& options);

// ---- Providers ------------------------------------------------------------------------------

// The legacy custom order: member ids stored as a JSON list of texts under
// "card_custom_order_" + the active system's address key, falling back to "card_custom_order"
// (and written to the bare key when no system is active). A stored value that is not a list of
// texts leaves the list empty. Reloads when the active system changes; a load that ends after
// a newer one began is dropped.
[[nodiscard]] std::optional<std::vector<std::string>> parseCustomOrder(const Json& json);
extern const state::NotifierProvider<PreferenceNotifier<std::vector<std::string>>>
    customOrderProvider;

QCoro::Task<SharedMembers> buildMembers(state::Ref ref);

// The viewed system's members in display order, as the shared records of
// loadMemberRecordsForView; empty without a viewed store. Reloads when the graph, the registry,
// the viewed store, the sort mode, the legal-name switch or the imported avatars change, and in
// customOrder mode when the custom order changes.
extern const state::AsyncProvider<SharedMembers> membersProvider;

}  // namespace tambrel::members
