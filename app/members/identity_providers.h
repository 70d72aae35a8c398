#pragma once

// The identities as screens see them (most recently changed first, the active one), the
// combined roster of the active identity's loaded systems, and the system list of the switcher.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "graph/member.h"
#include "keys/identity_registry.h"
#include "systems/system_registry.h"

namespace tambrel::members {

// The identities sorted by updatedAt, the most recently changed first (a stable sort: equal
// times keep document order).
[[nodiscard]] std::vector<keys::Identity> identitiesByRecentChange(
    std::vector<keys::Identity> identities);
extern const state::Provider<std::vector<keys::Identity>> identitiesProvider;
extern const state::Provider<std::optional<keys::Identity>> activeIdentityProvider;

// The name a new group of a system starts with: its registry name, else the first 16 hex digits
// of its namespace id.
[[nodiscard]] std::string defaultGroupName(const systems::SystemRegistry& registry,
                                           const systems::WillowAddress& address);

// ---- Combined roster --------------------------------------------------------------------------

struct RosterEntry {
    graph::Member member;
    std::string systemName;
    std::optional<graph::Argb> accent;

    bool operator==(const RosterEntry& other) const;
};

// The live members (neither archived nor templates) of every loaded system of the active
// identity, in its order, sorted by system name and then member name (both case-insensitive;
// the member name is the display name unless organising by legal name or it is empty). Systems
// not loaded are left out; a system without a registry name is named by its first 8 hex digits.
// Throws what reading a member throws.
[[nodiscard]] std::vector<RosterEntry> buildIdentityRoster(const keys::IdentityRegistry& identities,
                                                           const systems::SystemRegistry& registry,
                                                           bool organizeByLegalName);
extern const state::AsyncProvider<std::vector<RosterEntry>> identityRosterProvider;

// ---- Switcher list ----------------------------------------------------------------------------

// The switcher's rows: the registry's entries narrowed by the active identity's systems (when
// the state's identity flag is on and there are any), by the kind filter and by the query (a
// case-insensitive part of the name or cute phrase); the active system first, then the most
// recently opened (never opened last).
[[nodiscard]] std::vector<systems::SystemRegistryEntry> switcherSystemList(
    const systems::SystemRegistry& registry, const SwitcherState& state,
    const std::vector<systems::WillowAddress>& identityAddresses);

// The systems stored on this device that are still loading (SystemRegistry::loadingEntries),
// narrowed as switcherSystemList narrows the loaded ones, in the order the start loads them.
[[nodiscard]] std::vector<systems::SystemRegistryEntry> switcherLoadingList(
    const systems::SystemRegistry& registry, const SwitcherState& state,
    const std::vector<systems::WillowAddress>& identityAddresses);

// The kinds the kind filter row offers: "Yours", "Locked", "Remote" always, the generated ones
// only with developer mode (and "PP" also with the orchard theme), in declaration order.
struct KindChip {
    graph::SystemKind kind;
    const char* label;
};
[[nodiscard]] std::vector<KindChip> kindFilterChips(bool developerMode, bool orchard);
// The filter with the kind added, or removed when it was there; declaration order.
[[nodiscard]] std::vector<std::string> toggledKindFilter(const std::vector<std::string>& filter,
                                                         graph::SystemKind kind);

}  // namespace tambrel::members
