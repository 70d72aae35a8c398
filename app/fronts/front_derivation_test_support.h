#pragma once

// The whole derivation in one go, as the tests' reference for the incremental step (header
// only; used by *_test.cpp files).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fronts/front_derivation.h"
#include "graph/provenance_atoms.h"

namespace tambrel::testing {

// The fingerprint of switch atoms summed in one walk over the given records (other kinds are
// ignored), as the derivation's incremental sums should come to.
inline std::string switchAtomFingerprintOf(const std::vector<graph::GraphNode>& records) {
    uint64_t count = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    for (const graph::GraphNode& node : records) {
        if (!fronts::isSwitchAtomNodeType(node.type)) continue;
        ++count;
        a += fronts::switchAtomHash(node, 2166136261u);
        b += fronts::switchAtomHash(node, 84696351u);
    }
    char sums[17];
    std::snprintf(sums, sizeof sums, "%08x%08x", a, b);
    return "1." + std::to_string(count) + "." + std::string(sums, 16);
}

// The same over every switch atom the store holds, tombstoned ones included.
inline std::string switchAtomFingerprint(const graph::InMemoryGraphStore& store) {
    std::vector<graph::GraphNode> records;
    for (graph::NodeType type : fronts::kSwitchAtomKinds) {
        for (const std::string& id : store.nodeIdsOfType(type)) {
            if (const graph::GraphNode* node = store.findNode(id)) records.push_back(*node);
        }
    }
    return switchAtomFingerprintOf(records);
}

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
