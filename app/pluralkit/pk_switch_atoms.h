#pragma once

// The switch atom a PluralKit switch leaves in a store, whichever way it arrived (an export
// file, the API, a switch this device posted).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"

namespace tambrel::pluralkit {

// Writes the atom "pk_atom_" + sourceId (kind pkSwitch) with the payload "timestamp" (the
// revision as ISO-8601 UTC text), "members" (the PluralKit references as given) and "memberIds"
// (the member node ids they resolved to), and returns it. A second write under the same source
// id replaces the first.
graph::SwitchAtom recordPkSwitchAtoms(std::vector<std::string> memberIds,
                                      std::vector<std::string> members,
                                      graph::AtomProvenance provenance, std::string sourceId,
                                      graph::InMemoryGraphStore& store, int64_t sourceRev,
                                      int64_t observedAt, std::string deviceId,
                                      std::optional<bool> mineLocally = std::nullopt);

}  // namespace tambrel::pluralkit
