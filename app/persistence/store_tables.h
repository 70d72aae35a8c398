#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "graph/drop_store_table.h"
#include "graph/in_memory_graph_store.h"

// The per-store tables of the graph file: state kept beside a loaded store, held by the store and
// gone with it. UI thread only.

namespace tambrel::persistence {

// The store's last encoding (drop_persistence.h).
struct EncodedGraph;

// "drop payload cache".
[[nodiscard]] const drop::StoreTable<std::shared_ptr<const EncodedGraph>>& dropPayloadCache();

// "front events derived from": the fingerprint of the switch atoms the store's front events were
// last derived from.
[[nodiscard]] const drop::StoreTable<std::string>& frontEventsDerivedFrom();

// Whether the boot-time backfill of provenance atoms has work to do on a loaded graph, and the
// store's version when that was decided.
struct LegacyAtomBackfillVerdict {
    bool verdict = true;
    uint64_t storeVersion = 0;
};

// "legacy atom backfill verdict".
[[nodiscard]] const drop::StoreTable<LegacyAtomBackfillVerdict>& legacyAtomBackfillVerdict();

// Stores (verdict, the store's current version) in legacyAtomBackfillVerdict().
void recordLegacyAtomBackfillVerdict(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                                     bool verdict);

}  // namespace tambrel::persistence
