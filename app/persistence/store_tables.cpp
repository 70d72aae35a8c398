#include "persistence/store_tables.h"

namespace tambrel::persistence {

sync::StoreTable<std::shared_ptr<const DropPayloadCache>>& dropPayloadCache() {
    static sync::StoreTable<std::shared_ptr<const DropPayloadCache>> table("drop payload cache");
    return table;
}

sync::StoreTable<std::string>& frontEventsDerivedFrom() {
    static sync::StoreTable<std::string> table("front events derived from");
    return table;
}

sync::StoreTable<LegacyAtomBackfillVerdict>& legacyAtomBackfillVerdict() {
    static sync::StoreTable<LegacyAtomBackfillVerdict> table("legacy atom backfill verdict");
    return table;
}

void recordLegacyAtomBackfillVerdict(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                                     bool verdict) {
    legacyAtomBackfillVerdict().set(store, LegacyAtomBackfillVerdict{verdict, store->version()});
}

}  // namespace tambrel::persistence
