#pragma once

// A full PluralKit pull in the shared import form: the members as import entries paired with
// the local members the review chose, the reference map from PluralKit member references to
// local member ids, and the switches as front history. Pure computation; any thread.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "graph/graph_node.h"
#include "pluralkit/pk_records.h"
#include "pluralkit/pull/pk_member_resolution.h"

namespace tambrel::pluralkit {

// The old store's members as the pairing looks them up. Of two members with one PluralKit id
// or UUID, pickCanonicalPkMember's choice.
struct PkLocalMembers {
    std::map<std::string, graph::GraphNode, std::less<>> byId;
    std::map<std::string, graph::GraphNode, std::less<>> byPkId;    // as stored
    std::map<std::string, graph::GraphNode, std::less<>> byPkUuid;  // trimmed, lower-cased

    [[nodiscard]] static PkLocalMembers of(const std::vector<graph::GraphNode>& members);
};

// PluralKit member reference (short id, or UUID as received) → local member id.
using PkReferenceMap = std::map<std::string, std::string, std::less<>>;

struct PkMemberImport {
    std::vector<Json> entries;  // in PluralKit's order, dropped members left out
    PkReferenceMap references;
    std::set<std::string, std::less<>> matchedIds;
    std::set<std::string, std::less<>> linkedIds;  // chosen in the review (linkExisting)
};

// Pairs each PluralKit member with a local member (the review's linkExisting choice when that
// member exists, else the one with its UUID, else the one with its short id) and builds its
// import entry. Without a match a member is created ("member_pk_" + UUID) when its decision is
// createLocal or missing, and dropped otherwise.
[[nodiscard]] PkMemberImport pkMemberImportEntries(const std::vector<PkMember>& members,
                                                   const PkMemberDecisions& decisions,
                                                   bool archivedDefault,
                                                   const PkLocalMembers& local);

// The local ids of the current fronters; empty when the flag is off or there are none.
[[nodiscard]] std::set<std::string, std::less<>> pkCurrentFrontMemberIds(
    const std::optional<PkSwitch>& fronters, const PkReferenceMap& references,
    bool currentFrontFlag);

// One front entry per matched member of each switch, oldest switch first; each ends where the
// next switch starts, the newest is open and its current fronters live (with the flag on).
[[nodiscard]] std::vector<Json> pkSwitchesToFrontHistory(
    std::vector<PkSwitch> switches, const PkReferenceMap& references,
    const std::set<std::string, std::less<>>& currentFront, bool currentFrontFlag);

}  // namespace tambrel::pluralkit
