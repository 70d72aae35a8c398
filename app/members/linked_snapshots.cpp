#include "members/linked_snapshots.h"

#include <map>
#include <optional>
#include <tuple>

#include "graph/graph_node.h"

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
    store.forEachNodeOfType(graph::NodeType::FieldAtom, [&](const graph::GraphNode& node) {
        const Json* target = node.properties.find("targetNodeId");
        if (target == nullptr || !target->is_string() ||
            target->get_ref<const std::string&>() != member.id) {
            return;
        }
        try {
            atoms.push_back(graph::readFieldAtomNode(node));
        } catch (const std::exception&) {
            // An atom that does not read shows nothing rather than hiding the others.
        }
    });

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
        {"Portable file", {P::PortableImport}},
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

}  // namespace tambrel::members
