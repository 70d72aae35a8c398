/*
 * Builds the atom for one PluralKit switch, writes it to the store as a node and hands the same
 * atom back to the caller.
 */
#include "pluralkit/pk_switch_atoms.h"

#include "pluralkit/pk_records.h"

namespace tambrel::pluralkit {

graph::SwitchAtom recordPkSwitchAtoms(std::vector<std::string> memberIds,
                                      std::vector<std::string> members,
                                      graph::AtomProvenance provenance, std::string sourceId,
                                      graph::InMemoryGraphStore& store, int64_t sourceRev,
                                      int64_t observedAt, std::string deviceId,
                                      std::optional<bool> mineLocally) {
    graph::SwitchAtom atom;
    // The id must be built before sourceId is moved into the atom below.
    atom.id = std::string(graph::switchAtomIdPrefix(graph::AtomKind::PkSwitch)) + sourceId;
    atom.kind = graph::AtomKind::PkSwitch;
    atom.provenance = provenance;
    atom.sourceId = std::move(sourceId);
    atom.observedAt = observedAt;
    atom.sourceRev = sourceRev;
    Json payload = Json::object();
    // The revision doubles as the switch time in milliseconds: 1704067200000 gives
    // "2024-01-01T00:00:00.000Z".
    payload["timestamp"] = pkTimeText(pkTimeFromMillis(sourceRev));
    payload["members"] = std::move(members);
    payload["memberIds"] = std::move(memberIds);
    atom.payload = std::move(payload);
    atom.deviceId = std::move(deviceId);
    atom.mineLocally = mineLocally;
    store.upsertNode(atom.toNode());
    return atom;
}

}  // namespace tambrel::pluralkit
