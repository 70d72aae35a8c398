/*
 * Turns the identity and system registries into the lists that screens show. The exported
 * functions take the registries as arguments and return fresh lists, and the provider builders
 * wrap some of them. The builders watch version providers and read the registries, so a version
 * change runs them again on the current content. The roster builder first loads the active
 * identity's unloaded stores, then runs the synchronous roster function, which skips an address
 * with no store. Both switcher lists go through one filter, and only one of them is sorted
 * afterwards.
 */
#include "members/identity_providers.h"

#include <algorithm>

#include "core/text.h"
#include "graph/system_address.h"
#include "systems/system_session.h"

namespace tambrel::members {

namespace {

// Lowercases through QString, so letters outside ASCII are folded too, which a byte-wise lowering
// of UTF-8 would miss. Sorting and searching both use it, so they agree on what counts as the same
// text.
std::string lowered(std::string_view text) { return toUtf8(toQString(text).toLower()); }

// An absent display name and an empty one are treated alike: both fall back to the name, so no
// member sorts under an empty display name.
std::string rosterSortName(const graph::Member& member, bool organizeByLegalName) {
    if (!organizeByLegalName && member.displayName && !member.displayName->empty()) {
        return *member.displayName;
    }
    return member.name;
}

// The registry is read rather than watched, so the watch on the version is what makes this run
// again after a change.
std::vector<keys::Identity> buildIdentities(state::Ref& ref) {
    ref.watch(keys::identityVersionProvider);
    auto registry = ref.read(keys::identityRegistryProvider);
    return identitiesByRecentChange(registry->listIdentities());
}

std::optional<keys::Identity> buildActiveIdentity(state::Ref& ref) {
    ref.watch(keys::identityVersionProvider);
    return ref.read(keys::identityRegistryProvider)->activeIdentity();
}

// Takes the ref by value because the coroutine outlives its caller's statement: the copy lives in
// the coroutine frame across each suspension.
QCoro::Task<std::vector<RosterEntry>> buildRoster(state::Ref ref) {
    // Everything the roster depends on is watched before the first suspension, so a change that
    // arrives while stores load is already subscribed to.
    ref.watch(systems::registryContentVersionProvider);
    ref.watch(keys::identityVersionProvider);
    const bool byLegalName = ref.watch(organizeByLegalNameProvider);
    auto identities = ref.read(keys::identityRegistryProvider);
    auto registry = ref.read(systems::systemRegistryProvider);
    // The roster lists the members of every system of the identity: one not loaded is loaded.
    if (auto active = identities->activeIdentity()) {
        for (const systems::WillowAddress& address : active->addresses) {
            if (!registry->isUnloaded(address)) continue;
            // Stores load one after another: the next load is not asked for until this one has
            // finished. The result is dropped, since a system that still has no store is skipped
            // when the roster is built.
            auto loading = registry->loadStore(address);
            (void)co_await std::move(loading);
            // The provider may have been disposed of during the wait, in which case the remaining
            // stores are not loaded and the empty list stands for no result.
            if (!ref.isAlive()) co_return std::vector<RosterEntry>{};
        }
    }
    co_return buildIdentityRoster(*identities, *registry, byLegalName);
}

}  // namespace

std::vector<keys::Identity> identitiesByRecentChange(std::vector<keys::Identity> identities) {
    // Takes the list by value and sorts it in place, so the caller's own list keeps its order.
    // With times 100 and 200 the entry at 200 comes first.
    std::stable_sort(
        identities.begin(), identities.end(),
        [](const keys::Identity& a, const keys::Identity& b) { return a.updatedAt > b.updatedAt; });
    return identities;
}

std::string defaultGroupName(const systems::SystemRegistry& registry,
                             const systems::WillowAddress& address) {
    // An entry with an empty name is handled like a missing entry. Sixteen hex digits are the
    // first 8 bytes of the namespace id.
    if (auto entry = registry.entryFor(address); entry && !entry->name.empty()) return entry->name;
    return address.namespace_hex().substr(0, 16);
}

// Compares only the member fields listed here plus the system's name and accent. Two entries that
// differ in any other member field count as equal.
bool RosterEntry::operator==(const RosterEntry& other) const {
    const graph::Member& a = member;
    const graph::Member& b = other.member;
    return a.id == b.id && a.name == b.name && a.displayName == b.displayName &&
           a.pronouns == b.pronouns && a.avatarUrl == b.avatarUrl && a.color == b.color &&
           a.hasColor == b.hasColor && systemName == other.systemName && accent == other.accent;
}

std::vector<RosterEntry> buildIdentityRoster(const keys::IdentityRegistry& identities,
                                             const systems::SystemRegistry& registry,
                                             bool organizeByLegalName) {
    std::vector<RosterEntry> out;
    auto active = identities.activeIdentity();
    // Without an active identity the roster is empty, which is not an error.
    if (!active) return out;
    for (const auto& address : active->addresses) {
        systems::StoreRef store = registry.storeFor(address);
        if (!store) continue;
        auto entry = registry.entryFor(address);
        const std::string name =
            entry && !entry->name.empty() ? entry->name : graph::shortAddressLabel(address);
        // The accent belongs to the system, so all of its members carry the same one, or none when
        // the registry has no entry.
        const std::optional<graph::Argb> accent = entry ? entry->accentColor : std::nullopt;
        for (const auto& node : store->nodesOfType(graph::NodeType::Member)) {
            graph::Member member = graph::memberFromNode(node);
            if (member.archived || member.isTemplate) continue;
            out.push_back(RosterEntry{std::move(member), name, accent});
        }
    }
    // Stable, so members that tie on both names keep the order of the identity's addresses and,
    // within one system, that of its store. Systems whose names differ only in case compare equal
    // here, and their members are interleaved by name.
    std::stable_sort(out.begin(), out.end(), [&](const RosterEntry& a, const RosterEntry& b) {
        const std::string sa = lowered(a.systemName);
        const std::string sb = lowered(b.systemName);
        if (sa != sb) return sa < sb;
        return lowered(rosterSortName(a.member, organizeByLegalName)) <
               lowered(rosterSortName(b.member, organizeByLegalName));
    });
    return out;
}

namespace {

// Whether the switcher's filters (identity, kind, query) let the entry through.
bool passesSwitcherFilters(const systems::SystemRegistryEntry& entry, const SwitcherState& state,
                           const std::vector<systems::WillowAddress>& identityAddresses) {
    // An identity without systems turns this filter off instead of hiding every row.
    const bool byIdentity = state.flag && !identityAddresses.empty();
    if (byIdentity && std::find(identityAddresses.begin(), identityAddresses.end(),
                                entry.address) == identityAddresses.end()) {
        return false;
    }
    // An empty kind filter lets every kind through; otherwise the entry's kind is matched by its
    // name, the form in which the state holds the filter.
    if (!state.kindFilter.empty() &&
        std::find(state.kindFilter.begin(), state.kindFilter.end(),
                  std::string(graph::nameOf(entry.kind))) == state.kindFilter.end()) {
        return false;
    }
    const std::string query = lowered(state.query);
    if (query.empty()) return true;
    const bool inName = lowered(entry.name).find(query) != std::string::npos;
    const bool inPhrase =
        entry.cutePhrase && lowered(*entry.cutePhrase).find(query) != std::string::npos;
    return inName || inPhrase;
}

}  // namespace

std::vector<systems::SystemRegistryEntry> switcherLoadingList(
    const systems::SystemRegistry& registry, const SwitcherState& state,
    const std::vector<systems::WillowAddress>& identityAddresses) {
    std::vector<systems::SystemRegistryEntry> out;
    // Keeps the registry's order, with no sort by activity as in switcherSystemList.
    for (const auto& entry : registry.loadingEntries()) {
        if (passesSwitcherFilters(entry, state, identityAddresses)) out.push_back(entry);
    }
    return out;
}

std::vector<systems::SystemRegistryEntry> switcherSystemList(
    const systems::SystemRegistry& registry, const SwitcherState& state,
    const std::vector<systems::WillowAddress>& identityAddresses) {
    std::vector<systems::SystemRegistryEntry> out;
    for (const auto& entry : registry.entries()) {
        if (passesSwitcherFilters(entry, state, identityAddresses)) out.push_back(entry);
    }
    const auto& active = registry.activeAddress();
    std::stable_sort(
        out.begin(), out.end(),
        [&](const systems::SystemRegistryEntry& a, const systems::SystemRegistryEntry& b) {
            const bool aActive = active && a.address == *active;
            const bool bActive = active && b.address == *active;
            // When exactly one of the two is active, it goes first whatever the times say.
            // Otherwise the later opening wins, and a missing time counts as 0. With no active
            // address both flags are false and only the times decide.
            if (aActive != bActive) return aActive;
            return a.lastOpenedAtMillis.value_or(0) > b.lastOpenedAtMillis.value_or(0);
        });
    return out;
}

std::vector<KindChip> kindFilterChips(bool developerMode, bool orchard) {
    using graph::SystemKind;
    const auto chip = [](SystemKind kind) {
        return KindChip{kind, graph::systemKindLabelText(kind)};
    };
    // The remote chip is appended after the generated ones so that it stays last. The row has 3
    // chips without developer mode, 5 with it, and 6 with the orchard theme as well.
    std::vector<KindChip> out{chip(SystemKind::UserOwned), chip(SystemKind::UserLockedPrivate)};
    if (developerMode) {
        out.push_back(chip(SystemKind::TouhouGen));
        out.push_back(chip(SystemKind::VocaloidGen));
        if (orchard) out.push_back(chip(SystemKind::PpGen));
    }
    out.push_back(chip(SystemKind::RemoteSocial));
    return out;
}

std::vector<std::string> toggledKindFilter(const std::vector<std::string>& filter,
                                           graph::SystemKind kind) {
    const std::string name(graph::nameOf(kind));
    std::vector<std::string> next = filter;
    auto it = std::find(next.begin(), next.end(), name);
    if (it != next.end()) {
        next.erase(it);
    } else {
        next.push_back(name);
    }
    // A newly added name sits at the end until this call puts the names in declaration order:
    // adding userOwned to remoteSocial gives userOwned, remoteSocial.
    return kindFilterFromNames(next);
}

// A const object at namespace scope is private to its source file by default; the extern
// declarations in the header give these providers external linkage.
const state::Provider<std::vector<keys::Identity>> identitiesProvider{"identitiesProvider",
                                                                      buildIdentities};
const state::Provider<std::optional<keys::Identity>> activeIdentityProvider{
    "activeIdentityProvider", buildActiveIdentity};
const state::AsyncProvider<std::vector<RosterEntry>> identityRosterProvider{
    "identityRosterProvider", buildRoster};

}  // namespace tambrel::members
