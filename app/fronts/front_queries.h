#pragma once

// Who fronts and who fronted: the queries the deck, the front cards, the history views, the
// status sheet and the sharing code read instead of walking frontEvent nodes. The providers
// recompute when the graph version or the viewed store changes, so a saved switch reaches every
// screen; the pure functions beside them do the work over one store.

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state/state_container.h"
#include "fronts/member_queries.h"
#include "fronts/tag_providers.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "graph/instant.h"
#include "graph/member.h"
#include "graph/system_address.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::fronts {

using graph::CustomFront;
using graph::FrontEvent;
using graph::Instant;

// The member ids of every live front event (a set custom front first within its event), in the
// store's order of front events, each once. Throws GraphTypeError for an unreadable event.
[[nodiscard]] std::vector<std::string> liveFrontMemberIds(const InMemoryGraphStore& store);

// The live fronters carrying the tag labelled exactly "shared" (the first such tag of `tags`),
// in the order of that tag's incoming edges, each once. Empty without such a tag or fronters.
[[nodiscard]] std::vector<Member> onlineFronters(const InMemoryGraphStore& store,
                                                 const std::vector<TagRecord>& tags,
                                                 const std::vector<Member>& liveFronters,
                                                 const ImportedAvatars& avatars);

// The fronters of every loaded system, systems in the given order and each system's members in
// store order, then those of the systems not loaded as their stored summaries list them
// (SystemRegistryEntry::storedFronters, each {"id", "properties"}; an element that does not read
// as a member is passed over). A member id fronting in two systems is listed once, at its first
// position, with the record of the later system.
[[nodiscard]] std::vector<Member> globalFronters(
    const std::vector<std::pair<graph::WillowAddress, systems::StoreRef>>& stores,
    const ImportedAvatars& avatars, const std::vector<Json>& storedFronters = {});

// The live front event with the earliest start (the first of equal starts), with or without
// members.
[[nodiscard]] std::optional<FrontEvent> liveFrontEvent(const InMemoryGraphStore& store);

// The frontEvent node of that id as an event.
[[nodiscard]] std::optional<FrontEvent> frontEventById(const InMemoryGraphStore& store,
                                                       std::string_view id);

// Every front event, newest start first; equal starts keep store order.
[[nodiscard]] std::vector<FrontEvent> frontHistory(const InMemoryGraphStore& store);

// Member id -> start of the first event of `history` (newest first) that holds it.
[[nodiscard]] std::map<std::string, Instant> lastFrontedMap(const std::vector<FrontEvent>& history);

// The member ids fronting at `time`: of the events with start <= time < end (no end: open),
// earliest start first, joined in that order without repeats.
[[nodiscard]] std::vector<std::string> fronterIdsAt(const std::vector<FrontEvent>& history,
                                                    Instant time);

// fronterIdsAt as members: the ids whose node exists and is a member node, with imported avatars.
[[nodiscard]] std::vector<Member> frontersAt(const InMemoryGraphStore& store,
                                             const std::vector<FrontEvent>& history, Instant time,
                                             const ImportedAvatars& avatars);

// The scope of the selected subsystem: its tag subtree and the members under it.
struct SubsystemScopeFilter {
    std::set<std::string> tagIds;
    std::set<std::string> memberIds;
    bool operator==(const SubsystemScopeFilter&) const = default;
};

// ---- Providers ------------------------------------------------------------------------------

// The id of the tag chosen as the subsystem scope of the deck and the lists; none: no scope.
extern const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    subsystemScopeProvider;

QCoro::Task<std::vector<Member>> buildCurrentFronters(state::Ref ref);
QCoro::Task<std::vector<Member>> buildOnlineFronters(state::Ref ref);
QCoro::Task<std::vector<Member>> buildGlobalFronters(state::Ref ref);
QCoro::Task<std::vector<CustomFront>> buildLiveCustomFronts(state::Ref ref);
QCoro::Task<std::optional<FrontEvent>> buildLiveFrontEvent(state::Ref ref);
QCoro::Task<std::optional<Instant>> buildLiveFrontStartedAt(state::Ref ref);
QCoro::Task<std::optional<FrontEvent>> buildFrontEventById(state::Ref ref, std::string id);
QCoro::Task<std::vector<FrontEvent>> buildFrontHistory(state::Ref ref);
QCoro::Task<std::vector<FrontEvent>> buildMemberFrontHistory(state::Ref ref, std::string id);
[[nodiscard]] std::map<std::string, Instant> buildLastFrontedMap(state::Ref& ref);
QCoro::Task<std::vector<Member>> buildFronterAt(state::Ref ref, Instant time);
QCoro::Task<std::set<std::string>> buildTagSubtreeIds(state::Ref ref, std::string tagId);
using ScopeFilterState = std::optional<state::AsyncValue<SubsystemScopeFilter>>;
[[nodiscard]] ScopeFilterState buildSubsystemScopeFilter(state::Ref& ref);

extern const state::AsyncProvider<std::vector<Member>> currentFrontersProvider;

// The same list as currentFrontersProvider, under the name the deck watches.
extern const state::AsyncProvider<std::vector<Member>> liveFrontingMembersProvider;

extern const state::AsyncProvider<std::vector<Member>> onlineFrontersProvider;

// Across every system of the registry, loaded or not (a system whose summary does not list its
// fronters is loaded to know them); not tied to the viewed system.
extern const state::AsyncProvider<std::vector<Member>> globalFrontersProvider;

extern const state::AsyncProvider<std::vector<CustomFront>> liveCustomFrontsProvider;

extern const state::AsyncProvider<std::optional<FrontEvent>> liveFrontEventProvider;

// The start of liveFrontEventProvider's event (UTC).
extern const state::AsyncProvider<std::optional<Instant>> liveFrontStartedAtProvider;

extern const state::AsyncProviderFamily<std::optional<FrontEvent>, std::string>
    frontEventByIdProvider;

extern const state::AsyncProvider<std::vector<FrontEvent>> frontHistoryProvider;

extern const state::AsyncProviderFamily<std::vector<FrontEvent>, std::string>
    memberFrontHistoryProvider;

// Empty while the history loads or after it failed.
extern const state::Provider<std::map<std::string, Instant>> lastFrontedMapProvider;

// Who fronted at a moment. The timeline's scrubber asks for many moments, so each one's state is
// dropped as soon as nobody watches it.
extern const state::AsyncProviderFamily<std::vector<Member>, Instant> fronterAtProvider;

// The ids of a tag's subtree, the given id included even when no tag has it.
extern const state::AsyncProviderFamily<std::set<std::string>, std::string> tagSubtreeIdsProvider;

// None when no scope tag is chosen; loading while there is no viewed store or an input loads;
// the first error of the subtree, then of the members; else the filter.
extern const state::Provider<ScopeFilterState> subsystemScopeFilterProvider;

}  // namespace tambrel::fronts
