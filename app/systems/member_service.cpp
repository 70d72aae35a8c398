/*
 * Supplies the default callbacks a member service works through, and picks the store an edit
 * should go to. The callbacks keep no registry, file operations or connection of their own: they
 * look these up through the sync scope on each call. Front data and new ids come straight from the
 * graph functions.
 */
#include "systems/member_service.h"

#include <algorithm>

#include "core/preferences/preference_providers.h"
#include "graph/member_copy.h"
#include "graph/provenance_atoms.h"
#include "graph/random_id.h"
#include "systems/graph_files.h"
#include "systems/system_session.h"

namespace tambrel::systems {

bool isPkWriteBackField(std::string_view field) {
    return std::find(kPkWriteBackFields.begin(), kPkWriteBackFields.end(), field) !=
           kPkWriteBackFields.end();
}

// Null unless overridden. The callbacks below take null as "no connection": no token, an empty
// token map and write-back off.
const state::Provider<std::shared_ptr<const PkConnectionLookup>> pkConnectionLookupProvider{
    "pkConnectionLookupProvider",
    [](state::Ref&) { return std::shared_ptr<const PkConnectionLookup>(); }};

// A store that is already loaded wins, so an edit lands in the object others are using and not in
// a second copy. The result is empty when there is no loaded store and no loadStore callback, so
// callers must check it.
QCoro::Task<StoreRef> storeToWrite(const MemberServiceCallbacks& callbacks, WillowAddress address) {
    if (callbacks.storeFor) {
        if (StoreRef store = callbacks.storeFor(address)) co_return store;
    }
    if (!callbacks.loadStore) co_return StoreRef();
    auto loading = callbacks.loadStore(address);
    StoreRef store = co_await std::move(loading);
    co_return store;
}

MemberServiceCallbacks defaultMemberServiceCallbacks(const SyncScope& scope) {
    // The callbacks read through the notifier's ref when they run, so they follow the registry
    // and the graph files the container holds at that time.
    MemberServiceCallbacks callbacks;
    // The lambdas capture the scope by value, because they outlive this function's reference
    // parameter.
    callbacks.storeFor = [scope](const WillowAddress& address) -> StoreRef {
        return scope.ref().read(systemRegistryProvider)->storeFor(address);
    };
    callbacks.loadStore = [scope](WillowAddress address) {
        return scope.ref().read(systemRegistryProvider)->loadStore(address);
    };
    callbacks.loadedAddresses = [scope] {
        return scope.ref().read(systemRegistryProvider)->addresses();
    };
    callbacks.saveDirect = [scope](StoreRef store, WillowAddress address) {
        // Saving through these operations keeps the retirement rules: a save for an address whose
        // system has moved is written to the new address.
        auto ops = scope.ref().read(graphFileOpsProvider);
        return ops->save(std::move(store), address);
    };
    callbacks.pkTokenFor = [scope](const std::optional<WillowAddress>& address) {
        const auto lookup = scope.ref().read(pkConnectionLookupProvider);
        // The lookup may be missing, and so may any function in it; calling an empty std::function
        // would throw, so both are tested first.
        return lookup && lookup->tokenFor ? lookup->tokenFor(address)
                                          : std::optional<std::string>();
    };
    callbacks.pkTokensByAddress = [scope] {
        const auto lookup = scope.ref().read(pkConnectionLookupProvider);
        return lookup && lookup->tokensByAddress ? lookup->tokensByAddress()
                                                 : std::map<std::string, std::string>();
    };
    callbacks.pkWriteBackEnabled = [scope] {
        const auto lookup = scope.ref().read(pkConnectionLookupProvider);
        // Write-back needs all three: a lookup, a function in it, and that function answering
        // true.
        return lookup && lookup->writeBackEnabled && lookup->writeBackEnabled();
    };
    callbacks.pkBackgroundSyncEnabled = [scope] {
        return scope.ref().read(pkBackgroundSyncEnabledProvider);
    };
    callbacks.newMemberId = [] { return graph::newMemberId(); };
    callbacks.newUuidV4 = [] { return graph::newUuidV4(); };
    // Collects copies of the front events first, then the atoms kind by kind in the order listed.
    // The result is not sorted by time, and nothing is merged between the groups.
    callbacks.frontSources = [](const graph::InMemoryGraphStore& store) {
        std::vector<graph::GraphNode> sources = store.nodesOfType(graph::NodeType::FrontEvent);
        for (graph::AtomKind kind :
             {graph::AtomKind::PkSwitch, graph::AtomKind::SpFront, graph::AtomKind::TambrelSwitch,
              graph::AtomKind::AmpersandFront}) {
            std::vector<graph::GraphNode> atoms = store.nodesOfType(graph::nodeTypeOf(kind));
            sources.insert(sources.end(), atoms.begin(), atoms.end());
        }
        return sources;
    };
    callbacks.rewriteFrontMemberIds =
        [](const std::vector<graph::GraphNode>& nodes, graph::InMemoryGraphStore& target,
           bool dropLive, const std::optional<std::map<std::string, std::string>>& idRemap) {
            // The graph:: prefix selects the free function, which has the same name as the
            // callback being set.
            graph::rewriteFrontMemberIds(nodes, target, dropLive, idRemap);
        };
    return callbacks;
}

}  // namespace tambrel::systems
