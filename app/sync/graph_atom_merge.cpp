/*
 * Merges fetched atoms into the graph store and settles which of two atoms is newer.
 * applyFetchedAtoms groups atoms by id and passes each group to applyNodeAtoms or applyEdgeAtoms,
 * which compare it with the atoms of the stored record and put a rebuilt record only if something
 * fetched wins. All comparisons share one AtomOrdering, which looks at timestamps first and at
 * payload digests on a tie. Fetched atoms should be given to remember before the merge, since an
 * atom it does not hold is sealed in-app when a tie needs its digest.
 */
#include "sync/graph_atom_merge.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/async/next_turn.h"
#include "core/async/release_on_worker.h"
#include "graph/field_stamps.h"
#include "graph/node_type.h"
#include "sync/graph_projection.h"
#include "william3/william3.h"

namespace tambrel::sync {

using graph::GraphEdge;
using graph::GraphNode;

namespace {

constexpr size_t kYieldEvery = 64;
// Counts atoms put into groups, where the constant above counts groups merged.
constexpr size_t kGroupYieldEvery = 4096;
// An ordering's table of fetched atoms is kept at most this full, in eighths, so that a probe
// meets an empty slot within a few steps.
constexpr size_t kFullEighths = 7;

// The pointer leads into `atoms`, so the vector must stay unchanged while it is used. Null when no
// atom has the path.
const GraphAtom* atomAt(const std::vector<GraphAtom>& atoms, const std::string& pathKey) {
    for (const GraphAtom& a : atoms) {
        if (a.pathKey() == pathKey) return &a;
    }
    return nullptr;
}

const GraphAtom* markerOf(const std::vector<GraphAtom>& atoms) {
    for (const GraphAtom& a : atoms) {
        if (isDeletionMarker(a)) return &a;
    }
    return nullptr;
}

// The field an atom of a three-component node path writes ("__type" for the kind).
const std::string& fieldOf(const GraphAtom& atom) { return atom.path()[2]; }

void putText(Json& props, std::string_view key, const std::string& value) {
    props[std::string(key)] = value;
}

// Removes every user field that has no stamp of its own (after a deletion, a field the marker
// did not clear by stamp cannot prove it is newer).
void dropUnstampedFields(Json& props) {
    // The keys are collected first because erasing while iterating would invalidate the iterator.
    std::vector<std::string> unstamped;
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (fronts::isUnstampedUserField(props, it.key())) unstamped.push_back(it.key());
    }
    for (const std::string& key : unstamped) props.erase(key);
}

}  // namespace

AtomOrdering::AtomOrdering(const GraphSyncKeys& keys)
    : m_keys(&keys), m_cipher(keys.contentKey.clone()) {}

// The key is already a digest, so its leading bytes serve as the hash. shardOf uses the last byte,
// which is not among them, so the keys of one shard still spread over its whole table.
size_t AtomOrdering::KeyHash::operator()(const Key& key) const noexcept {
    size_t out = 0;
    std::memcpy(&out, key.data(), sizeof out);
    return out;
}

// The change key holds path, stamp and value, so the same atom gets the same key whether it was
// fetched or built from the store.
AtomOrdering::Key AtomOrdering::keyOf(const GraphAtom& atom) {
    const std::string& text = atom.changeKey();
    return william3::william3_digest(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

AtomOrdering::Slot* AtomOrdering::CellPages::allocate(size_t count) {
    // Without this check the byte count could wrap, and the mapping would be smaller than the
    // table.
    if (count > SIZE_MAX / sizeof(Slot)) throw std::bad_alloc();
    void* pages = mmap(nullptr, count * sizeof(Slot), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) throw std::bad_alloc();
    return static_cast<Slot*>(pages);
}

void AtomOrdering::CellPages::deallocate(Slot* cells, size_t count) noexcept {
    // The length must be worked out as in allocate; the vector passes back the count it asked for.
    munmap(cells, count * sizeof(Slot));
}

size_t AtomOrdering::size() const {
    size_t fetched = 0;
    for (const Shard& shard : m_fetched) fetched += shard.count;
    return fetched + m_sealed.size();
}

void AtomOrdering::reserve(size_t atoms) {
    // A table's share of the atoms varies around their mean by about its square root: a
    // sixteenth more (and a few) holds each share of a large pull, where the mean alone would
    // have half the tables grow to twice their room.
    const size_t mean = atoms / kShards;
    // Only sets a target and allocates nothing; a smaller later call does not lower it. For
    // 1,000,000 atoms the mean is 3906, and the room is 3906 + 244 + 64 = 4214 per table.
    m_shardRoom = std::max(m_shardRoom, mean + mean / 16 + 64);
}

void AtomOrdering::growTo(Shard& shard, size_t atoms) {
    std::vector<Slot, CellPages> old = std::move(shard.cells);
    // Sized so that exactly `atoms` pass the check in remember: 16 gives 19 cells, where 16 * 8 =
    // 128 is within 19 * 7 = 133 and a 17th, at 136, is not.
    shard.cells = std::vector<Slot, CellPages>(atoms * 8 / kFullEighths + 1);
    for (Slot& slot : old) {
        if (!slot.entry) continue;
        // A slot's place depends on the table size, so each entry is probed anew. The old keys are
        // all different, so finding an empty cell is enough.
        size_t at = KeyHash{}(slot.key) % shard.cells.size();
        while (shard.cells[at].entry) at = (at + 1) % shard.cells.size();
        shard.cells[at] = std::move(slot);
    }
}

const AtomOrdering::Slot* AtomOrdering::findFetched(const Key& key) const {
    const std::vector<Slot, CellPages>& cells = m_fetched[shardOf(key)].cells;
    // An unused table has no cells, and the modulo below would divide by zero.
    if (cells.empty()) return nullptr;
    // Entries are never removed one by one, so the first empty cell proves the key absent. The
    // fill limit leaves at least one empty cell, which ends the loop.
    for (size_t at = KeyHash{}(key) % cells.size(); cells[at].entry; at = (at + 1) % cells.size()) {
        if (cells[at].key == key) return &cells[at];
    }
    return nullptr;
}

void AtomOrdering::remember(const GraphAtom& atom, const willow::WillowEntry& entry) {
    const Key key = keyOf(atom);
    Shard& shard = m_fetched[shardOf(key)];
    // Tested before probing, so an empty table gets its first cells here and the modulo below has
    // a size to work with. It may also grow the table for a key that is already present.
    if ((shard.count + 1) * 8 > shard.cells.size() * kFullEighths) {
        // Twice what it holds, up to the room made for it and beyond that: the tables of a large
        // pull fill side by side, and making each whole at its first atom would make them all
        // in the pull's first batch.
        size_t atoms = std::max<size_t>(16, 2 * shard.count);
        // With room for 4214, a table holds 16, 32 and so on to 4096, then 4214 instead of 8192.
        // Once it holds 4214 it doubles again.
        if (shard.count < m_shardRoom) atoms = std::min(atoms, m_shardRoom);
        growTo(shard, atoms);
    }
    std::vector<Slot, CellPages>& cells = shard.cells;
    size_t at = KeyHash{}(key) % cells.size();
    while (cells[at].entry && cells[at].key != key) at = (at + 1) % cells.size();
    // Has to run before the entry is assigned, as an occupied cell means the same atom again and
    // must not be counted twice.
    if (!cells[at].entry) ++shard.count;
    cells[at].key = key;
    cells[at].entry = entry;
}

std::pair<willow::PayloadDigest, int64_t> AtomOrdering::entryKeyOf(const GraphAtom& atom) {
    const Key key = keyOf(atom);
    // A fetched entry is preferred to a key sealed here, and finding either one avoids the cost of
    // sealing.
    if (const Slot* slot = findFetched(key)) {
        return {slot->entry->payloadDigest(), slot->entry->payloadLength()};
    }
    if (auto it = m_sealed.find(key); it != m_sealed.end()) return it->second;
    const SealedAtom sealed = sealAtomPayloadInApp(atom, m_keys->pathKey, m_cipher, false);
    auto entryKey = std::make_pair(sealed.digest, static_cast<int64_t>(sealed.length));
    m_sealed.emplace(key, entryKey);
    return entryKey;
}

bool AtomOrdering::isNewer(const GraphAtom& a, const GraphAtom& b) {
    if (a.timeMicros() != b.timeMicros()) return a.timeMicros() > b.timeMicros();
    // Equal atoms are settled without sealing. With neither newer than the other, merging the same
    // atom again changes nothing.
    if (a.changeKey() == b.changeKey()) return false;
    const auto ka = entryKeyOf(a);
    const auto kb = entryKeyOf(b);
    return isNewerInEntryOrder({a.timeMicros(), ka.first, ka.second},
                               {b.timeMicros(), kb.first, kb.second});
}

// The atoms must all belong to one node or one edge, since a deletion marker found among them is
// held against every other atom.
std::vector<GraphAtom> newestAtomsByPath(const std::vector<GraphAtom>& atoms,
                                         AtomOrdering& ordering) {
    std::vector<GraphAtom> newest;
    std::unordered_map<std::string, size_t> at;
    for (const GraphAtom& atom : atoms) {
        const auto it = at.find(atom.pathKey());
        if (it == at.end()) {
            // Holds an index and not a pointer, because `newest` moves its atoms as it grows.
            at.emplace(atom.pathKey(), newest.size());
            newest.push_back(atom);
        } else if (ordering.isNewer(atom, newest[it->second])) {
            newest[it->second] = atom;
        }
    }
    const GraphAtom* marker = markerOf(newest);
    if (!marker) return newest;
    // A copy, because the loop below moves atoms out of `newest`, the marker among them, and later
    // comparisons still need it.
    const GraphAtom markerAtom = *marker;
    std::vector<GraphAtom> kept;
    kept.reserve(newest.size());
    for (GraphAtom& atom : newest) {
        if (isDeletionMarker(atom) || !ordering.isNewer(markerAtom, atom)) {
            kept.push_back(std::move(atom));
        }
    }
    return kept;
}

int64_t applyNodeAtoms(graph::InMemoryGraphStore& store, const std::string& nodeId,
                       const std::vector<GraphAtom>& atoms, AtomOrdering& ordering) {
    const GraphNode* stored = store.findNode(nodeId);
    const std::vector<GraphAtom> storedAtoms =
        stored ? nodeAtoms(*stored) : std::vector<GraphAtom>{};
    // nodeAtoms drops atoms by timestamp alone; this pass also drops those that tie with the
    // stored marker and lose to it on entry order.
    const std::vector<GraphAtom> local = newestAtomsByPath(storedAtoms, ordering);
    const GraphAtom* localMarker = markerOf(local);

    std::vector<GraphAtom> accepted;
    for (const GraphAtom& a : newestAtomsByPath(atoms, ordering)) {
        const GraphAtom* mine = atomAt(local, a.pathKey());
        // An atom the node already holds is not newer than itself, so a repeated fetch stops here.
        if (mine && !ordering.isNewer(a, *mine)) continue;
        // Only the stored marker is tested, since newestAtomsByPath has already dropped what a
        // fetched marker beats.
        if (!isDeletionMarker(a) && localMarker && ordering.isNewer(*localMarker, a)) continue;
        accepted.push_back(a);
    }
    if (accepted.empty()) return 0;

    Json props =
        fronts::stampedPropertiesOf(stored ? std::optional<GraphNode>(*stored) : std::nullopt);
    std::optional<graph::NodeType> kind;
    if (stored) kind = stored->type;
    bool live = stored && !stored->isTombstoned();

    // Comes before the fields are written: accepted fields were not beaten by this marker, and
    // clearing afterwards would lose them.
    if (const GraphAtom* marker = markerOf(accepted)) {
        putText(props, graph::kDeletedStampKey, marker->stamp());
        // Goes through all stored atoms and not `local`, which no longer has those beaten by the
        // stored marker although their fields may still be in the properties.
        for (const GraphAtom& x : storedAtoms) {
            if (isDeletionMarker(x) || !ordering.isNewer(*marker, x)) continue;
            fronts::clearField(props, fieldOf(x));
        }
        dropUnstampedFields(props);
        // After a deletion the node stays live only if its type stamp survived the clearing.
        live = props.contains(graph::kTypeStampKey);
    }

    for (const GraphAtom& a : accepted) {
        // Skips the marker, whose path has two components; fieldOf reads the third.
        if (a.path().size() != 3) continue;
        const std::string& field = fieldOf(a);
        if (field == kTypeField) {
            // An unknown kind keeps the kind the node has.
            if (a.value() && a.value()->is_string()) {
                if (auto type = graph::nodeTypeFromName(a.value()->get_ref<const std::string&>())) {
                    kind = type;
                }
            }
            putText(props, graph::kTypeStampKey, a.stamp());
            // Accepting a type atom is what brings a deleted or new node to life: with a marker at
            // 100 and a type atom at 200, the node ends up live.
            live = true;
            continue;
        }
        // A removal atom leaves the field absent and its stamp present, which nodeAtoms later
        // turns back into the same removal atom.
        fronts::clearField(props, field);
        if (a.value()) props[field] = *a.value();
        putText(props, graph::stampKeyOf(field), a.stamp());
    }

    if (live) {
        props.erase(std::string(graph::kTombstoneKey));
        std::optional<std::string> latest;
        if (const auto it = props.find(graph::kNodeStampKey);
            it != props.end() && it->is_string()) {
            latest = it->get<std::string>();
        }
        for (const GraphAtom& a : accepted) latest = graph::maxStampText(latest, a.stamp());
        // Fields without their own stamp fall back on the node stamp, so raising it while one
        // remains would make that field look newer than it is.
        if (latest && !fronts::hasUnstampedField(props)) {
            putText(props, graph::kNodeStampKey, *latest);
        }
    } else {
        // Accepted field atoms stay in the properties under the tombstone. For a new node whose
        // fields come before its type atom there is no deletion stamp, so none is copied to the
        // node stamp below.
        props[std::string(graph::kTombstoneKey)] = true;
        if (const auto it = props.find(graph::kDeletedStampKey);
            it != props.end() && it->is_string()) {
            props[std::string(graph::kNodeStampKey)] = *it;
        }
    }

    // Member stands in when the node is new and no accepted type atom named a known kind.
    store.putNodeOp(GraphNode(nodeId, kind.value_or(graph::NodeType::Member), std::move(props)));
    return static_cast<int64_t>(accepted.size());
}

bool applyEdgeAtoms(graph::InMemoryGraphStore& store, const std::string& edgeId,
                    const std::vector<GraphAtom>& atoms, AtomOrdering& ordering) {
    if (atoms.empty()) return false;
    const GraphAtom* newest = &atoms.front();
    for (const GraphAtom& a : atoms) {
        // The first atom is compared with itself, which is harmless as equal atoms are not newer.
        if (ordering.isNewer(a, *newest)) newest = &a;
    }
    const GraphEdge* stored = store.findEdge(edgeId);
    if (stored) {
        // A stored edge whose stamp does not parse has no atom to compare with, so the fetched one
        // replaces it.
        if (const auto local = edgeAtom(*stored); local && !ordering.isNewer(*newest, *local)) {
            return false;
        }
    }
    const auto value = newest->value() ? fronts::parseEdgeValue(*newest->value()) : std::nullopt;
    // A deletion carries no ends, so they are kept from the stored edge; if there is none they
    // stay empty and the type is HasMember.
    std::string from = value ? value->from : (stored ? stored->from : std::string());
    std::string to = value ? value->to : (stored ? stored->to : std::string());
    const graph::EdgeType type =
        value ? value->type : (stored ? stored->type : graph::EdgeType::HasMember);
    // Starts empty, so an edge that wins over its deletion does not keep the old tombstone.
    Json props = Json::object();
    props[std::string(graph::kEdgeStampKey)] = newest->stamp();
    if (!value) props[std::string(graph::kTombstoneKey)] = true;
    store.putEdgeOp(GraphEdge(edgeId, std::move(from), std::move(to), type, std::move(props)));
    return true;
}

QCoro::Task<ApplyOutcome> applyFetchedAtoms(fronts::StoreRef store, std::vector<GraphAtom> atoms,
                                            AtomOrdering& ordering) {
    std::vector<std::pair<std::string, std::vector<GraphAtom>>> nodes;
    std::vector<std::pair<std::string, std::vector<GraphAtom>>> edges;
    std::unordered_map<std::string, size_t> nodeAt;
    std::unordered_map<std::string, size_t> edgeAt;
    size_t grouped = 0;
    for (GraphAtom& atom : atoms) {
        // A large pull brings a hundred thousand atoms and more: the grouping yields too.
        if (++grouped % kGroupYieldEvery == 0) co_await NextTurn{};
        if (atom.path().size() < 2) continue;
        // Whatever does not start with "e" is treated as a node path.
        const bool edge = atom.path()[0] == "e";
        auto& groups = edge ? edges : nodes;
        auto& index = edge ? edgeAt : nodeAt;
        const std::string id = atom.path()[1];
        // emplace keeps an index that is already there; for a new id, groups.size() is the
        // position the group gets on the next line.
        auto [it, fresh] = index.emplace(id, groups.size());
        if (fresh) groups.emplace_back(id, std::vector<GraphAtom>{});
        groups[it->second].second.push_back(std::move(atom));
    }

    ApplyOutcome outcome;
    size_t step = 0;
    for (const auto& [id, group] : nodes) {
        // Each group is read, merged and put without a yield in between, so other work on this
        // thread never sees a record half merged.
        if (const int64_t n = applyNodeAtoms(*store, id, group, ordering); n > 0) {
            outcome.changedNodeIds.insert(id);
            outcome.applied += n;
        }
        if (++step % kYieldEvery == 0) co_await NextTurn{};
    }
    for (const auto& [id, group] : edges) {
        if (applyEdgeAtoms(*store, id, group, ordering)) {
            outcome.changedEdgeIds.insert(id);
            outcome.applied += 1;
        }
        // `step` runs on from the node loop, so 40 nodes followed by 24 edges reach the first
        // yield.
        if (++step % kYieldEvery == 0) co_await NextTurn{};
    }
    // A large pull's atoms take longer than a frame to free.
    releaseOnWorker(std::make_tuple(std::move(atoms), std::move(nodes), std::move(edges),
                                    std::move(nodeAt), std::move(edgeAt)));
    co_return outcome;
}

}  // namespace tambrel::sync
