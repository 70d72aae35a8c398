#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "graph/drop_store_table.h"
#include "graph/in_memory_graph_store.h"
#include "willow/payload_digest.h"

// The per-store tables of the graph file: state kept beside a loaded store, held by the store and
// gone with it. UI thread only.

namespace tambrel::persistence {

// A record's payload as last encoded, with its digest (the same bytes always hash alike, so the
// digest travels with them and is not computed again).
struct CachedPayload {
    std::string bytes;
    willow::PayloadDigest digest;
};

struct PayloadCacheEntry {
    std::shared_ptr<const CachedPayload> payload;
    uint64_t version = 0;  // the record's version when it was encoded
};

// "n:" + node id or "e:" + edge id -> the payload and version of the last encoding. Holds exactly
// the records of the store's last encoding.
using DropPayloadCache = std::unordered_map<std::string, PayloadCacheEntry>;

// "drop payload cache".
[[nodiscard]] const drop::StoreTable<std::shared_ptr<const DropPayloadCache>>& dropPayloadCache();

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
