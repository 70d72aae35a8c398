#include "members/linked_snapshots.h"

#include <qcoro/qcorofuture.h>
#include <simdjson.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QtGlobal>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "core/async/release_on_worker.h"
#include "graph/drop_store_table.h"
#include "graph/graph_node.h"
#include "graph/store_records.h"

namespace tambrel::members {

namespace {

using graph::AtomProvenance;
using graph::FieldAtom;

// Whether `a` loses to `b` as the value of their field.
bool losesTo(const FieldAtom& a, const FieldAtom& b) {
    return std::make_tuple(a.sourceRev, provenanceRank(a.provenance), a.deviceId, a.id) <
           std::make_tuple(b.sourceRev, provenanceRank(b.provenance), b.deviceId, b.id);
}

// Sets the key's value, keeping its place when it is there.
void put(FieldValueList& list, const std::string& key, Json value) {
    for (auto& [k, v] : list) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    list.emplace_back(key, std::move(value));
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

// The node a field atom names as its target; empty when it names none.
std::string targetOf(const graph::GraphNode& node) {
    const Json* target = node.properties.find("targetNodeId");
    if (target == nullptr || !target->is_string()) return {};
    return target->get<std::string>();
}

// The field atoms of a store by their target, kept beside the store: a profile asks for one
// member's atoms among those of every member, each of which has to be read to know its target.
// Every record that was ever a field atom is in it (deleted ones too, each under the target it
// had last), in the store's order of atoms.
struct AtomsByTarget {
    uint64_t version = 0;
    std::unordered_map<std::string, std::string> targetOf;
    std::unordered_map<std::string, std::vector<std::string>> atomsOf;
};

const drop::StoreTable<AtomsByTarget>& atomsByTargetOfStore() {
    static const drop::StoreTable<AtomsByTarget> table("field atoms by target");
    return table;
}

// targetOf, read from the record's stored text while it is still held as text, so that reading
// every atom of a large system decodes none of their fields; the same answer (of a key given
// twice, the last counts, as in the decoded fields).
std::string targetOfStored(simdjson::dom::parser& parser, const graph::GraphNode& node) {
    std::optional<std::string> found;
    (void)node.properties.readUndecodedText([&](std::string_view text) {
        simdjson::dom::element doc;
        if (parser.parse(text.data(), text.size()).get(doc) != simdjson::SUCCESS) return;
        std::string target;
        simdjson::dom::object fields;
        if (doc.get_object().get(fields) == simdjson::SUCCESS) {
            for (const auto field : fields) {
                if (field.key != "targetNodeId") continue;
                std::string_view value;
                target = field.value.get_string().get(value) == simdjson::SUCCESS
                             ? std::string(value)
                             : std::string();
            }
        }
        found = std::move(target);
    });
    return found ? std::move(*found) : targetOf(node);
}

AtomsByTarget readAtomsByTargetOf(const graph::StoreRecords& records,
                                  const std::vector<uint32_t>& positions, uint64_t version) {
    simdjson::dom::parser parser;
    AtomsByTarget out;
    out.version = version;
    out.targetOf.reserve(positions.size());
    for (const uint32_t at : positions) {
        const graph::GraphNode& node = records.node(at);
        std::string target = node.isTombstoned() ? std::string() : targetOfStored(parser, node);
        out.atomsOf[target].push_back(node.id);
        out.targetOf.emplace(node.id, std::move(target));
    }
    return out;
}

AtomsByTarget readAtomsByTarget(const graph::InMemoryGraphStore& store) {
    return readAtomsByTargetOf(store.records(), store.nodeIndicesOfType(graph::NodeType::FieldAtom),
                               store.version());
}

// A system with more atoms than this has its index read on a worker as it opens.
constexpr size_t kAtomsWorkerThreshold = 2'000;

// A read of the index running on a worker, kept beside its store: whoever asks for the store's
// index meanwhile waits for the same read. Null when the read failed.
using AtomsByTargetRead = QFuture<std::shared_ptr<AtomsByTarget>>;

const drop::StoreTable<AtomsByTargetRead>& atomsByTargetReadOfStore() {
    static const drop::StoreTable<AtomsByTargetRead> table("field atoms by target, being read");
    return table;
}

QCoro::Task<void> readAtomsByTargetOffThread(std::shared_ptr<graph::InMemoryGraphStore> store) {
    const drop::StoreTable<AtomsByTarget>& table = atomsByTargetOfStore();
    const drop::StoreTable<AtomsByTargetRead>& inFlight = atomsByTargetReadOfStore();
    if (table.find(*store) != nullptr) co_return;
    if (inFlight.find(*store) == nullptr) {
        std::vector<uint32_t> positions = store->nodeIndicesOfType(graph::NodeType::FieldAtom);
        if (positions.size() < kAtomsWorkerThreshold) co_return;
        inFlight.set(
            *store, QtConcurrent::run([records = store->records(), positions = std::move(positions),
                                       version = store->version()] {
                try {
                    return std::make_shared<AtomsByTarget>(
                        readAtomsByTargetOf(records, positions, version));
                } catch (...) {
                    // A profile opened later reads the index itself, and says so if
                    // that fails too.
                    return std::shared_ptr<AtomsByTarget>();
                }
            }));
    }
    AtomsByTargetRead waiting = *inFlight.find(*store);
    const std::shared_ptr<AtomsByTarget> done = co_await std::move(waiting);
    // The first to wake keeps the index, unless a profile opened meanwhile read one itself; the
    // records written since it was read are caught up with at the next ask. Whoever waited with
    // it finds it there. An index not kept took a worker to read and is freed on one.
    if (inFlight.find(*store) == nullptr) co_return;
    inFlight.erase(*store);
    if (!done) co_return;
    if (table.find(*store) == nullptr) {
        table.set(*store, std::move(*done));
    } else {
        releaseOnWorker(std::move(*done));
    }
}

// Brings the index up to the store from the records written since: a new atom joins the end of
// its target's list, as it joined the store's atoms. False when the log does not reach back or an
// atom it holds was written (deleted, moved to another target or no longer an atom): rare writes,
// after which it is read again.
bool catchUpAtomsByTarget(const graph::InMemoryGraphStore& store, AtomsByTarget& known) {
    const auto changed = store.changedIdsSince(known.version);
    if (!changed) return false;
    for (const std::string& id : changed->nodeIds) {
        const graph::GraphNode* node = store.findNode(id);
        const bool atom = node != nullptr && node->type == graph::NodeType::FieldAtom;
        const auto held = known.targetOf.find(id);
        if (held != known.targetOf.end()) {
            if (!atom || node->isTombstoned() || targetOf(*node) != held->second) return false;
            continue;
        }
        if (!atom) continue;
        std::string target = node->isTombstoned() ? std::string() : targetOf(*node);
        known.atomsOf[target].push_back(id);
        known.targetOf.emplace(id, std::move(target));
    }
    known.version = store.version();
    // A store given other contents wholesale keeps its version and its side values: it shows in
    // the count of the records that are atoms.
    return known.targetOf.size() == store.nodeIndicesOfType(graph::NodeType::FieldAtom).size();
}

const std::vector<std::string>& atomIdsTargeting(const graph::InMemoryGraphStore& store,
                                                 const std::string& target) {
    static const std::vector<std::string> kNone;
    const drop::StoreTable<AtomsByTarget>& table = atomsByTargetOfStore();
    AtomsByTarget* known = table.find(store);
    if (known == nullptr || !catchUpAtomsByTarget(store, *known)) {
        table.set(store, readAtomsByTarget(store));
        known = table.find(store);
    }
    const auto it = known->atomsOf.find(target);
    return it == known->atomsOf.end() ? kNone : it->second;
}

}  // namespace

int provenanceRank(AtomProvenance provenance) {
    switch (provenance) {
        case AtomProvenance::ManualEdit:
            return 7;
        case AtomProvenance::TambrelPhone:
            return 6;
        case AtomProvenance::TambrelWatch:
            return 5;
        case AtomProvenance::PkApi:
        case AtomProvenance::SpApi:
            return 4;
        case AtomProvenance::FlorApi:
        case AtomProvenance::TallowQuillApi:
        case AtomProvenance::PluralSpaceApi:
            return 3;
        case AtomProvenance::PkExport:
        case AtomProvenance::SpExport:
        case AtomProvenance::PluralSpaceExport:
        case AtomProvenance::AmpersandExport:
        case AtomProvenance::TupperboxExport:
        case AtomProvenance::OctoconExport:
        case AtomProvenance::PluralStarExport:
        case AtomProvenance::PortableImport:
            return 2;
        case AtomProvenance::LegacyImport:
            return 1;
    }
    return 1;
}

FieldValueList latestFieldValues(const std::vector<FieldAtom>& atoms, const std::string& memberId,
                                 const std::set<AtomProvenance>& provenances) {
    // Winners by (field, target), in the order each pair first came up.
    std::vector<const FieldAtom*> winners;
    std::map<std::pair<std::string, std::string>, size_t> slot;
    for (const FieldAtom& atom : atoms) {
        if (atom.supersededBy || !provenances.contains(atom.provenance)) continue;
        const auto key = std::make_pair(atom.field, atom.targetNodeId);
        const auto [it, fresh] = slot.try_emplace(key, winners.size());
        if (fresh) {
            winners.push_back(&atom);
        } else if (losesTo(*winners[it->second], atom)) {
            winners[it->second] = &atom;
        }
    }
    FieldValueList values;
    for (const FieldAtom* winner : winners) {
        if (winner->targetNodeId == memberId) put(values, winner->field, winner->value);
    }
    return values;
}

std::vector<LinkedSnapshotGroup> linkedSnapshotGroups(const graph::InMemoryGraphStore& store,
                                                      const graph::Member& member) {
    std::vector<FieldAtom> atoms;
    for (const std::string& id : atomIdsTargeting(store, member.id)) {
        const graph::GraphNode* node = store.findNode(id);
        if (node == nullptr || node->type != graph::NodeType::FieldAtom || node->isTombstoned() ||
            targetOf(*node) != member.id) {
            continue;
        }
        try {
            atoms.push_back(graph::readFieldAtomNode(*node));
        } catch (const std::exception&) {
            // An atom that does not read shows nothing rather than hiding the others.
        }
    }

    struct Source {
        const char* name;
        std::set<AtomProvenance> provenances;
    };
    using P = AtomProvenance;
    const Source sources[] = {
        {"PluralKit", {P::PkApi, P::PkExport}},
        {"Mossvane", {P::TallowQuillApi}},
        {"Simply Plural", {P::SpApi, P::SpExport}},
        {"Florality", {P::FlorApi}},
        {"PluralSpace", {P::PluralSpaceApi, P::PluralSpaceExport}},
        {"PluralStar", {P::PluralStarExport}},
        {"Tupperbox", {P::TupperboxExport}},
        {"Octocon", {P::OctoconExport}},
        {"Ampersand", {P::AmpersandExport}},
        // The one name that is no service's own: the screens show it translated.
        {QT_TRANSLATE_NOOP("LinkedSnapshot", "Portable file"), {P::PortableImport}},
    };
    std::vector<LinkedSnapshotGroup> groups;
    for (const Source& source : sources) {
        const std::string name = source.name;
        LinkedSnapshotGroup group{name, {}};
        bool linked = false;
        if (name == "PluralKit") {
            linked = present(member.pkId);
            if (present(member.pkId)) put(group.entries, "Linked ID", *member.pkId);
            if (present(member.pkDesc)) put(group.entries, "description", *member.pkDesc);
        } else if (name == "Mossvane") {
            linked = present(member.tqAlterId) || !member.tqAlterIds.empty();
            if (present(member.tqAlterId)) put(group.entries, "Linked ID", *member.tqAlterId);
            for (const auto& [instance, alterId] : member.tqAlterIds) {
                put(group.entries, instance, alterId);
            }
        }
        const FieldValueList values = latestFieldValues(atoms, member.id, source.provenances);
        for (const auto& [key, value] : values) put(group.entries, key, value);
        if (linked || !values.empty()) groups.push_back(std::move(group));
    }
    return groups;
}

bool linkedSnapshotsNeedReading(const graph::InMemoryGraphStore& store) {
    const drop::StoreTable<AtomsByTarget>& table = atomsByTargetOfStore();
    if (AtomsByTarget* known = table.find(store)) {
        // Brought up to the store as the next ask would; one that cannot be is read again.
        if (catchUpAtomsByTarget(store, *known)) return false;
        // A large system's index takes longer than a frame to free.
        releaseOnWorker(std::move(*known));
        table.erase(store);
    }
    return store.nodeIndicesOfType(graph::NodeType::FieldAtom).size() >= kAtomsWorkerThreshold;
}

QCoro::Task<void> prepareLinkedSnapshots(std::shared_ptr<graph::InMemoryGraphStore> store) {
    if (!store) co_return;
    const uint64_t asked = store->version();
    auto reading = readAtomsByTargetOffThread(store);
    co_await std::move(reading);
    // A read that began before this ask (another's, still running) may not reach what was
    // written since, when that moved or deleted atoms (a merge): then once more, from now.
    const AtomsByTarget* kept = atomsByTargetOfStore().find(*store);
    if (kept != nullptr && kept->version < asked && linkedSnapshotsNeedReading(*store)) {
        auto again = readAtomsByTargetOffThread(store);
        co_await std::move(again);
    }
}

}  // namespace tambrel::members
