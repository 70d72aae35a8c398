/*
 * Plans and runs the work that brings switch atoms in the graph store and PluralKit's switch
 * history into line. A pass first asks cheaply whether work may exist, fills in missing PluralKit
 * ids, loads the atoms and turns them into steps: pair, post, patch or ask. When something is to
 * be posted, PluralKit's recent switches are fetched first and the plan is made again, so that a
 * switch already there is paired instead of posted. Progress is kept in each atom's payload
 * (paired time, last pushed revision, last error), and the next plan reads those marks to decide
 * what is still open. The decision between adopting, pushing and a conflict for the current front
 * is a pure function that stands apart from the plan.
 */
#include "pluralkit/front_sync_plan.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/clock.h"
#include "core/errors.h"
#include "graph/drop_store_table.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"
#include "pluralkit/pk_api_client.h"

namespace tambrel::pluralkit {

namespace k = atom_keys;
using graph::AtomKind;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;
using graph::SwitchAtom;

// Empty while no edit waits for an answer; filled through offer and emptied through clearIfHolds.
const state::NotifierProvider<PendingPkOverwriteNotifier> pendingPkOverwriteProvider{
    "pendingPkOverwriteProvider"};

namespace {

// A missing time is never after anything.
bool isAfter(std::optional<int64_t> a, int64_t b) { return a && *a > b; }

std::string isoText(int64_t ms) { return pkTimeText(pkTimeFromMillis(ms)); }

std::string listText(const std::vector<std::string>& ids) {
    std::string out = "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ", ";
        out += ids[i];
    }
    return out + "]";
}

// A missing key, a value of another type and an empty string all count as not set, so a payload
// mark holds only once it has real text.
bool isNonEmptyText(const Json& payload, const char* key) {
    const Json& v = graph::valueOrNull(payload, key);
    return v.is_string() && !v.get_ref<const std::string&>().empty();
}

// False when the key holds no list; entries that are not strings are passed over.
bool listContains(const Json& payload, const char* key, std::string_view word) {
    const Json& v = graph::valueOrNull(payload, key);
    if (!v.is_array()) return false;
    return std::any_of(v.begin(), v.end(), [&](const Json& e) {
        return e.is_string() && e.get_ref<const std::string&>() == word;
    });
}

// The PluralKit ids of a payload list, canonical; none when the key holds no list.
std::optional<std::vector<std::string>> pkIdsOf(const Json& payload) {
    const Json& v = graph::valueOrNull(payload, k::kMembers);
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& e : v) {
        // Entries that are no text or do not parse as a PluralKit id are dropped, so the result
        // can be an empty list although the key holds entries. Callers tell that apart from
        // nullopt: pkSwitchEditStep gives up on an empty list but still compares times when there
        // is no list.
        if (!e.is_string()) continue;
        if (auto parsed = graph::pkIdParse(e.get_ref<const std::string&>())) {
            out.push_back(parsed->value);
        }
    }
    return out;
}

std::vector<std::string> textsOf(const Json& payload, const char* key) {
    std::vector<std::string> out;
    const Json& v = graph::valueOrNull(payload, key);
    if (!v.is_array()) return out;
    for (const Json& e : v) {
        if (e.is_string()) out.push_back(e.get<std::string>());
    }
    return out;
}

// Both non-empty, as long as each other, as many distinct ids, and every id of `a` in `b`.
bool sameMemberIdList(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty() || a.size() != b.size()) return false;
    const std::set<std::string> sa(a.begin(), a.end());
    const std::set<std::string> sb(b.begin(), b.end());
    // The distinct counts matter when a list repeats an id: [a, a, b] and [a, b, c] are equally
    // long and every id of the first is in the second, but 2 distinct ids against 3 makes them
    // differ.
    if (sa.size() != sb.size()) return false;
    return std::all_of(sa.begin(), sa.end(), [&](const std::string& id) { return sb.count(id); });
}

bool isSuperseded(const SwitchAtom& atom) { return atom.supersededBy.has_value(); }

// Turns an own atom into a PostSwitch step unless a payload mark says it is already dealt with.
// The step is only a candidate: planFrontSyncSteps replaces it by a PairExisting step when
// pairLocalSwitch finds a PluralKit switch for it.
std::optional<FrontSyncStep> localSwitchCandidate(const SwitchAtom& atom) {
    const Json& p = atom.payload;
    if (listContains(p, k::kWatchUpstreamTargets, "pk")) return std::nullopt;
    if (isNonEmptyText(p, k::kPairedPkTimestamp)) return std::nullopt;
    // An atom pushed at revision 5 whose sourceRev is now 7 goes through again; one pushed at 7 or
    // higher is done.
    if (auto pushed = graph::intAt(p, k::kLastPushedSourceRev);
        pushed && *pushed >= atom.sourceRev) {
        return std::nullopt;
    }
    // Without at least one PluralKit id there is nothing to post. backfillAtomPkMembers runs
    // before the plan so that atoms lacking the list get one where their members have ids.
    auto members = pkIdsOf(p);
    if (!members || members->empty()) return std::nullopt;
    FrontSyncStep step;
    step.kind = FrontSyncStepKind::PostSwitch;
    step.atom = atom.id;
    step.members = std::move(*members);
    step.ts = graph::intAt(p, k::kStartTime).value_or(atom.sourceRev);
    // These are the ids of the store's own member records, not PluralKit's. pairLocalSwitch
    // compares them with the PluralKit atoms, and runStep records them with the new switch.
    step.memberIds = textsOf(p, k::kMemberIds);
    return step;
}

FrontSyncStep pairWith(const FrontSyncStep& candidate, const SwitchAtom& pk) {
    FrontSyncStep step;
    step.kind = FrontSyncStepKind::PairExisting;
    step.atom = candidate.atom;
    // An atom whose sourceId reads as a time was recorded from an answer without a switch id (see
    // runStep), so that text must not be passed on as an id. An empty ref makes runStep pair by
    // time alone.
    step.ref = parsePkTime(pk.sourceId) ? std::string() : pk.sourceId;
    step.ts = pk.sourceRev;
    return step;
}

// Looks for the PluralKit switch that already stands for the candidate, in two tries: the nearest
// one with the same members inside kPairWindowMs, then the one in effect at the candidate's time.
// The atoms must come sorted by sourceRev, as planFrontSyncSteps hands them over.
std::optional<FrontSyncStep> pairLocalSwitch(const FrontSyncStep& candidate,
                                             const std::vector<const SwitchAtom*>& pkAtoms) {
    if (pkAtoms.empty()) return std::nullopt;
    const int64_t t = candidate.ts;
    const SwitchAtom* best = nullptr;
    int64_t bestDistance = kPairWindowMs;
    // The atoms are in sourceRev order, so "none strictly between" means the neighbours.
    for (size_t i = 0; i < pkAtoms.size(); ++i) {
        const SwitchAtom& atom = *pkAtoms[i];
        const int64_t d = std::llabs(atom.sourceRev - t);
        // The window narrows to the best distance so far, and its edge is included. On a tie the
        // later atom wins: with t = 1000 and equal matches at 900 and 1100, both 100 away and
        // inside the window, the one at 1100 is kept.
        if (d > bestDistance) continue;
        if (!sameMemberIdList(candidate.memberIds, textsOf(atom.payload, k::kMemberIds))) continue;
        const int64_t lo = std::min(atom.sourceRev, t);
        const int64_t hi = std::max(atom.sourceRev, t);
        // Another switch strictly between the two times means the front changed in between, so the
        // match is not the same event. Atoms exactly at either end do not block it.
        const bool between = std::any_of(pkAtoms.begin(), pkAtoms.end(), [&](const SwitchAtom* o) {
            return o->sourceRev > lo && o->sourceRev < hi;
        });
        if (between) continue;
        best = &atom;
        bestDistance = d;
    }
    if (best) return pairWith(candidate, *best);
    // No window applies here. If the last PluralKit switch at or before t has the same members,
    // PluralKit already showed this front at that moment and a new switch would only repeat it: a
    // candidate at 9000 pairs with a switch at 1000 when none came later up to 9000.
    const SwitchAtom* last = nullptr;
    for (const SwitchAtom* atom : pkAtoms) {
        if (atom->sourceRev <= t) last = atom;
    }
    if (last && sameMemberIdList(candidate.memberIds, textsOf(last->payload, k::kMemberIds))) {
        return pairWith(candidate, *last);
    }
    return std::nullopt;
}

// Compares a PluralKit atom with the atom that supersedes it and answers the step that carries the
// edit over. Nothing is planned when the edit is already marked pushed, leaves no PluralKit
// members, or changes neither members nor time.
std::optional<FrontSyncStep> pkSwitchEditStep(const SwitchAtom& pk, const SwitchAtom& superseding) {
    // The mark on the old atom is held against the revision of the superseding one, since that is
    // the value markAtomPushed stores there.
    if (auto pushed = graph::intAt(pk.payload, k::kLastPushedSourceRev);
        pushed && *pushed >= superseding.sourceRev) {
        return std::nullopt;
    }
    const auto newMembers = pkIdsOf(superseding.payload);
    // Only a list that is present and empty ends it here; a superseding atom without a list can
    // still yield a step for its time.
    if (newMembers && newMembers->empty()) return std::nullopt;
    const std::vector<std::string> oldMembers =
        pkIdsOf(pk.payload).value_or(std::vector<std::string>{});
    // An empty old list is never the same as the new one.
    const bool membersChanged = newMembers && !sameMemberIdList(oldMembers, *newMembers);
    const bool timestampChanged = pk.sourceRev != superseding.sourceRev;
    if (!membersChanged && !timestampChanged) return std::nullopt;
    FrontSyncStep step;
    step.atom = pk.id;
    step.ref = pk.sourceId;
    // An unset mineLocally counts as not made in the app, so such a switch is put to the user
    // before PluralKit is changed. Only atoms marked true, as runStep marks those it posted, are
    // patched without asking.
    if (pk.mineLocally != true) {
        step.kind = FrontSyncStepKind::NeedsConfirmation;
        // The step carries the full member list and time even if just one of them changed; the two
        // flags tell which.
        step.members = newMembers ? *newMembers : oldMembers;
        step.ts = superseding.sourceRev;
        step.reason = membersChanged ? kEditMembersReason : kEditTimestampReason;
        step.membersChanged = membersChanged;
        step.timestampChanged = timestampChanged;
        return step;
    }
    // A sourceId that reads as a time is no switch id, so there is nothing to address the patch
    // to.
    if (parsePkTime(pk.sourceId)) return std::nullopt;
    if (membersChanged) {
        step.kind = FrontSyncStepKind::PatchMembers;
        step.members = *newMembers;
    } else {
        step.kind = FrontSyncStepKind::PatchTimestamp;
        step.ts = superseding.sourceRev;
    }
    return step;
}

// Reads the node again and hands its payload to `change`; gone or tombstoned: nothing.
template <typename Change>
void changePayload(InMemoryGraphStore& store, const std::string& atomId, Change change) {
    // The node is read at the moment of the change because steps await network calls, and a copy
    // taken earlier could undo what was written meanwhile.
    const std::optional<GraphNode> node = store.nodeById(atomId);
    if (!node || node->isTombstoned()) return;
    Json props = node->properties.copy();
    Json& payload = props["payload"];
    // A payload of any other type is replaced by an empty object, so `change` can set keys without
    // checking.
    if (!payload.is_object()) payload = Json::object();
    change(payload, props);
    store.upsertNode(node->withData(std::move(props)));
}

}  // namespace

// 0 ms stands for a time that could not be read. Both the backfill and the answer to a new switch
// are checked with this before an atom is recorded.
bool hasReadableTime(const PkSwitch& sw) { return pkTimeMillis(sw.timestamp) != 0; }

namespace {

// Without a clock the stamp's time is 0, which then ends up in the observed, pushed and attempt
// times.
int64_t nowOf(const AtomStamp& stamp) { return stamp.clock ? stamp.clock->nowMs() : 0; }

}  // namespace

// Decides from who fronts on each side and from what moved since the last sync. With both
// last-sync times at 100, a local front started at 150 and a PluralKit switch at 100 give
// PushLocal; a switch at 120 gives Conflict instead; and a local start of 100 with a switch at 120
// gives AdoptPk.
FrontSyncDecision decideFrontSync(std::optional<int64_t> lastKnownPkSwitchAt,
                                  std::optional<int64_t> lastReconciledLocalFrontAt,
                                  std::optional<int64_t> localFrontStart,
                                  const std::set<std::string>& localPkIds,
                                  const std::set<std::string>& pkFronterIds,
                                  std::optional<int64_t> pkSwitchAt) {
    // Equal size plus every PluralKit id found locally means equal sets, so two empty fronts are
    // up to date as well. This comes first: when both sides agree, the times do not matter.
    if (localPkIds.size() == pkFronterIds.size() &&
        std::all_of(pkFronterIds.begin(), pkFronterIds.end(),
                    [&](const std::string& id) { return localPkIds.count(id) > 0; })) {
        return FrontSyncDecision::UpToDate;
    }
    // PluralKit has neither a switch nor fronters, so there is nothing a push could overwrite.
    if (!pkSwitchAt && pkFronterIds.empty()) return FrontSyncDecision::PushLocal;
    bool localChanged = false;
    // Without a live local front, the local side never counts as changed.
    if (localFrontStart) {
        if (lastReconciledLocalFrontAt) {
            localChanged = *localFrontStart > *lastReconciledLocalFrontAt;
        } else {
            // Before the first reconciliation the last known PluralKit switch serves as the mark;
            // with neither known, any live local front counts as changed.
            localChanged = !lastKnownPkSwitchAt || *localFrontStart > *lastKnownPkSwitchAt;
        }
    }
    const bool pkChanged =
        pkSwitchAt && (!lastKnownPkSwitchAt || isAfter(pkSwitchAt, *lastKnownPkSwitchAt));
    // The fronts differ though no time moved. Once a reconciliation has taken place PluralKit's
    // side is taken; before that nothing tells which side is right, so the user is asked.
    if (!localChanged && !pkChanged) {
        return lastReconciledLocalFrontAt ? FrontSyncDecision::AdoptPk
                                          : FrontSyncDecision::Conflict;
    }
    if (localChanged && pkChanged) return FrontSyncDecision::Conflict;
    return pkChanged ? FrontSyncDecision::AdoptPk : FrontSyncDecision::PushLocal;
}

std::string FrontSyncStep::toText() const {
    switch (kind) {
        case FrontSyncStepKind::PostSwitch:
            return "PostSwitch(atom=" + atom + ", members=" + listText(members) +
                   ", ts=" + isoText(ts) + ")";
        case FrontSyncStepKind::PairExisting:
            return "PairExisting(atom=" + atom + ", ref=" + ref + ", ts=" + isoText(ts) + ")";
        case FrontSyncStepKind::PatchMembers:
            return "PatchMembers(atom=" + atom + ", ref=" + ref + ", members=" + listText(members) +
                   ")";
        case FrontSyncStepKind::PatchTimestamp:
            return "PatchTimestamp(atom=" + atom + ", ref=" + ref + ", ts=" + isoText(ts) + ")";
        case FrontSyncStepKind::NeedsConfirmation:
            return "NeedsConfirmation(atom=" + atom + ", ref=" + ref + ", reason=" + reason + ")";
    }
    return {};
}

// Clears only if the very same edits are still held, so that finishing an answer does not drop a
// different offer made in the meantime.
void PendingPkOverwriteNotifier::clearIfHolds(const PendingPkOverwrite& pending) {
    if (state() && *state() == pending) setState(std::nullopt);
}

// Keeps what is held when it has the same address and covers the same atoms, so that repeated
// passes finding the same edits do not replace the question already put. Any other set replaces
// the held one as a whole.
void PendingPkOverwriteNotifier::offer(PendingPkOverwrite pending) {
    if (const auto& held = state();
        held && held->address == pending.address && held->steps.size() == pending.steps.size()) {
        std::set<std::string> atoms;
        for (const FrontSyncStep& s : held->steps) atoms.insert(s.atom);
        if (std::all_of(pending.steps.begin(), pending.steps.end(),
                        [&](const FrontSyncStep& s) { return atoms.count(s.atom) > 0; })) {
            return;
        }
    }
    setState(std::move(pending));
}

// Writes one PluralKit switch into the store as an atom. `memberIds` are the store's member ids
// and `members` PluralKit's; the two may differ in length, since the backfill leaves out members
// it cannot match from the first only.
SwitchAtom recordPkSwitchAtoms(InMemoryGraphStore& store, const AtomStamp& stamp,
                               std::vector<std::string> memberIds, std::vector<std::string> members,
                               graph::AtomProvenance provenance, std::string sourceId,
                               int64_t sourceRev, std::optional<int64_t> observedAt,
                               std::optional<bool> mineLocally) {
    SwitchAtom atom;
    // The id follows from the switch id alone, so recording the same switch again lands on the
    // same node. It has to be built before sourceId is moved from below.
    atom.id = std::string(graph::switchAtomIdPrefix(AtomKind::PkSwitch)) + sourceId;
    atom.kind = AtomKind::PkSwitch;
    atom.provenance = provenance;
    atom.sourceId = std::move(sourceId);
    atom.observedAt = observedAt.value_or(nowOf(stamp));
    atom.sourceRev = sourceRev;
    atom.payload = Json::object();
    atom.payload[k::kTimestamp] = isoText(sourceRev);
    atom.payload[k::kMembers] = std::move(members);
    atom.payload[k::kMemberIds] = std::move(memberIds);
    atom.deviceId = stamp.deviceId;
    atom.mineLocally = mineLocally;
    store.upsertNode(atom.toNode());
    return atom;
}

// Superseded atoms are kept: planFrontSyncSteps needs the edited atom as well as the one that
// replaced it to find what changed.
std::vector<SwitchAtom> loadSwitchAtoms(const InMemoryGraphStore& store) {
    std::vector<SwitchAtom> out;
    for (NodeType type : {NodeType::PkSwitchAtom, NodeType::TambrelSwitchAtom}) {
        for (const GraphNode& node : store.nodesOfType(type)) {
            if (node.isTombstoned()) continue;
            out.push_back(graph::readAtomNode(node));
        }
    }
    return out;
}

// Fills in the PluralKit ids of own atoms that have member ids but no such list, and answers how
// many atoms it wrote. Atoms that are superseded, imported from legacy data, pushed or paired are
// left alone, as nothing will be posted for them.
int backfillAtomPkMembers(InMemoryGraphStore& store) {
    // Remembers misses too, so a member without a PluralKit id is looked up once per run. The
    // references `lookup` returns stay valid while the map grows, because unordered_map keeps its
    // elements in place on a rehash.
    std::unordered_map<std::string, std::optional<std::string>> pkIdOf;
    const auto lookup = [&](const std::string& memberId) -> const std::optional<std::string>& {
        auto it = pkIdOf.find(memberId);
        if (it != pkIdOf.end()) return it->second;
        std::optional<std::string> found;
        if (auto node = store.nodeById(memberId); node && !node->isTombstoned()) {
            if (auto text = graph::textAt(node->properties.json(), "pkId")) {
                if (auto parsed = graph::pkIdParse(*text)) found = parsed->value;
            }
        }
        return pkIdOf.emplace(memberId, std::move(found)).first->second;
    };
    int updated = 0;
    for (const GraphNode& node : store.nodesOfType(NodeType::TambrelSwitchAtom)) {
        if (node.isTombstoned()) continue;
        const SwitchAtom atom = graph::readAtomNode(node);
        const Json& p = atom.payload;
        if (graph::valueOrNull(p, k::kMembers).is_array() || atom.supersededBy ||
            atom.provenance == graph::AtomProvenance::LegacyImport ||
            graph::intAt(p, k::kLastPushedSourceRev) || isNonEmptyText(p, k::kPairedPkTimestamp) ||
            isNonEmptyText(p, k::kPairedPkSwitchId)) {
            continue;
        }
        std::vector<std::string> members;
        for (const std::string& id : textsOf(p, k::kMemberIds)) {
            const auto& pk = lookup(id);
            // Two members that share a PluralKit id add it once; members without one are left out
            // and the rest still goes in.
            if (pk && std::find(members.begin(), members.end(), *pk) == members.end()) {
                members.push_back(*pk);
            }
        }
        // Nothing is written when no member has an id, so the atom is tried again on a later pass,
        // after a member may have been linked.
        if (members.empty()) continue;
        Json props = node.properties.copy();
        props["payload"][k::kMembers] = std::move(members);
        store.upsertNode(node.withData(std::move(props)));
        ++updated;
    }
    return updated;
}

// Builds the steps without touching the store or the network, so it can be run again after a
// backfill. Pairs come first, then posts, patches and confirmations.
std::vector<FrontSyncStep> planFrontSyncSteps(const std::vector<SwitchAtom>& atoms) {
    // The map and the lists below point into `atoms`; the steps returned hold copies, so nothing
    // refers to it afterwards.
    std::map<std::string, const SwitchAtom*> byId;
    for (const SwitchAtom& a : atoms) byId.emplace(a.id, &a);
    std::vector<const SwitchAtom*> pkAtoms;
    for (const SwitchAtom& a : atoms) {
        // Superseded PluralKit atoms are no partners for pairing, as they no longer show the
        // current history.
        if (a.kind == AtomKind::PkSwitch && !isSuperseded(a)) pkAtoms.push_back(&a);
    }
    // pairLocalSwitch relies on this order, both for its tie rule and for finding the last switch
    // at or before a time.
    std::stable_sort(pkAtoms.begin(), pkAtoms.end(), [](const SwitchAtom* a, const SwitchAtom* b) {
        return a->sourceRev < b->sourceRev;
    });

    std::vector<FrontSyncStep> posts, pairs, patches, confirmations;
    for (const SwitchAtom& a : atoms) {
        if (a.kind != AtomKind::TambrelSwitch || isSuperseded(a)) continue;
        auto candidate = localSwitchCandidate(a);
        if (!candidate) continue;
        if (auto pair = pairLocalSwitch(*candidate, pkAtoms)) {
            pairs.push_back(std::move(*pair));
        } else {
            posts.push_back(std::move(*candidate));
        }
    }
    for (const SwitchAtom& a : atoms) {
        if (a.kind != AtomKind::PkSwitch || !a.supersededBy) continue;
        auto it = byId.find(*a.supersededBy);
        // The superseding atom is tombstoned or not a switch atom, so there is nothing to compare
        // the edit with.
        if (it == byId.end()) continue;
        auto step = pkSwitchEditStep(a, *it->second);
        if (!step) continue;
        (step->kind == FrontSyncStepKind::NeedsConfirmation ? confirmations : patches)
            .push_back(std::move(*step));
    }
    const auto byTs = [](const FrontSyncStep& a, const FrontSyncStep& b) { return a.ts < b.ts; };
    // Patches and confirmations are ordered by the revision of the edited atom, because a
    // PatchMembers step is built without setting ts and could not be placed by it.
    const auto revOf = [&](const FrontSyncStep& s) -> int64_t {
        auto it = byId.find(s.atom);
        return it == byId.end() ? 0 : it->second->sourceRev;
    };
    const auto byRev = [&](const FrontSyncStep& a, const FrontSyncStep& b) {
        return revOf(a) < revOf(b);
    };
    std::stable_sort(posts.begin(), posts.end(), byTs);
    std::stable_sort(pairs.begin(), pairs.end(), byTs);
    std::stable_sort(patches.begin(), patches.end(), byRev);
    std::stable_sort(confirmations.begin(), confirmations.end(), byRev);

    std::vector<FrontSyncStep> plan = std::move(pairs);
    for (auto* part : {&posts, &patches, &confirmations}) {
        plan.insert(plan.end(), std::make_move_iterator(part->begin()),
                    std::make_move_iterator(part->end()));
    }
    return plan;
}

// Ties an own atom to a PluralKit switch. The paired time alone keeps localSwitchCandidate from
// planning it again; the id is added only when known, and any earlier push error is cleared.
void markAtomPaired(InMemoryGraphStore& store, const AtomStamp& stamp, const std::string& atomId,
                    int64_t ts, std::optional<std::string> switchId) {
    changePayload(store, atomId, [&](Json& payload, const Json& props) {
        payload[k::kPairedPkTimestamp] = isoText(ts);
        if (switchId) payload[k::kPairedPkSwitchId] = *switchId;
        payload[k::kLastPushedSourceRev] = graph::intAt(props, "sourceRev").value_or(0);
        payload[k::kLastPushedAt] = isoText(nowOf(stamp));
        payload.erase(k::kLastPushError);
        payload.erase(k::kLastPushAttempt);
    });
}

// Marks an atom's current state as being in PluralKit. For an edited atom that is the revision of
// the one superseding it: an atom at 100 superseded by one at 160 gets 160, since with 100
// pkSwitchEditStep would plan the same edit again.
void markAtomPushed(InMemoryGraphStore& store, const AtomStamp& stamp, const std::string& atomId) {
    std::optional<int64_t> supersedingRev;
    if (auto node = store.nodeById(atomId)) {
        if (auto by = graph::textAt(node->properties.json(), "supersededBy")) {
            if (auto sup = store.nodeById(*by)) {
                supersedingRev = graph::intAt(sup->properties.json(), "sourceRev");
            }
        }
    }
    changePayload(store, atomId, [&](Json& payload, const Json& props) {
        // Falls back to the atom's own revision when nothing supersedes it or the superseding
        // record cannot be read.
        payload[k::kLastPushedSourceRev] =
            supersedingRev.value_or(graph::intAt(props, "sourceRev").value_or(0));
        payload[k::kLastPushedAt] = isoText(nowOf(stamp));
        payload.erase(k::kLastPushError);
        payload.erase(k::kLastPushAttempt);
    });
}

// Leaves the pushed revision and the pairing as they are, so the step is planned again on the next
// pass.
void recordAtomPushError(InMemoryGraphStore& store, const AtomStamp& stamp,
                         const std::string& atomId, const std::string& errorText) {
    changePayload(store, atomId, [&](Json& payload, const Json&) {
        payload[k::kLastPushError] = errorText;
        payload[k::kLastPushAttempt] = isoText(nowOf(stamp));
    });
}

// Pairs the own atoms of the current front with a given switch. Atoms that are superseded, not
// live or already paired are passed over, so an existing pairing is not overwritten.
void markLiveAtomsPaired(InMemoryGraphStore& store, const std::string& switchId, int64_t ts) {
    for (const GraphNode& node : store.nodesOfType(NodeType::TambrelSwitchAtom)) {
        if (node.isTombstoned()) continue;
        const Json& props = node.properties.json();
        if (!graph::valueOrNull(props, "supersededBy").is_null()) continue;
        const Json& payload = graph::valueOrNull(props, "payload");
        if (!payload.is_object()) continue;
        const Json& live = graph::valueOrNull(payload, k::kIsLive);
        if (!live.is_boolean() || !live.get<bool>()) continue;
        if (isNonEmptyText(payload, k::kPairedPkTimestamp)) continue;
        Json next = node.properties.copy();
        next["payload"][k::kPairedPkTimestamp] = isoText(ts);
        if (!switchId.empty()) next["payload"][k::kPairedPkSwitchId] = switchId;
        store.upsertNode(node.withData(std::move(next)));
    }
}

// Pages back through PluralKit's history and records the switches the store lacks, answering how
// many were added. It ends at an empty page, once `since` is reached, when the cursor stops
// moving, or after kBackfillMaxPages. The client and the store are held by reference and must
// outlive the task.
QCoro::Task<int> backfillPkSwitchesSince(PkApiClient& client, int64_t since,
                                         InMemoryGraphStore& store, AtomStamp stamp) {
    // Points into `members` below, which is therefore kept unchanged for the whole task, across
    // the awaits.
    std::map<std::string, const GraphNode*> index;
    const std::vector<GraphNode> members = store.nodesOfType(NodeType::Member);
    for (const GraphNode& m : members) {
        if (m.isTombstoned()) continue;
        // A member can be found by its short id or its UUID, both in lower case as the ids of each
        // switch are below.
        for (const char* key : {"pkId", "pkUuid"}) {
            auto text = graph::textAt(m.properties.json(), key);
            if (!text || text->empty()) continue;
            std::string lower(*text);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            auto [it, added] = index.emplace(lower, &m);
            // When two members claim the same id, one is chosen by a fixed rule rather than by the
            // order they are stored in.
            if (!added) it->second = &graph::pickCanonicalPkMember(*it->second, m);
        }
    }
    int count = 0;
    std::optional<std::string> cursor;
    for (int page = 0; page < kBackfillMaxPages; ++page) {
        auto listing = client.listSwitches(cursor);
        const std::vector<PkSwitch> switches = co_await std::move(listing);
        if (switches.empty()) break;
        for (const PkSwitch& sw : switches) {
            // A switch without a readable time cannot be placed in the history.
            if (sw.id.empty() || !hasReadableTime(sw)) continue;
            const std::string atomId =
                std::string(graph::switchAtomIdPrefix(AtomKind::PkSwitch)) + sw.id;
            // An atom already there stays untouched, because writing it again would lose its
            // payload marks and the link to an edit. A tombstoned one is recorded anew.
            if (auto existing = store.nodeById(atomId); existing && !existing->isTombstoned()) {
                continue;
            }
            std::vector<std::string> localIds;
            for (std::string id : sw.memberIds) {
                std::transform(id.begin(), id.end(), id.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                auto it = index.find(id);
                // Members unknown to the store are missing from localIds only; sw.memberIds still
                // goes into the atom in full.
                if (it == index.end()) continue;
                if (std::find(localIds.begin(), localIds.end(), it->second->id) == localIds.end()) {
                    localIds.push_back(it->second->id);
                }
            }
            recordPkSwitchAtoms(store, stamp, std::move(localIds), sw.memberIds,
                                graph::AtomProvenance::PkApi, sw.id, pkTimeMillis(sw.timestamp));
            ++count;
        }
        const PkTime oldest = switches.back().timestamp;
        const std::string oldestText = pkTimeText(oldest);
        // The last entry is taken as the page's oldest. With `since` at 500, a page running from
        // 900 to 450 is recorded whole, the 450 one included, and is the last one fetched. An
        // oldest time equal to the cursor means the next page would be the same again.
        if (pkTimeMillis(oldest) <= since || (cursor && oldestText == *cursor)) break;
        cursor = oldestText;
    }
    co_return count;
}

namespace {

// Recognises PluralKit's refusal of a new switch at a time that already has one, by status 400 and
// the message text without regard to case. Any other exception answers false.
bool isTimestampTaken(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PkException& e) {
        if (e.status() != 400) return false;
        std::string lower = e.message();
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return lower.find("timestamp already exists") != std::string::npos;
    } catch (...) {
        return false;
    }
}

// Carries out one step and marks the atom only after PluralKit has answered. A failed call
// therefore leaves by exception with no mark set, and runFrontSyncPlan records the error.
QCoro::Task<void> runStep(PkApiClient& client, InMemoryGraphStore& store, const AtomStamp& stamp,
                          const FrontSyncStep& step) {
    switch (step.kind) {
        case FrontSyncStepKind::NeedsConfirmation:
            break;
        case FrontSyncStepKind::PairExisting:
            markAtomPaired(store, stamp, step.atom, step.ts,
                           step.ref.empty() ? std::nullopt : std::optional(step.ref));
            break;
        case FrontSyncStepKind::PatchTimestamp: {
            auto moving = client.moveSwitch(step.ref, pkTimeFromMillis(step.ts));
            co_await std::move(moving);
            markAtomPushed(store, stamp, step.atom);
            break;
        }
        case FrontSyncStepKind::PatchMembers: {
            auto setting = client.setSwitchMembers(step.ref, step.members);
            co_await std::move(setting);
            markAtomPushed(store, stamp, step.atom);
            break;
        }
        case FrontSyncStepKind::PostSwitch: {
            auto creating = client.createSwitch(step.members, pkTimeFromMillis(step.ts));
            const PkSwitch sw = co_await std::move(creating);
            // Thrown before anything is recorded, since the atom's revision and its pairing both
            // need the time.
            if (!hasReadableTime(sw)) {
                throw FormatError(
                    QStringLiteral("PluralKit answered the new switch without a time"));
            }
            // The time PluralKit answered is what gets recorded, not the one asked for, so the
            // atom matches the switch as PluralKit lists it.
            const int64_t at = pkTimeMillis(sw.timestamp);
            // Without an id the time text takes its place. pairWith and pkSwitchEditStep recognise
            // such an atom because its sourceId parses as a time.
            const std::string id = sw.id.empty() ? pkTimeText(sw.timestamp) : sw.id;
            // The final true marks the switch as made in the app, so a later edit of it is patched
            // without asking the user.
            recordPkSwitchAtoms(store, stamp, step.memberIds, step.members,
                                graph::AtomProvenance::TambrelPhone, id, at, std::nullopt, true);
            markAtomPaired(store, stamp, step.atom, at,
                           sw.id.empty() ? std::nullopt : std::optional(sw.id));
            break;
        }
    }
}

}  // namespace

namespace {

// `superseding` gathers the ids the PluralKit atoms name as superseding them: the answer also
// depends on those records.
bool planMayHaveWork(const InMemoryGraphStore& store,
                     std::unordered_set<std::string>& superseding) {
    // A quick check that may say yes for nothing but must not miss work: it reads just the marks
    // and leaves members and pairing to the plan.
    bool work = false;
    // An own atom that is current and neither paired, pushed at its revision nor sent by the
    // wearable may be posted or paired (or may first need its PluralKit ids).
    store.forEachNodeOfType(NodeType::TambrelSwitchAtom, [&](const GraphNode& node) {
        // The visit cannot be broken off, so once work is found the remaining nodes are only
        // skipped.
        if (work || node.isTombstoned()) return;
        const Json& props = node.properties.json();
        if (!graph::valueOrNull(props, "supersededBy").is_null()) return;
        const Json& p = graph::valueOrNull(props, "payload");
        if (!p.is_object() || isNonEmptyText(p, k::kPairedPkTimestamp)) return;
        if (listContains(p, k::kWatchUpstreamTargets, "pk")) return;
        const auto pushed = graph::intAt(p, k::kLastPushedSourceRev);
        if (pushed && *pushed >= graph::intAt(props, "sourceRev").value_or(0)) return;
        // An atom without PluralKit ids counts too, since a member may have been linked by now.
        // That is why answerStands need not watch member records: while such an atom exists, the
        // answer is never "no work".
        work = true;
    });
    if (work) return true;
    // A PluralKit atom edited here and not yet brought to PluralKit.
    store.forEachNodeOfType(NodeType::PkSwitchAtom, [&](const GraphNode& node) {
        if (work || node.isTombstoned()) return;
        const Json& props = node.properties.json();
        const auto by = graph::textAt(props, "supersededBy");
        if (!by) return;
        // Noted even if the named record does not exist yet, because writing it later can turn the
        // answer into "work". The set may be incomplete when work is found, which does no harm as
        // such an answer is not carried to a newer version.
        superseding.emplace(*by);
        const auto pushed =
            graph::intAt(graph::valueOrNull(props, "payload"), k::kLastPushedSourceRev);
        if (!pushed) {
            work = true;
            return;
        }
        const auto newer = store.nodeById(*by);
        // The same comparison as in pkSwitchEditStep: work is left while the pushed revision is
        // below that of the superseding record.
        work = newer && *pushed < graph::intAt(newer->properties.json(), "sourceRev").value_or(0);
    });
    return work;
}

// The answer for the store's version: idle passes ask it of a store nobody wrote to since, or
// wrote only other records to. A "no work" answer stands while no switch atom and no record an
// atom names as superseding it was written since.
struct PlanWorkAnswer {
    uint64_t version = 0;
    bool work = false;
    // The ids of records whose change ends a "no work" answer even if they are not switch atoms.
    std::unordered_set<std::string> superseding;
};

bool answerStands(const InMemoryGraphStore& store, const PlanWorkAnswer& known) {
    // A "work" answer holds for its own version only, as any write may have finished that work.
    if (known.work) return false;
    const auto changed = store.changedIdsSince(known.version);
    // Without a list of changes since that version nothing can be ruled out, so the answer is
    // worked out again.
    if (!changed) return false;
    for (const std::string& id : changed->nodeIds) {
        const GraphNode* node = store.findNode(id);
        // A record that can no longer be found might have been a switch atom, so it counts as one.
        if (node == nullptr || node->type == NodeType::TambrelSwitchAtom ||
            node->type == NodeType::PkSwitchAtom || known.superseding.contains(id)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Answers from the last result for this store where that still holds, and scans the atoms
// otherwise. A true is only a maybe; the plan can still turn out empty.
bool frontSyncPlanMayHaveWork(const InMemoryGraphStore& store) {
    static const drop::StoreTable<PlanWorkAnswer> table("front sync plan work");
    if (PlanWorkAnswer* known = table.find(store)) {
        if (known->version == store.version()) return known->work;
        if (answerStands(store, *known)) {
            // Moving the version on means the next call has only the writes after this point to
            // look through.
            known->version = store.version();
            return false;
        }
    }
    PlanWorkAnswer answer;
    answer.version = store.version();
    answer.work = planMayHaveWork(store, answer.superseding);
    const bool work = answer.work;
    table.set(store, std::move(answer));
    return work;
}

// Runs one whole pass. The store is taken as a shared_ptr so that it stays alive across the
// awaits, while the client must outlive the task. PluralKit is not contacted when the plan is
// empty.
QCoro::Task<FrontSyncPlanOutcome> runFrontSyncPlan(PkApiClient& client,
                                                   std::shared_ptr<InMemoryGraphStore> store,
                                                   AtomStamp stamp) {
    FrontSyncPlanOutcome outcome;
    if (!frontSyncPlanMayHaveWork(*store)) co_return outcome;
    // Has to come before the atoms are loaded, or those just given their PluralKit ids would not
    // be candidates in this pass.
    backfillAtomPkMembers(*store);
    std::vector<SwitchAtom> atoms = loadSwitchAtoms(*store);
    if (atoms.empty()) co_return outcome;
    std::vector<FrontSyncStep> plan = planFrontSyncSteps(atoms);
    if (plan.empty()) co_return outcome;

    std::optional<int64_t> earliestPost;
    for (const FrontSyncStep& s : plan) {
        if (s.kind == FrontSyncStepKind::PostSwitch) {
            // The backfill must reach back to the oldest switch to be posted: with posts at 5000
            // and 3000 it starts kBackfillLeadMs before 3000.
            earliestPost = earliestPost ? std::min(*earliestPost, s.ts) : s.ts;
        }
    }
    if (earliestPost) {
        auto backfill =
            backfillPkSwitchesSince(client, *earliestPost - kBackfillLeadMs, *store, stamp);
        // Fresh PluralKit atoms can turn a post into a pair, so the first plan is dropped. Keeping
        // it would post switches PluralKit already has. With nothing added the atoms are the same
        // and the plan stands.
        if (co_await std::move(backfill) > 0) {
            atoms = loadSwitchAtoms(*store);
            plan = planFrontSyncSteps(atoms);
            if (plan.empty()) co_return outcome;
        }
    }

    for (const FrontSyncStep& step : plan) {
        // These steps change nothing here; they are handed back for the user to answer.
        if (step.kind == FrontSyncStepKind::NeedsConfirmation) {
            outcome.confirmations.push_back(step);
            continue;
        }
        std::exception_ptr failure;
        // Each step fails on its own: the error is kept with its atom and the remaining steps
        // still run.
        try {
            auto running = runStep(client, *store, stamp, step);
            co_await std::move(running);
            outcome.changed = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) continue;
        // PluralKit already has a switch at exactly this time, so the atom is paired by time,
        // without an id. Treated as an ordinary error, the same post would be planned and refused
        // again on each pass.
        if (step.kind == FrontSyncStepKind::PostSwitch && isTimestampTaken(failure)) {
            markAtomPaired(*store, stamp, step.atom, step.ts);
            outcome.changed = true;
        } else {
            recordAtomPushError(*store, stamp, step.atom, errorMessage(failure));
        }
    }
    co_return outcome;
}

}  // namespace tambrel::pluralkit
