/*
 * Defines the per-store tables once, as file-local constants handed out by reference, so callers
 * of an accessor share one table object.
 */
#include "persistence/store_tables.h"

namespace tambrel::persistence {

namespace {

const drop::StoreTable<std::shared_ptr<const EncodedGraph>> kDropPayloadCache("drop payload cache");
const drop::StoreTable<std::string> kFrontEventsDerivedFrom("front events derived from");
const drop::StoreTable<LegacyAtomBackfillVerdict> kLegacyAtomBackfillVerdict(
    "legacy atom backfill verdict");

}  // namespace

const drop::StoreTable<std::shared_ptr<const EncodedGraph>>& dropPayloadCache() {
    return kDropPayloadCache;
}

const drop::StoreTable<std::string>& frontEventsDerivedFrom() { return kFrontEventsDerivedFrom; }

const drop::StoreTable<LegacyAtomBackfillVerdict>& legacyAtomBackfillVerdict() {
    return kLegacyAtomBackfillVerdict;
}

void recordLegacyAtomBackfillVerdict(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                                     bool verdict) {
    // The version is read at this call, so the verdict describes the store as it stands now;
    // comparing it with a later version() shows whether the verdict still applies.
    legacyAtomBackfillVerdict().set(store, LegacyAtomBackfillVerdict{verdict, store->version()});
}

}  // namespace tambrel::persistence
