#include "persistence/store_tables.h"

namespace tambrel::persistence {

drop::StoreTable<std::shared_ptr<const DropPayloadCache>>& dropPayloadCache() {
    static drop::StoreTable<std::shared_ptr<const DropPayloadCache>> table("drop payload cache");
    return table;
}

drop::StoreTable<std::string>& frontEventsDerivedFrom() {
    static drop::StoreTable<std::string> table("front events derived from");
    return table;
}

drop::StoreTable<LegacyAtomBackfillVerdict>& legacyAtomBackfillVerdict() {
    static drop::StoreTable<LegacyAtomBackfillVerdict> table("legacy atom backfill verdict");
    return table;
}

void recordLegacyAtomBackfillVerdict(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                                     bool verdict) {
    legacyAtomBackfillVerdict().set(store, LegacyAtomBackfillVerdict{verdict, store->version()});
}

}  // namespace tambrel::persistence
