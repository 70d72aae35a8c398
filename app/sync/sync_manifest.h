#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "drop/legacy_bridge_state.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "sync/owned_content_key.h"
#include "willow/payload_digest.h"
#include "willow/willow_address.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"

namespace tambrel {
class Clock;
}

// Cards: the per-item form of a system's graph on a sync server, one entry per node and per edge
// in the system's own subspace, with its path encrypted under the owned path key and the item's
// JSON sealed under the owned content key (the sealed bytes' nonce context is the encrypted path,
// so equal content at the same place always seals to the same digest).
//
// The manifest is the list of cards the store would hold on a server. Building it seals only the
// items whose store revision changed since the last build for the address (the reseal cache, kept
// beside the store object), as long as the keys and the very store object are the same.
//
// Beside it sits the legacy bridge state of the store (drop/legacy_bridge_state.h): the cards the
// device knows the server holds, per subspace, as the last import or push settled them. The
// helpers below read and change it with the rules the entry sync relies on: an entry is
// remembered or forgotten only for its exact digest, and every change raises the revision.
//
// UI thread only, except sealManifestItemsInApp (any thread).

namespace tambrel::sync {

using CardSource = std::variant<graph::GraphNode, graph::GraphEdge>;

// The plain card path of an item: ("a", "front" | "field" | "edge", id) for the atom node kinds,
// ("n", id) for other nodes, ("e", id) for edges.
[[nodiscard]] std::vector<std::string> manifestPathFor(const CardSource& source);
// The UTF-8 of the item's JSON, exactly as the graph file writes it.
[[nodiscard]] base::Bytes manifestPayloadFor(const CardSource& source);
// Two components with "n" or "e" first, or three with "a" first and "front", "field" or "edge"
// second.
[[nodiscard]] bool isLegacyCardPath(const std::vector<std::string>& path);

struct ManifestItem {
    willow::WillowEntry entry;
    CardSource source;
};

struct SyncManifest {
    std::vector<willow::WillowEntry> entries;  // nodes in store order, then edges
    // By the encrypted path's text key.
    std::unordered_map<std::string, ManifestItem> byPath;
    size_t resealed = 0;

    [[nodiscard]] const ManifestItem* find(const std::string& pathKey) const {
        const auto it = byPath.find(pathKey);
        return it == byPath.end() ? nullptr : &it->second;
    }
};

// One item to seal and what sealing it gave.
struct CardToSeal {
    std::vector<std::string> plainPath;
    CardSource source;
};
struct SealedCard {
    willow::PayloadDigest digest;
    uint64_t length = 0;
    std::optional<base::Bytes> sealed;  // when kept
    willow::WillowPath encryptedPath;
};

// Seals in order on the calling thread (any thread).
[[nodiscard]] std::vector<SealedCard> sealManifestItemsInApp(const GraphSyncKeys& keys,
                                                             const std::vector<CardToSeal>& items,
                                                             bool keepSealed);
// The same on a background worker, with copies of the keys and items.
[[nodiscard]] QCoro::Task<std::vector<SealedCard>> sealManifestItems(GraphSyncKeys keys,
                                                                     std::vector<CardToSeal> items,
                                                                     bool keepSealed);

// Builds the manifest of `store` (see the top of this file). Resealed entries take consecutive
// microsecond timestamps from the clock's now; reused ones keep theirs. Logs "Sync manifest:
// entries=… resealed=… cached=… durationMs=…". A failure leaves the cache as it was.
[[nodiscard]] QCoro::Task<SyncManifest> buildManifest(
    std::shared_ptr<const graph::InMemoryGraphStore> store, willow::WillowAddress address,
    const GraphSyncKeys& keys, Clock& clock);

// ---- Legacy bridge state -------------------------------------------------------------------

// URL-safe base64 of the subspace id with its "=" kept, U+0000, the path's text key.
[[nodiscard]] std::string bridgeEntryKey(const willow::WillowEntry& entry);

// Negative, 0 or positive: byte by byte as unsigned, a shorter prefix first.
[[nodiscard]] int compareBytes(base::ByteView a, base::ByteView b);

// The store's state, made empty on first use.
[[nodiscard]] drop::LegacyBridgeState& legacyBridgeStateFor(
    const std::shared_ptr<const graph::InMemoryGraphStore>& store);

// Whether the state records the entry's path in its subspace with the same digest.
[[nodiscard]] bool knowsSameDigest(drop::LegacyBridgeState& state,
                                   const willow::WillowEntry& entry);
// Records the entry (timestamp 0) unless its digest is already recorded for its path.
void rememberEntry(drop::LegacyBridgeState& state, const willow::WillowEntry& entry);
// Removes every entry of the list that is recorded with the same digest; a scope left empty goes.
// The revision rises when anything was removed.
void forgetEntries(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                   const std::vector<willow::WillowEntry>& entries);
// The subspaces with recorded entries, sorted with compareBytes.
[[nodiscard]] std::vector<willow::Id32> bridgeSubspaces(const drop::LegacyBridgeState& state);
// The recorded entries of one subspace (empty when none).
[[nodiscard]] std::vector<willow::WillowEntry> bridgeEntriesOf(drop::LegacyBridgeState& state,
                                                               const willow::Id32& subspace);

}  // namespace tambrel::sync
