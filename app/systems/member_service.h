#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "systems/sync_notifier.h"

namespace tambrel::systems {

// The member fields whose local changes are written back to PluralKit, exactly these 19.
inline constexpr std::array<std::string_view, 19> kPkWriteBackFields = {
    "name",      "displayName", "pronouns",   "desc",
    "pkDesc",    "avatarUrl",   "avatarUuid", "localAvatarPath",
    "color",     "pkId",        "birthday",   "webhookAvatarUrl",
    "proxyTags", "keepProxy",   "tts",        "autoproxyEnabled",
    "pkPrivacy", "bannerUrl",   "cardArtUrl"};

[[nodiscard]] bool isPkWriteBackField(std::string_view field);

// What the member service reaches outside the graph, as the notifier hands it over. Subsystems
// that are not part of this module (PluralKit tokens and switches, the companion bot, the avatar
// cache, the front sources of the fronting module) are plain callbacks whose defaults do nothing
// or answer empty; the module that owns each one replaces it when it is present.
struct MemberServiceCallbacks {
    // The registry's store of an address (none when not loaded).
    std::function<StoreRef(const WillowAddress&)> storeFor;
    // The registry's store of an address, loaded first when it is not (none when it cannot be).
    // Empty: storeFor.
    std::function<QCoro::Task<StoreRef>(WillowAddress)> loadStore;
    // The addresses of every loaded store, in the registry's order.
    std::function<std::vector<WillowAddress>()> loadedAddresses;
    // Writes a store under an address (GraphPersistence.saveGraph) without the key check and
    // without a graph-version bump.
    std::function<QCoro::Task<void>(StoreRef, WillowAddress)> saveDirect;

    // PluralKit: the token of an address (none: the active one), the tokens by address key, the
    // background-sync and write-back switches, and an address's echo guard (what this device
    // just wrote there, so that its echo is not taken for a change made on PluralKit).
    std::function<std::optional<std::string>(const std::optional<WillowAddress>&)> pkTokenFor =
        [](const std::optional<WillowAddress>&) { return std::optional<std::string>(); };
    std::function<std::map<std::string, std::string>()> pkTokensByAddress = [] {
        return std::map<std::string, std::string>();
    };
    std::function<bool()> pkBackgroundSyncEnabled = [] { return false; };
    std::function<bool()> pkWriteBackEnabled = [] { return false; };
    std::function<std::shared_ptr<PkEchoGuard>(const WillowAddress&)> pkEchoGuardFor =
        [](const WillowAddress&) { return std::shared_ptr<PkEchoGuard>(); };

    std::function<std::string()> newMemberId;
    std::function<std::string()> newUuidV4;

    // The avatar cache forgets a member's image; the companion bot forgets its alter writes;
    // the configured companion-bot instances by name.
    std::function<void(const std::string& memberId)> evictAvatar = [](const std::string&) {};
    std::function<void()> clearAlterWriteLog = [] {};
    std::function<std::vector<std::string>()> companionInstances = [] {
        return std::vector<std::string>();
    };

    // The front sources of a store (its front events, then its switch atoms of the four kinds),
    // and their copy into another store with member ids replaced.
    std::function<std::vector<graph::GraphNode>(const graph::InMemoryGraphStore&)> frontSources;
    std::function<void(const std::vector<graph::GraphNode>&, graph::InMemoryGraphStore&, bool,
                       const std::optional<std::map<std::string, std::string>>&)>
        rewriteFrontMemberIds;

    // Notes that an address was edited on this device (the sync scheduler's hint).
    std::function<void(const WillowAddress&)> markLocalEdit = [](const WillowAddress&) {};
};

// The member mutation service: one per sync notifier, built on first use and kept. It holds the
// notifier's default scope and the callbacks above; the member operations of the screens are
// built on it.
//
// UI thread only.
class MemberService {
public:
    MemberService(SyncScope scope, MemberServiceCallbacks callbacks)
        : m_scope(std::move(scope)), m_callbacks(std::move(callbacks)) {}

    [[nodiscard]] const SyncScope& scope() const { return m_scope; }
    [[nodiscard]] const MemberServiceCallbacks& callbacks() const { return m_callbacks; }
    [[nodiscard]] MemberServiceCallbacks& callbacks() { return m_callbacks; }
    [[nodiscard]] static const std::array<std::string_view, 19>& trackedWriteBackFields() {
        return kPkWriteBackFields;
    }

private:
    SyncScope m_scope;
    MemberServiceCallbacks m_callbacks;
};

// The callbacks the notifier hands its member service: the registry, the graph files and the
// model's random ids of the notifier's container, the graph module's front copy, and the
// do-nothing defaults for the rest.
// What the PluralKit integration answers about a system's connection: its token (none: the
// active system's), every token by address key, and whether the active system writes back.
// The container's integration installs it; without one no system is connected.
struct PkConnectionLookup {
    std::function<std::optional<std::string>(const std::optional<WillowAddress>&)> tokenFor;
    std::function<std::map<std::string, std::string>()> tokensByAddress;
    std::function<bool()> writeBackEnabled;
};
extern const state::Provider<std::shared_ptr<const PkConnectionLookup>> pkConnectionLookupProvider;

[[nodiscard]] MemberServiceCallbacks defaultMemberServiceCallbacks(const SyncScope& scope);

// The store of an address for a change that writes to it: loaded first through
// callbacks.loadStore when it is not loaded (storeFor without that callback). None when there is
// no such system or it cannot be loaded: a system not loaded is never written over.
[[nodiscard]] QCoro::Task<StoreRef> storeToWrite(const MemberServiceCallbacks& callbacks,
                                                 WillowAddress address);

}  // namespace tambrel::systems
