#pragma once

// Taking PluralKit's front on the device: PluralKit's switch is recorded as a PluralKit switch
// atom and the front events are derived again from all switch atoms; front events are never
// written here. Fronters without a local member are created from PluralKit's member records
// first, when the records came along.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/graph_node.h"
#include "pluralkit/front_sync_plan.h"
#include "pluralkit/pk_records.h"

namespace tambrel::graph {
class InMemoryGraphStore;
}

namespace tambrel::pluralkit {

// The store's members of PluralKit ids, by "pkId", else by "pkUuid", in the ids' order, each
// once; ids no member holds are left out. Two members with one key: pickCanonicalPkMember's
// choice. The members are read in place.
[[nodiscard]] std::vector<std::string> mapPkIdsToLocalMembers(
    const graph::InMemoryGraphStore& store, const std::vector<std::string>& pkIds);

// Creates "member_pk_<uuid>" (or a new member id without a UUID) for each record whose id no
// member of the store holds yet, joined to the store's first system node; whether any was
// created.
bool createMissingPkMembers(graph::InMemoryGraphStore& store,
                            const std::vector<PkMember>& pkMembers);

// Ends the device's front at `at`: live front events, live own atoms (each at the next own start
// before `at`, when there is one), the newest PluralKit atom and the Simply Plural atoms still
// open.
void endAllLiveFronts(graph::InMemoryGraphStore& store, int64_t at);
void resolveOwnSwitchAtoms(graph::InMemoryGraphStore& store, int64_t at);
void endLatestPkSwitchAtom(graph::InMemoryGraphStore& store, int64_t at);
void closeSpFrontAtoms(graph::InMemoryGraphStore& store, int64_t at);

struct AdoptPkFront {
    std::vector<std::string> pkFronterIds;
    std::optional<int64_t> pkSwitchAt;  // none: now
    std::optional<std::string> switchId;
    std::vector<PkMember> pkMembers;
    bool endLocalFirst = false;
};

// Records PluralKit's switch (members created first when records came along and some fronters
// have no member) with provenance pkApi and no mineLocally; the caller derives and saves. The
// recorded atom.
graph::SwitchAtom adoptPkFronters(graph::InMemoryGraphStore& store, const AtomStamp& stamp,
                                  const AdoptPkFront& adopt);

}  // namespace tambrel::pluralkit
