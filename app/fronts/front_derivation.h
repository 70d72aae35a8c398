#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"

namespace tambrel::graph {
class DeviceIdentity;
}

namespace tambrel::fronts {

using graph::FrontEvent;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::SwitchAtom;
using StoreRef = std::shared_ptr<InMemoryGraphStore>;

// A store's front history is derived data: every source of switches (PluralKit, Simply Plural,
// this app, Ampersand) leaves switch atoms in the graph, and the frontEvent nodes with their
// frontedBy and occurredAfter edges are rebuilt from all of them. Every device derives its own
// events from the synced atoms.

// Sources overlap in time; two events of different sources that start within this window with
// the same fronters are one event.
inline constexpr int64_t kCrossSourceWindowMs = 5000;
// Consecutive events with the same fronters that are at most this far apart are joined; Simply
// Plural rows and Ampersand entries that start within it form one cluster.
inline constexpr int64_t kJoinWindowMs = 30000;

// The node kinds that hold switch atoms, in the order the derivation gathers them.
inline constexpr std::array<graph::NodeType, 4> kSwitchAtomKinds = {
    graph::NodeType::PkSwitchAtom, graph::NodeType::SpFrontAtom, graph::NodeType::TambrelSwitchAtom,
    graph::NodeType::AmpersandSwitchAtom};

// The node kinds that hold switch atoms (pkSwitchAtom, spFrontAtom, tambrelSwitchAtom,
// ampersandSwitchAtom).
[[nodiscard]] bool isSwitchAtomNodeType(graph::NodeType type);

// The hash of one switch-atom node under a seed: its kind, id, tombstone and field stamps.
[[nodiscard]] uint32_t switchAtomHash(const GraphNode& node, uint32_t seed);
// A derivation records as its fingerprint "1." + count + "." + two 8-digit lower-case hex sums of
// that hash (seeds 2166136261 and 84696351) over every switch-atom node, tombstoned ones
// included: it changes when an atom is added or tombstoned or any of its fields is written again,
// and does not depend on the store's order.

// The fingerprint recorded at the last derivation (or read from the graph file), and its setter.
[[nodiscard]] std::optional<std::string> frontEventsDerivedFrom(const InMemoryGraphStore& store);
void setFrontEventsDerivedFrom(const StoreRef& store, std::string fingerprint);

// A payload time value: an integer as is, a real truncated toward zero, a text holding an
// integer; anything else (and a missing key) is none. Clamped to the range stored times may take.
[[nodiscard]] std::optional<int64_t> timeValue(const Json& payload, std::string_view key);
// The payload "startTime" as a time value, else the atom's sourceRev.
[[nodiscard]] int64_t atomStartTime(const SwitchAtom& atom);

// The front events of a list of switch atoms, in derived order: superseded atoms dropped, each
// source derived on its own, then merged across sources, sorted by start, coalesced, and every
// live event before the last live one closed. Pure. Throws GraphTypeError when an own atom's
// payload holds a value of another type than its keys take.
[[nodiscard]] std::vector<FrontEvent> deriveFrontEvents(const std::vector<SwitchAtom>& atoms);

// For front events written before switch atoms existed: writes a legacy own atom
// "tb_atom_" + id for each live frontEvent node that no gathered atom covers (a deleted atom is
// never brought back). Returns the created atom nodes.
std::vector<GraphNode> backfillOwnSwitchAtoms(InMemoryGraphStore& store,
                                              const std::vector<GraphNode>& atomNodes,
                                              int64_t nowMs, const std::string& deviceId);
// The atoms that backfill would write for these frontEvent records (tombstoned ones are
// skipped), given the ids of the atoms already known (the planned ones are added) and a test of
// deleted ids. Pure.
[[nodiscard]] std::vector<SwitchAtom> planOwnAtomBackfill(
    const std::vector<GraphNode>& frontEventRecords, std::unordered_set<std::string>& known,
    const std::function<bool(const std::string&)>& deleted, int64_t nowMs,
    const std::string& deviceId);

// The live switch-atom nodes, kind by kind (PluralKit, Simply Plural, own, Ampersand), each in
// the store's order.
[[nodiscard]] std::vector<GraphNode> gatherSwitchAtomNodes(const InMemoryGraphStore& store);

// Writes the derived events into the store: removes front-event nodes and edges that no longer
// derive, upserts the derived ones (equal records are left untouched, so an unchanged history
// writes nothing) and records `fingerprint`. Writes done before a failure stay; the fingerprint
// is recorded only at the end.
void writeDerivedFrontEvents(InMemoryGraphStore& store, const std::vector<FrontEvent>& events);

// Options of the derivation of one store. The device id names the legacy atoms the backfill
// writes ("unknown" when none is known).
struct DerivationContext {
    int64_t nowMs = 0;
    std::string deviceId = "unknown";
};

// Runs `work` on the store's derivation queue ("front event derivations"): after every step
// queued before it has finished, successfully or not. The caller sees the work's own result or
// failure; a failed step never blocks the next.
[[nodiscard]] QCoro::Task<void> queueFrontEventDerivation(const StoreRef& store,
                                                          std::function<QCoro::Task<void>()> work);

// The rebuild after a front change: queued; computes the fingerprint when it starts and derives
// unconditionally.
[[nodiscard]] QCoro::Task<void> rederiveFrontState(StoreRef store, DerivationContext context);

// Queues a check that derives only when the atoms changed since the last derivation; true when
// it derived. Requests made while a check waits share it; a request made while one runs queues
// one more behind it.
[[nodiscard]] QCoro::Task<bool> checkFrontEventsStale(StoreRef store, DerivationContext context);

namespace detail {
// How many derivation steps of this process derived again only from a cut in time (the rest
// derived from all atoms). For tests.
[[nodiscard]] uint64_t derivationsFromACut();
}  // namespace detail

}  // namespace tambrel::fronts
