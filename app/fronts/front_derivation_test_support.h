#pragma once

// The whole derivation in one go, as the tests' reference for the incremental step (header
// only; used by *_test.cpp files).

#include <string>
#include <vector>

#include "fronts/front_derivation.h"
#include "graph/provenance_atoms.h"

namespace tambrel::testing {

// Gathers every switch atom, backfills the legacy own atoms, derives from all of them and writes
// the events and the fingerprint, on the calling thread.
inline void deriveFrontEventsFromAtomsNow(const fronts::StoreRef& store,
                                          const std::string& fingerprint,
                                          const fronts::DerivationContext& context) {
    std::vector<graph::GraphNode> nodes = fronts::gatherSwitchAtomNodes(*store);
    std::vector<graph::GraphNode> created =
        fronts::backfillOwnSwitchAtoms(*store, nodes, context.nowMs, context.deviceId);
    nodes.insert(nodes.end(), created.begin(), created.end());
    std::vector<graph::SwitchAtom> atoms;
    atoms.reserve(nodes.size());
    for (const graph::GraphNode& n : nodes) atoms.push_back(graph::readAtomNode(n));
    fronts::writeDerivedFrontEvents(*store, fronts::deriveFrontEvents(atoms));
    fronts::setFrontEventsDerivedFrom(store, fingerprint);
}

}  // namespace tambrel::testing
