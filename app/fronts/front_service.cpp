/*
 * Turns front changes into switch atoms and frontEvent nodes in a graph store, then rederives the
 * front state, saves the store and pushes the result outward. The public operations take the
 * active store from the target, scan it for what is live, and wrap their writes in an undoable
 * step that ends in rederiveAndSave. Late switches in setFront are the exception, as they skip the
 * undo step. An atom's id follows from its event id, so recording the same event id again
 * addresses the same node. Pushes run detached and are tracked in m_pending, which pendingPushes
 * awaits.
 */
#include "fronts/front_service.h"

#include <QtCore/QDateTime>
#include <QtCore/QString>
#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "core/async/shared_result.h"
#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/log.h"
#include "drop/drop_parallel.h"
#include "graph/device_id.h"
#include "graph/json_value.h"
#include "graph/member.h"
#include "graph/member_lineage.h"
#include "graph/pk_id.h"
#include "graph/random_id.h"
#include "graph/store_records.h"

namespace tambrel::fronts {

using graph::AtomKind;
using graph::EdgeType;
using graph::NodeType;

// Anything other than MossVane yields "upstream". These words are not the ones used in watch
// target lists, for which watchTargetWord exists.
std::string_view nameOf(TallowquillInstanceId id) {
    return id == TallowquillInstanceId::MossVane ? "mossVane" : "upstream";
}
// These are the words fanOutPush looks for in its target list. The second instance is
// "tallowquill" here but "upstream" in nameOf, so the two functions cannot stand in for each
// other.
std::string_view watchTargetWord(TallowquillInstanceId id) {
    return id == TallowquillInstanceId::MossVane ? "mossvane" : "tallowquill";
}

namespace {

// Above this many records the live-front scan reads its copies on a worker.
constexpr size_t kLiveScanWorkerThreshold = 2000;

// A linear search, meant for short id lists. The lists stay vectors because the order of members
// matters to the callers.
bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Tolerates malformed data: a value that is not an array gives an empty list, and entries that are
// not strings are skipped, so ["a", 3, "b"] becomes a, b.
std::vector<std::string> textList(const Json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const Json& v : value) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

// Only a JSON boolean true counts as live. A missing key, a null or the text "true" all read as
// not live.
bool isLiveNode(const GraphNode& n) {
    const Json& v = graph::valueOrNull(n.properties.json(), "isLive");
    return v.is_boolean() && v.get<bool>();
}

// Folds missing and empty text into nullopt, so callers can test presence alone. The result is a
// copy and stays valid after the JSON it came from is gone.
std::optional<std::string> nonEmpty(const Json& p, std::string_view key) {
    auto t = graph::textAt(p, key);
    if (!t || t->empty()) return std::nullopt;
    return std::string(*t);
}

// Tells the two kinds of PK source id apart: text such as "2024-01-02T03:04:05.000Z" is a
// timestamp, while text that does not parse is taken as a switch id.
bool parsesAsDateTime(const std::string& text) {
    return QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs).isValid();
}

// Either key is enough. editStep uses this to decide that a paired atom must be superseded by a
// new one instead of being rewritten in place.
bool isPairedWithPk(const Json& payload) {
    return nonEmpty(payload, "pairedPkTimestamp") || nonEmpty(payload, "pairedPkSwitchId");
}

// Copies each listed key the atom's payload lacks and the old payload holds non-null; writes
// the node once when anything was copied.
void carryOverPayloadKeys(InMemoryGraphStore& store, const std::string& atomId,
                          const std::optional<Json>& oldPayload,
                          std::initializer_list<std::string_view> keys) {
    // No old payload, or no node under the atom id, means there is nothing to copy, and the store
    // is left untouched.
    if (!oldPayload) return;
    auto node = store.nodeById(atomId);
    if (!node) return;
    Json props = node->properties.copy();
    Json& payload = props["payload"];
    if (!payload.is_object()) payload = Json::object();
    bool changed = false;
    for (std::string_view key : keys) {
        const Json* old = graph::findKey(*oldPayload, key);
        // The new payload wins: a key it already holds is not overwritten, and a null in the old
        // payload is treated as absent.
        if (!old || old->is_null() || graph::findKey(payload, key)) continue;
        payload[std::string(key)] = *old;
        changed = true;
    }
    if (changed) store.upsertNode(node->withData(std::move(props)));
}

// Sets one top-level property of a node and writes it.
void setNodeProperty(InMemoryGraphStore& store, const GraphNode& node, std::string_view key,
                     Json value) {
    Json props = node.properties.copy();
    graph::setKey(props, key, std::move(value));
    store.upsertNode(node.withData(std::move(props)));
}

}  // namespace

// ---- Free helpers ------------------------------------------------------------------------------

bool sameMemberSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Order and repeats do not count, so [a, b] equals both [b, a] and [a, b, b]. setFront relies
    // on this to separate a change of members from a mere change of order.
    const std::set<std::string> sa(a.begin(), a.end());
    const std::set<std::string> sb(b.begin(), b.end());
    return sa == sb;
}

// Collects the PK ids in member order, leaving out unknown members, custom fronts on the quick
// path, and members whose pkId is missing or does not parse. The first loop doubles as a check for
// fusions and forms.
std::vector<std::string> pkIdsForMembers(const InMemoryGraphStore& store,
                                         const std::vector<std::string>& memberIds) {
    // Only fusions and forms resolve through lineage edges, and the resolver reads every edge of
    // the store for them; a front of alters alone (the usual switch) needs none of that.
    bool needsLineage = false;
    std::vector<std::string> resolved;
    for (const std::string& id : memberIds) {
        auto node = store.nodeById(id);
        if (!node) continue;
        const graph::MemberKind kind = graph::memberKindOf(node->properties.json());
        if (kind == graph::MemberKind::Fusion || kind == graph::MemberKind::Form) {
            needsLineage = true;
            break;
        }
        if (kind != graph::MemberKind::CustomFront && !contains(resolved, id)) {
            resolved.push_back(id);
        }
    }
    // The list gathered so far is partial, because the loop stopped at the first fusion or form.
    // It is therefore replaced by resolving the whole of memberIds, not extended.
    if (needsLineage) {
        const graph::MemberLineageResolver resolver(store);
        resolved = graph::resolveMemberLineage(resolver, memberIds);
    }
    std::vector<std::string> out;
    for (const std::string& id : resolved) {
        auto node = store.nodeById(id);
        if (!node) continue;
        auto pk = graph::textAt(node->properties.json(), "pkId");
        auto parsed = graph::pkIdParse(pk ? std::optional<std::string_view>(*pk) : std::nullopt);
        // Repeats are dropped on the parsed id and not on the member, so two members that share
        // one PK id contribute it once, at the first one's place.
        if (parsed && !contains(out, parsed->value)) out.push_back(parsed->value);
    }
    return out;
}

// The frontEvent nodes come first and the switch atoms after them, each group in the order its
// query returned it.
std::vector<GraphNode> loadFrontSources(const InMemoryGraphStore& store) {
    std::vector<GraphNode> out = store.nodesOfType(NodeType::FrontEvent);
    std::vector<GraphNode> atoms = gatherSwitchAtomNodes(store);
    out.insert(out.end(), atoms.begin(), atoms.end());
    return out;
}

// ---- FrontService ------------------------------------------------------------------------------

FrontService::FrontService(FrontTarget& target, FrontPushes& pushes, const Clock& clock,
                           graph::DeviceIdentity* deviceIds)
    : m_target(&target), m_pushes(&pushes), m_clock(&clock), m_deviceIds(deviceIds) {}

FrontService::~FrontService() = default;

int64_t FrontService::nowMs() const { return m_clock->nowMs(); }

namespace {

// liveFrontOf over records handed out one by one: `frontEvents(fn)` and `ownAtoms(fn)` call fn
// with each record, in the store's order.
template <typename ForEachEvent, typename ForEachAtom>
LiveFront scanLiveRecords(const ForEachEvent& frontEvents, const ForEachAtom& ownAtoms) {
    // Builds the whole picture in one pass over events and one over atoms. The `seen` set makes
    // liveMemberIds a union over all live events without repeats, ordered by first appearance.
    LiveFront out;
    std::unordered_set<std::string> seen;
    frontEvents([&](const GraphNode& n) {
        if (n.type != NodeType::FrontEvent || n.isTombstoned()) return;
        auto start = graph::intAt(n.properties.json(), "startTime");
        // This runs before the live check, so ended events count too. setFront depends on that to
        // recognise a switch that is older than something already recorded.
        if (start && (!out.latestStart || *start > *out.latestStart)) out.latestStart = start;
        if (!isLiveNode(n)) return;
        out.liveEventIds.push_back(n.id);
        for (auto& id : textList(graph::valueOrNull(n.properties.json(), "memberIds"))) {
            if (seen.insert(id).second) out.liveMemberIds.push_back(id);
        }
        FrontEvent ev = graph::frontEventFromNode(n);
        // firstLive and current can differ. With live events starting at 100 and then 200 in store
        // order, firstLive is the one at 100 and current the one at 200. firstLive also accepts an
        // event with neither members nor a custom front, which current passes over.
        if (!out.firstLive) out.firstLive = ev;
        if (ev.memberIds.empty() && !ev.customFrontId) return;
        // The strict comparison lets the earlier record win when two live events start at the same
        // time. joinLiveScans has to compare the same way, or the result would depend on how the
        // records were sliced.
        if (!out.current || ev.start > out.current->start) out.current = std::move(ev);
    });
    ownAtoms([&](const GraphNode& n) {
        if (n.type != NodeType::TambrelSwitchAtom || n.isTombstoned()) return;
        const Json& p = n.properties.json();
        // An atom that names a successor no longer speaks for the front, so it is left out even if
        // its payload still says it is live. A null supersededBy counts as not superseded.
        if (graph::findKey(p, "supersededBy") && !graph::valueOrNull(p, "supersededBy").is_null()) {
            return;
        }
        // For an atom the live flag sits inside "payload", whereas for a frontEvent it is a
        // top-level property. isLiveNode therefore cannot be used here.
        const Json& live = graph::valueOrNull(graph::valueOrNull(p, "payload"), "isLive");
        if (live.is_boolean() && live.get<bool>()) out.liveOwnAtomIds.push_back(n.id);
    });
    return out;
}

// Records per slice of a scan spread over the processor's cores.
constexpr size_t kLiveScanSlice = 8192;

// The scans of consecutive slices of the records, in order, as one scan of all of them.
LiveFront joinLiveScans(std::vector<LiveFront> parts) {
    // The parts must arrive in slice order, since firstLive, the member order and the handling of
    // equal starts all depend on it. If the parts' current events start at 5, 9 and 9, the second
    // part's event is kept, just as one continuous scan would keep it.
    LiveFront out;
    std::unordered_set<std::string> seen;
    for (LiveFront& part : parts) {
        if (part.latestStart && (!out.latestStart || *part.latestStart > *out.latestStart)) {
            out.latestStart = part.latestStart;
        }
        if (part.current && (!out.current || part.current->start > out.current->start)) {
            out.current = std::move(part.current);
        }
        if (!out.firstLive) out.firstLive = std::move(part.firstLive);
        // Each slice removed repeats only within itself, so a member live in events of two slices
        // is filtered again here. The event and atom ids below need no such filter, because a
        // position belongs to one slice.
        for (std::string& id : part.liveMemberIds) {
            if (seen.insert(id).second) out.liveMemberIds.push_back(std::move(id));
        }
        out.liveEventIds.insert(out.liveEventIds.end(),
                                std::make_move_iterator(part.liveEventIds.begin()),
                                std::make_move_iterator(part.liveEventIds.end()));
        out.liveOwnAtomIds.insert(out.liveOwnAtomIds.end(),
                                  std::make_move_iterator(part.liveOwnAtomIds.begin()),
                                  std::make_move_iterator(part.liveOwnAtomIds.end()));
    }
    return out;
}

// The scan over a snapshot of the store's records at the given positions, the frontEvent records
// and then the own atoms in slices spread over the processor's cores. Pure; may run on any
// thread.
LiveFront liveFrontOfRecords(const graph::StoreRecords& records,
                             const std::vector<uint32_t>& frontEvents,
                             const std::vector<uint32_t>& ownAtoms) {
    const size_t total = frontEvents.size() + ownAtoms.size();
    // Rounds up and keeps at least one slice, so an empty store still yields one default
    // LiveFront. For 20000 records, (20000 + 8191) / 8192 gives 3 slices.
    const size_t slices = std::max<size_t>(1, (total + kLiveScanSlice - 1) / kLiveScanSlice);
    std::vector<LiveFront> parts(slices);
    // Treats the two position lists as one run of indices, events first. With 10 events, index 12
    // reads ownAtoms[2].
    auto positionsIn = [&](size_t begin, size_t end, const auto& fn) {
        for (size_t i = begin; i < end; ++i) {
            const uint32_t at = i < frontEvents.size() ? frontEvents[i]
                                                       : ownAtoms[i - frontEvents.size()];
            fn(records.node(at));
        }
    };
    // Each slice writes only its own element of `parts`, which was sized beforehand, so the slices
    // share no mutable state and need no lock.
    drop::forEachSlice(slices, 1, [&](size_t first, size_t last) {
        for (size_t s = first; s < last; ++s) {
            const size_t begin = s * kLiveScanSlice;
            const size_t end = std::min(total, begin + kLiveScanSlice);
            // The point where events end and atoms begin, limited to this slice. With 10000 events
            // and 3000 atoms, slice 0 covers 0 to 8192 and its split is 8192, so it reads no
            // atoms. Slice 1 covers 8192 to 13000 and splits at 10000.
            const size_t split = std::clamp(frontEvents.size(), begin, end);
            parts[s] = scanLiveRecords(
                [&](const auto& fn) { positionsIn(begin, split, fn); },
                [&](const auto& fn) { positionsIn(split, end, fn); });
        }
    });
    return joinLiveScans(std::move(parts));
}

}  // namespace

// Runs the same scan over nodes already held in vectors, on the calling thread and without
// slicing. An empty atom list simply leaves liveOwnAtomIds empty.
LiveFront liveFrontOf(const std::vector<GraphNode>& frontEvents,
                      const std::vector<GraphNode>& ownAtoms) {
    auto over = [](const std::vector<GraphNode>& nodes) {
        // The returned callable keeps a reference to the vector, which holds because the scan
        // finishes before this function returns.
        return [&nodes](const auto& fn) {
            for (const GraphNode& n : nodes) fn(n);
        };
    };
    return scanLiveRecords(over(frontEvents), over(ownAtoms));
}

// The records are read from one snapshot of the store (it shares the store's record chunks, so
// taking it copies no record), on a worker when they are many.
QCoro::Task<LiveFront> scanLiveFront(StoreRef store) {
    // The snapshot and both position lists are taken with no suspension between them, so the
    // positions belong to this snapshot. Putting an await in between could let the store change
    // and make the indices point at other records.
    graph::StoreRecords records = store->records();
    std::vector<uint32_t> events = store->nodeIndicesOfType(NodeType::FrontEvent);
    std::vector<uint32_t> atoms = store->nodeIndicesOfType(NodeType::TambrelSwitchAtom);
    if (events.size() + atoms.size() < kLiveScanWorkerThreshold) {
        co_return liveFrontOfRecords(records, events, atoms);
    }
    // The worker gets its own snapshot and lists by move and does not touch the store. The store
    // may change while the caller waits, so the result describes the moment of the snapshot;
    // endAllLiveFronts reads each node again for that reason.
    QFuture<LiveFront> future = QtConcurrent::run(
        [](graph::StoreRecords r, std::vector<uint32_t> e, std::vector<uint32_t> a) {
            return liveFrontOfRecords(r, e, a);
        },
        std::move(records), std::move(events), std::move(atoms));
    LiveFront result = co_await std::move(future);
    co_return LiveFront(std::move(result));
}

// Gives the live event with the latest start that has members or a custom front. Atoms play no
// part in that choice, so none are passed.
std::optional<FrontEvent> FrontService::currentLiveEvent(const InMemoryGraphStore& s) {
    return liveFrontOf(s.nodesOfType(NodeType::FrontEvent), {}).current;
}

// Covers ended events as well as live ones, and is empty when no frontEvent has a start time.
std::optional<int64_t> FrontService::latestStart(const InMemoryGraphStore& s) {
    return liveFrontOf(s.nodesOfType(NodeType::FrontEvent), {}).latestStart;
}

// The union over all live events, which can be larger than the member list of currentLiveEvent
// when several events are live at once.
std::vector<std::string> FrontService::liveMemberIds(const InMemoryGraphStore& s) {
    return liveFrontOf(s.nodesOfType(NodeType::FrontEvent), {}).liveMemberIds;
}

// Adds the members of newly requested custom fronts that have leavesFront set. With live [a] and
// requested [a, cf], where cf holds m and n, the result is [a, cf, m, n]. A custom front that is
// already live is not expanded again, so a member taken out of it does not come back with the next
// request.
std::vector<std::string> FrontService::expandCustomFronts(const InMemoryGraphStore& s,
                                                          const std::vector<std::string>& requested,
                                                          const std::vector<std::string>& liveIds) {
    std::vector<std::string> added;
    for (const auto& id : requested) {
        if (!contains(liveIds, id)) added.push_back(id);
    }
    // With nobody new there is nothing to expand, and returning here avoids building a lineage
    // resolver over the store.
    if (added.empty()) return requested;
    const graph::MemberLineageResolver resolver(s);
    std::vector<std::string> expanded;
    for (const auto& id : added) {
        if (!contains(expanded, id)) expanded.push_back(id);
        auto cf = resolver.customFrontFor(id);
        if (cf && cf->leavesFront) {
            for (const auto& m : cf->memberIds) {
                if (!contains(expanded, m)) expanded.push_back(m);
            }
        }
    }
    if (expanded.size() == added.size()) return requested;
    std::vector<std::string> out = requested;
    for (const auto& id : expanded) {
        // The requested order is kept and extra members go to the end. A member that was both
        // requested and brought in by a custom front appears once, at its requested place.
        if (!contains(requested, id)) out.push_back(id);
    }
    return out;
}

// `r`, `store` and `clock` are references that are still used after the await on the device id, so
// the caller must keep them alive until the task is done. The callers here hold the record as a
// local in their own coroutine and await the call.
QCoro::Task<SwitchAtom> recordSwitch(const SwitchRecord& r, InMemoryGraphStore& store,
                                     const Clock& clock, graph::DeviceIdentity* deviceIds) {
    std::string deviceId;
    // The id in the record wins if it is not empty, then the device identity is asked, and without
    // one the text "unknown" is stored, so an atom has a device id in each case.
    if (r.deviceId && !r.deviceId->empty()) {
        deviceId = *r.deviceId;
    } else if (deviceIds) {
        auto id = deviceIds->deviceIdOrUnknown();
        deviceId = co_await std::move(id);
    } else {
        deviceId = "unknown";
    }
    // The payload is built from the record alone. Optional keys are left out instead of being
    // written as null, which lets carryOverPayloadKeys fill in what an earlier version of the atom
    // held.
    Json payload = Json::object();
    payload["memberIds"] = r.memberIds;
    payload["startTime"] = r.startMs;
    if (r.endTime) payload["endTime"] = *r.endTime;
    payload["isLive"] = r.isLive;
    if (r.customStatus) payload["customStatus"] = *r.customStatus;
    if (r.customFrontId) payload["customFrontId"] = *r.customFrontId;
    if (!r.members.empty()) payload["members"] = r.members;
    if (!r.watchUpstreamTargets.empty()) payload["watchUpstreamTargets"] = r.watchUpstreamTargets;
    SwitchAtom atom;
    atom.id = graph::atomIdFor(r.eventId);
    atom.kind = AtomKind::TambrelSwitch;
    atom.provenance = r.source;
    atom.sourceId = r.eventId;
    atom.observedAt = clock.nowMs();
    // The revision is the start of the switch and not the time of recording, which goes to
    // observedAt. An edit that keeps the start therefore keeps the revision too.
    atom.sourceRev = r.startMs;
    atom.payload = std::move(payload);
    atom.deviceId = std::move(deviceId);
    store.upsertNode(atom.toNode());
    co_return atom;
}

QCoro::Task<SwitchAtom> FrontService::recordSwitch(const SwitchRecord& r,
                                                   InMemoryGraphStore& store) {
    // The qualification is needed, as a plain recordSwitch would find this member function. This
    // is not a coroutine itself; it hands on a task that still refers to `r` and `store`, so both
    // must outlive the await.
    return fronts::recordSwitch(r, store, *m_clock, m_deviceIds);
}

// Writes a new live event at timeMs, its edges to the members, and the switch atom behind it. The
// caller ends the previous live events first and rederives afterwards.
QCoro::Task<void> FrontService::writeFrontEvent(StoreRef store, std::vector<std::string> memberIds,
                                                AtomProvenance source, int64_t timeMs,
                                                std::optional<std::string> eventId,
                                                std::vector<std::string> watchUpstreamTargets) {
    const std::string nodeId = graph::frontEventIdFor(timeMs);
    // The node id comes from the time alone, while the atom is filed under the caller's event id
    // if there is one. That is what lets setFront recognise a repeated event id later, even though
    // the node has a different id.
    const std::string switchId = eventId && !eventId->empty() ? *eventId : nodeId;
    std::optional<std::string> deviceId;
    if (m_deviceIds) {
        try {
            auto id = m_deviceIds->currentDeviceId();
            deviceId = co_await std::move(id);
        } catch (...) {
            // Without a readable device id the node goes without "originDeviceId".
        }
    }
    Json props = Json::object();
    props["memberIds"] = memberIds;
    // The link is written before the atom exists. It holds because the record below uses the same
    // switchId and recordSwitch derives the atom id from it in the same way.
    props["sourceAtomIds"] = Json::array({graph::atomIdFor(switchId)});
    props["startTime"] = timeMs;
    props["endTime"] = nullptr;
    props["isLive"] = true;
    props["isCoFront"] = memberIds.size() > 1;
    if (deviceId) props["originDeviceId"] = *deviceId;
    store->upsertNode(GraphNode(nodeId, NodeType::FrontEvent, std::move(props)));
    for (const auto& m : memberIds) {
        store->upsertEdge(graph::GraphEdge(graph::frontedByEdgeId(nodeId, m), nodeId, m,
                                           EdgeType::FrontedBy, graph::PropertyMap()));
    }
    SwitchRecord r;
    r.isLive = true;
    r.memberIds = memberIds;
    r.source = source;
    r.eventId = switchId;
    r.startMs = timeMs;
    // If the device id could not be read above, this stays empty and recordSwitch falls back to
    // its own lookup. The atom may then carry "unknown" where the node has no device id at all.
    r.deviceId = deviceId;
    r.members = pkIdsForMembers(*store, memberIds);
    r.watchUpstreamTargets = std::move(watchUpstreamTargets);
    auto rec = recordSwitch(r, *store);
    (void)co_await std::move(rec);
}

// Ends every live front event and every live own switch atom at the switch time, as `live` found
// them (each is read again, and left alone when it stopped being live meanwhile). An event that
// started at that very time is left with a zero length and derives to nothing.
void FrontService::endAllLiveFronts(InMemoryGraphStore& store, int64_t timeMs,
                                    const LiveFront& live) {
    for (const std::string& id : live.liveEventIds) {
        auto n = store.nodeById(id);
        if (!n || n->type != NodeType::FrontEvent || !isLiveNode(*n)) continue;
        Json props = n->properties.copy();
        props["isLive"] = false;
        auto start = graph::intAt(props, "startTime");
        // Keeps the end from falling before the start: an event that started at 500 and is ended
        // at 400 gets 500. Without a start the switch time is used as it is.
        props["endTime"] = start ? std::max(*start, timeMs) : timeMs;
        store.upsertNode(n->withData(std::move(props)));
    }
    for (const std::string& id : live.liveOwnAtomIds) {
        auto n = store.nodeById(id);
        if (!n || n->type != NodeType::TambrelSwitchAtom) continue;
        const Json& p = n->properties.json();
        if (graph::findKey(p, "supersededBy") && !graph::valueOrNull(p, "supersededBy").is_null()) {
            continue;
        }
        const Json& payload = graph::valueOrNull(p, "payload");
        const Json& isLive = graph::valueOrNull(payload, "isLive");
        if (!isLive.is_boolean() || !isLive.get<bool>()) continue;
        Json props = n->properties.copy();
        // The check above read a true flag from the payload, so it is known to be an object here
        // and can be indexed without creating one.
        Json& pl = props["payload"];
        pl["isLive"] = false;
        pl["endTime"] = timeMs;
        store.upsertNode(n->withData(std::move(props)));
    }
}

// Gives the derivation the current time and, if there is an identity, the device id. Without an
// identity the context keeps its default device id.
QCoro::Task<void> FrontService::rederive(StoreRef store) {
    DerivationContext context;
    context.nowMs = nowMs();
    if (m_deviceIds) {
        auto id = m_deviceIds->deviceIdOrUnknown();
        context.deviceId = co_await std::move(id);
    }
    auto task = rederiveFrontState(store, std::move(context));
    co_await std::move(task);
}

// The order matters: the save must come after the derivation to contain its result, and the watch
// push starts only once the save has finished. If either of the first two throws, no push is
// started.
QCoro::Task<void> FrontService::rederiveAndSave(StoreRef store, bool pushWatch) {
    auto derive = rederive(store);
    co_await std::move(derive);
    auto save = m_target->saveStore(store);
    co_await std::move(save);
    // The empty prefix makes a failed watch push silent, as trackPush logs only when it was given
    // a prefix.
    if (pushWatch) trackPush(m_pushes->pushWatchFront(store), "");
}

QCoro::Task<void> FrontService::switchLiveFront(StoreRef store, int64_t timeMs, LiveFront live,
                                                std::vector<std::string> memberIds,
                                                AtomProvenance source,
                                                std::optional<std::string> eventId,
                                                std::vector<std::string> watchUpstreamTargets,
                                                bool writeEmpty) {
    // Ending must come before writing. A live event that started at exactly timeMs has the same
    // node id as the new one, so ending it afterwards would close the front just written.
    endAllLiveFronts(*store, timeMs, live);
    // An empty member list normally leaves nobody fronting and writes no event. With writeEmpty
    // set, a live event without members is recorded instead.
    if (!memberIds.empty() || writeEmpty) {
        auto write = writeFrontEvent(store, std::move(memberIds), source, timeMs,
                                     std::move(eventId), std::move(watchUpstreamTargets));
        co_await std::move(write);
    }
    auto finish = rederiveAndSave(store, true);
    co_await std::move(finish);
}

// Starts the push without waiting for it. The caller's front change is already complete by then,
// and a failing push does not reach the caller.
void FrontService::trackPush(QCoro::Task<void> push, std::string failurePrefix) {
    auto done = std::make_shared<SharedResult<bool>>();
    m_pending.push_back(done);
    // The lambda captures nothing and takes its values as parameters, so that they live in the
    // coroutine frame. Captures would belong to the lambda object, which is gone once trackPush
    // returns while the push may still be running.
    auto run = [](QCoro::Task<void> p, std::string prefix,
                  std::shared_ptr<SharedResult<bool>> result) -> QCoro::Task<void> {
        try {
            co_await std::move(p);
        } catch (const std::exception& e) {
            if (!prefix.empty()) log("SyncNotifier", prefix + e.what());
        } catch (...) {
            if (!prefix.empty()) log("SyncNotifier", prefix + "unknown error");
        }
        // Reached after success and after failure alike. Were it skipped on an exception,
        // pendingPushes would wait for this entry forever.
        result->resolve(true);
    };
    auto running = run(std::move(push), std::move(failurePrefix), done);
    startDetached(std::move(running), "fronting", "background task");
}

QCoro::Task<void> FrontService::pendingPushes() {
    // Works on a copy, because other code can call trackPush while this waits, and growing
    // m_pending would invalidate the iteration. Pushes added meanwhile are not awaited here, and
    // only settled entries are erased, so they stay for the next call.
    std::vector<std::shared_ptr<SharedResult<bool>>> pending = m_pending;
    for (auto& p : pending) (void)co_await *p;
    std::erase_if(m_pending, [](const auto& p) { return p->settled(); });
}

// A std::exception from the kick is logged and goes no further, so it does not fail an operation
// whose changes are already in the store.
void FrontService::kickPkIfEnabled() {
    try {
        if (m_pushes->pkBackgroundSyncEnabled()) m_pushes->kickPkBackgroundSync();
    } catch (const std::exception& e) {
        log("SyncNotifier", std::string("PluralKit kick failed: ") + e.what());
    }
}

// `targets` names the places to leave out. With ["pk", "mossvane"], the PK kick is skipped,
// PluralSync is pushed, MossVane only has its last pushed alter forgotten, and Upstream gets a
// push. An empty list reaches all of them.
void FrontService::fanOutPush(const StoreRef& store, const std::vector<std::string>& memberIds,
                              const std::vector<std::string>& targets) {
    if (!contains(targets, "pk")) kickPkIfEnabled();
    trackPush(m_pushes->pushPluralSyncFront(store, memberIds), "PluralSync push failed: ");
    for (TallowquillInstanceId instance :
         {TallowquillInstanceId::MossVane, TallowquillInstanceId::Upstream}) {
        if (contains(targets, watchTargetWord(instance))) {
            m_pushes->forgetLastPushedAlter(instance);
        } else {
            trackPush(m_pushes->pushAiApFronter(store, memberIds, instance),
                      "AI/AP push failed: ");
        }
    }
}

QCoro::Task<void> FrontService::setFront(std::vector<std::string> memberIds,
                                         AtomProvenance source, std::optional<int64_t> timeMs,
                                         std::optional<std::string> eventId,
                                         std::vector<std::string> watchUpstreamTargets) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    const int64_t switchMs = timeMs.value_or(nowMs());
    // An event id that already has an atom makes the whole call do nothing, so delivering the same
    // switch twice is harmless. Calls without an event id, or with an empty one, are never treated
    // as known.
    const bool known =
        eventId && !eventId->empty() && store->nodeById(graph::atomIdFor(*eventId)).has_value();
    if (!known) {
        auto scanning = scanLiveFront(store);
        const LiveFront scan = co_await std::move(scanning);
        const std::optional<int64_t> latest = scan.latestStart;
        // The comparison is strict: with a latest start of 1000, a switch at 900 is recorded as a
        // closed span from 900 to 1000, while one at exactly 1000 takes the normal path. The
        // current front stays as it is in the late case.
        if (latest && switchMs < *latest) {
            // A late switch: closed at the latest start, no undo step, no fan-out.
            if (memberIds.empty()) co_return;
            SwitchRecord r;
            r.isLive = false;
            r.memberIds = memberIds;
            r.source = source;
            // The fallback id has its own late form, unlike the frontEventIdFor ids that
            // writeFrontEvent uses for normal switches.
            r.eventId = eventId && !eventId->empty() ? *eventId : graph::lateFrontEventId(switchMs);
            r.startMs = switchMs;
            r.endTime = *latest;
            r.members = pkIdsForMembers(*store, memberIds);
            r.watchUpstreamTargets = watchUpstreamTargets;
            auto rec = recordSwitch(r, *store);
            (void)co_await std::move(rec);
            auto finish = rederiveAndSave(store, true);
            co_await std::move(finish);
            co_return;
        }
        const std::optional<FrontEvent>& live = scan.current;
        const std::vector<std::string> liveIds =
            live ? live->memberIds : std::vector<std::string>{};
        std::vector<std::string> newList = expandCustomFronts(*store, memberIds, liveIds);
        // With [a, b] live, asking for [a] switches, [b, a] only reorders, and [a, b] ends up
        // changing nothing. An empty list takes the switch path even when nobody is live, so
        // leftover live events and atoms are ended.
        if (newList.empty() || !live || !sameMemberSet(liveIds, newList)) {
            auto step = [this, store, newList, source, switchMs, eventId, watchUpstreamTargets,
                         scan]() -> QCoro::Task<void> {
                // Only a switch from the watch records an empty front as an event. From other
                // sources an empty list just ends what is live.
                auto change =
                    switchLiveFront(store, switchMs, scan, newList, source, eventId,
                                    watchUpstreamTargets, source == AtomProvenance::TambrelWatch);
                co_await std::move(change);
            };
            auto undoable = m_target->runUndoable(std::move(step), "set front");
            co_await std::move(undoable);
            // Pushes the expanded list, so the services receive the members a custom front brought
            // in. It comes after the undoable step has finished, and therefore after the save.
            fanOutPush(store, newList, watchUpstreamTargets);
        } else if (newList.size() > 1) {
            auto reorder = reorderWith(store, scan.firstLive, newList, watchUpstreamTargets);
            co_await std::move(reorder);
        }
    }
    // source == tambrelWatch: the wearable follow-up has no effect on this platform.
}

// Changes only the order of an existing front. Lists of fewer than two members return before the
// store is scanned.
QCoro::Task<void> FrontService::reorderCoFronters(std::vector<std::string> memberIds,
                                                  std::vector<std::string> watchUpstreamTargets) {
    StoreRef store = m_target->activeStore();
    if (!store || memberIds.size() <= 1) co_return;
    auto scanning = scanLiveFront(store);
    const LiveFront scan = co_await std::move(scanning);
    auto reorder = reorderWith(store, scan.firstLive, std::move(memberIds),
                               std::move(watchUpstreamTargets));
    co_await std::move(reorder);
}

QCoro::Task<void> FrontService::reorderWith(StoreRef store, std::optional<FrontEvent> live,
                                            std::vector<std::string> memberIds,
                                            std::vector<std::string> watchUpstreamTargets) {
    if (!store || memberIds.size() <= 1) co_return;
    // An unchanged order returns here, which avoids an undo step and pushes that would have no
    // effect.
    if (!live || live->memberIds == memberIds) co_return;
    const std::set<std::string> distinct(live->memberIds.begin(), live->memberIds.end());
    // A reorder may not add or drop anyone. With [a, b, c] live, [c, a] fails on the count and [a,
    // b, x] on the membership test below, while [c, a, b] passes.
    if (distinct.size() != memberIds.size()) co_return;
    for (const auto& id : memberIds) {
        if (!distinct.count(id)) co_return;
    }
    auto step = [this, store, live = *live, memberIds,
                 watchUpstreamTargets]() -> QCoro::Task<void> {
        auto inner = reorderStep(store, live, memberIds, watchUpstreamTargets);
        co_await std::move(inner);
    };
    auto undoable = m_target->runUndoable(std::move(step), "reorder front");
    co_await std::move(undoable);
    fanOutPush(store, memberIds, watchUpstreamTargets);
}

// Rewrites the switch atom behind the live event with the new order. The frontEvent node is not
// written here; it is left to the rederivation.
QCoro::Task<void> FrontService::reorderStep(StoreRef store, FrontEvent live,
                                            std::vector<std::string> memberIds,
                                            std::vector<std::string> watchUpstreamTargets) {
    std::string eventId = live.id;
    std::optional<Json> oldPayload;
    // Uses the first source atom that still exists and takes over its sourceId, so that
    // recordSwitch writes to the same atom instead of adding a second one. Without such an atom
    // the event's own id serves.
    for (const auto& atomId : live.sourceAtomIds) {
        auto node = store->nodeById(atomId);
        if (!node) continue;
        const Json& p = node->properties.json();
        if (auto sid = graph::textAt(p, "sourceId")) eventId = std::string(*sid);
        if (node->type == NodeType::TambrelSwitchAtom) {
            // Stores a copy, which is needed because `node` ends with this loop pass and
            // recordSwitch is about to write the atom with a fresh payload.
            oldPayload = graph::valueOrNull(p, "payload");
        }
        break;
    }
    SwitchRecord r;
    r.isLive = true;
    r.memberIds = memberIds;
    r.source = AtomProvenance::TambrelPhone;
    r.eventId = eventId;
    // Keeps the original start, so the reordered front still counts from when it began and is not
    // split in two.
    r.startMs = graph::epochMsOf(live.start);
    r.members = pkIdsForMembers(*store, memberIds);
    r.watchUpstreamTargets = std::move(watchUpstreamTargets);
    auto rec = recordSwitch(r, *store);
    const SwitchAtom atom = co_await std::move(rec);
    // Has to follow recordSwitch, which builds the payload from the record alone. The status and
    // custom front are included here because a reorder, unlike an edit, has no new values for
    // them.
    carryOverPayloadKeys(*store, atom.id, oldPayload,
                         {"customStatus", "customFrontId", "pairedPkSwitchId",
                          "pairedPkTimestamp", "lastPushedSourceRev"});
    auto finish = rederiveAndSave(store, true);
    co_await std::move(finish);
}

QCoro::Task<void> FrontService::addToFront(std::string memberId) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    auto scanning = scanLiveFront(store);
    const LiveFront scan = co_await std::move(scanning);
    // Starts from the union of all live events, so if several are live at once, they are merged
    // into the one event that gets written.
    std::vector<std::string> ids = scan.liveMemberIds;
    if (!contains(ids, memberId)) ids.push_back(memberId);
    auto task = addToFrontList(store, std::move(ids));
    co_await std::move(task);
}

// `memberIds` is the complete new front and not just the additions, since everything live is ended
// and replaced. The scan runs inside the step, so it sees the store as it is when the step starts.
QCoro::Task<void> FrontService::addToFrontList(StoreRef store, std::vector<std::string> memberIds) {
    if (!store) co_return;
    auto step = [this, store, memberIds]() -> QCoro::Task<void> {
        auto scanning = scanLiveFront(store);
        const LiveFront scan = co_await std::move(scanning);
        auto change = switchLiveFront(store, nowMs(), scan, memberIds, AtomProvenance::TambrelPhone,
                                      std::nullopt, {}, true);
        co_await std::move(change);
    };
    auto undoable = m_target->runUndoable(std::move(step), "add to front");
    co_await std::move(undoable);
    fanOutPush(store, memberIds, {});
}

QCoro::Task<void> FrontService::removeFromFront(std::string memberId) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    auto scanning = scanLiveFront(store);
    const LiveFront scan = co_await std::move(scanning);
    std::vector<std::string> ids = scan.liveMemberIds;
    // Someone who is not fronting causes no undo step, no write and no push.
    if (!contains(ids, memberId)) co_return;
    std::erase(ids, memberId);
    auto step = [this, store, ids, scan]() -> QCoro::Task<void> {
        // With writeEmpty false, removing the last member ends the front without recording an
        // empty event. Otherwise the remaining members start a new event at the current time.
        auto change = switchLiveFront(store, nowMs(), scan, ids, AtomProvenance::TambrelPhone,
                                      std::nullopt, {}, false);
        co_await std::move(change);
    };
    auto undoable = m_target->runUndoable(std::move(step), "remove from front");
    co_await std::move(undoable);
    fanOutPush(store, ids, {});
}

// An absent endMs makes the event live. A missing event returns before an undo step is opened, and
// editStep looks again because it runs later. Only the PK kick follows, with no fan-out to the
// other services.
QCoro::Task<void> FrontService::editFrontEvent(std::string eventId,
                                               std::optional<std::string> customStatus,
                                               std::optional<int64_t> endMs,
                                               std::vector<std::string> memberIds,
                                               int64_t startMs) {
    StoreRef store = m_target->activeStore();
    if (!store || !store->nodeById(eventId)) co_return;
    auto step = [this, store, eventId, customStatus, endMs, memberIds,
                 startMs]() -> QCoro::Task<void> {
        auto inner = editStep(store, eventId, customStatus, endMs, memberIds, startMs);
        co_await std::move(inner);
    };
    auto undoable = m_target->runUndoable(std::move(step), "edit front event");
    co_await std::move(undoable);
    kickPkIfEnabled();
}

QCoro::Task<void> FrontService::editStep(StoreRef store, std::string eventId,
                                         std::optional<std::string> customStatus,
                                         std::optional<int64_t> endMs,
                                         std::vector<std::string> memberIds, int64_t startMs) {
    auto eventNode = store->nodeById(eventId);
    if (!eventNode) co_return;
    // `ep` refers into eventNode, which must stay in scope to the end of the step, as the
    // properties are read again after awaits. They also keep the old values while the store is
    // being rewritten.
    const Json& ep = eventNode->properties.json();
    const bool isLive = !endMs;
    const std::optional<int64_t> oldStart = graph::intAt(ep, "startTime");
    const std::vector<std::string> pkIds = pkIdsForMembers(*store, memberIds);
    // An empty status clears the old one: recordSwitch leaves the key out, and neither branch
    // carries customStatus over.
    if (customStatus && customStatus->empty()) customStatus.reset();
    const std::vector<std::string> sourceIds = textList(graph::valueOrNull(ep, "sourceAtomIds"));
    std::vector<GraphNode> sources;
    for (const auto& id : sourceIds) {
        auto n = store->nodeById(id);
        if (n && isSwitchAtomNodeType(n->type)) sources.push_back(*n);
    }
    std::vector<std::string> covered;
    // Rewriting in place needs exactly one source, and it must be an own atom without a PK
    // pairing. Merged, imported or paired events get a new atom that supersedes their sources.
    const bool inPlace = sources.size() == 1 && sources[0].type == NodeType::TambrelSwitchAtom &&
                         !isPairedWithPk(graph::valueOrNull(sources[0].properties.json(), "payload"));
    if (inPlace) {
        const SwitchAtom old = graph::readAtomNode(sources[0]);
        SwitchRecord r;
        r.isLive = isLive;
        r.memberIds = memberIds;
        r.source = AtomProvenance::ManualEdit;
        // Reusing the old sourceId gives the same atom id, so the existing atom is rewritten and
        // the event's source list still fits.
        r.eventId = old.sourceId;
        r.startMs = startMs;
        r.customStatus = customStatus;
        r.endTime = endMs;
        r.members = pkIds;
        if (auto cf = graph::textAt(old.payload, "customFrontId")) r.customFrontId = std::string(*cf);
        auto rec = recordSwitch(r, *store);
        const SwitchAtom atom = co_await std::move(rec);
        carryOverPayloadKeys(*store, atom.id, old.payload,
                             {"pairedPkSwitchId", "pairedPkTimestamp", "lastPushedSourceRev"});
        covered = sourceIds;
    } else {
        const std::string newEventId = graph::editedFrontEventId(eventId, nowMs());
        const std::string newAtomId = graph::atomIdFor(newEventId);
        // `covered` lists the atoms that belong to this edit. The loop near the end must skip
        // them, or it could move the end of the very switch being edited.
        covered = sourceIds;
        covered.push_back(newAtomId);
        std::vector<GraphNode> pkAtoms;
        std::optional<std::string> pairedTimestamp;
        std::optional<std::string> pairedSwitchId;
        // The same PK atom can be reached twice, as a direct source and through an own atom's
        // pairing, so repeats are dropped by id.
        auto addPk = [&](const GraphNode& n) {
            for (const auto& p : pkAtoms) {
                if (p.id == n.id) return;
            }
            pkAtoms.push_back(n);
        };
        for (const GraphNode& src : sources) {
            const Json& p = src.properties.json();
            const Json& payload = graph::valueOrNull(p, "payload");
            if (src.type == NodeType::PkSwitchAtom) {
                addPk(src);
                if (!pairedTimestamp) {
                    if (auto ts = nonEmpty(payload, "timestamp")) pairedTimestamp = ts;
                }
                auto sid = nonEmpty(p, "sourceId");
                // A PK atom's sourceId may be a timestamp instead of a switch id, and only the
                // latter is kept for the pairing. The first one found wins.
                if (!pairedSwitchId && sid && !parsesAsDateTime(*sid)) pairedSwitchId = sid;
            } else if (src.type == NodeType::TambrelSwitchAtom) {
                auto ts = nonEmpty(payload, "pairedPkTimestamp");
                auto sid = nonEmpty(payload, "pairedPkSwitchId");
                if (!pairedTimestamp && ts) pairedTimestamp = ts;
                if (!pairedSwitchId && sid) pairedSwitchId = sid;
                // The paired PK atom may be stored under its switch id or under its timestamp, so
                // both keys are looked up.
                for (const auto& key : {sid, ts}) {
                    if (!key) continue;
                    if (auto pkNode = store->nodeById(graph::pkAtomIdFor(*key))) addPk(*pkNode);
                }
            }
        }
        SwitchRecord r;
        r.isLive = isLive;
        r.memberIds = memberIds;
        r.source = AtomProvenance::ManualEdit;
        r.eventId = newEventId;
        r.startMs = startMs;
        r.customStatus = customStatus;
        r.endTime = endMs;
        r.members = pkIds;
        if (auto cf = graph::textAt(ep, "customFrontId")) r.customFrontId = std::string(*cf);
        auto rec = recordSwitch(r, *store);
        (void)co_await std::move(rec);
        // SwitchRecord has no fields for the pairing, so the keys are added to the new atom once
        // recordSwitch has written it.
        if (pairedTimestamp || pairedSwitchId) {
            auto node = store->nodeById(newAtomId);
            Json props = node->properties.copy();
            if (pairedTimestamp) props["payload"]["pairedPkTimestamp"] = *pairedTimestamp;
            if (pairedSwitchId) props["payload"]["pairedPkSwitchId"] = *pairedSwitchId;
            store->upsertNode(node->withData(std::move(props)));
        }
        for (const GraphNode& src : sources) {
            // PK atoms are left to the next loop, which also covers those found only through a
            // pairing and needs their revisions.
            if (src.type == NodeType::PkSwitchAtom) continue;
            if (auto fresh = store->nodeById(src.id)) {
                setNodeProperty(*store, *fresh, "supersededBy", newAtomId);
            }
        }
        int64_t floor = INT64_MAX;
        for (const GraphNode& pkNode : pkAtoms) {
            auto fresh = store->nodeById(pkNode.id);
            if (!fresh) continue;
            // Finds the earliest revision among the superseded PK atoms, with a missing one
            // counting as 0. The search for the preceding switch looks below this value.
            floor = std::min(floor, graph::intAt(fresh->properties.json(), "sourceRev").value_or(0));
            Json props = fresh->properties.copy();
            props["supersededBy"] = newAtomId;
            if (props.contains("payload") && props["payload"].is_object()) {
                graph::eraseKey(props["payload"], "lastPushedSourceRev");
            }
            store->upsertNode(fresh->withData(std::move(props)));
        }
        // The PluralKit switch before the edited ones ends no later than the new start.
        if (!pkAtoms.empty()) {
            std::optional<GraphNode> before;
            int64_t beforeRev = -1;
            for (const GraphNode& n : store->nodesOfType(NodeType::PkSwitchAtom)) {
                const Json& p = n.properties.json();
                if (graph::findKey(p, "supersededBy") &&
                    !graph::valueOrNull(p, "supersededBy").is_null()) {
                    continue;
                }
                const int64_t rev = graph::intAt(p, "sourceRev").value_or(0);
                // Picks the closest earlier switch, the greatest revision below the floor. With
                // revisions 100, 200 and 300 and the one at 300 edited, the floor is 300 and the
                // switch at 200 is chosen.
                if (rev < floor && rev >= 0 && rev > beforeRev) {
                    before = n;
                    beforeRev = rev;
                }
            }
            if (before && graph::findKey(before->properties.json(), "payload")) {
                // The end may not fall before that switch's own start. For the switch at 200, a
                // new start of 250 gives 250, and a new start of 150 gives 200.
                const int64_t end = std::max(startMs, beforeRev);
                Json props = before->properties.copy();
                Json& payload = props["payload"];
                if (payload.is_object()) {
                    auto current = graph::intAt(payload, "endTime");
                    // Only shortens: an end that is already earlier stays, and a missing one is
                    // filled in.
                    if (!current || *current > end) {
                        payload["endTime"] = end;
                        store->upsertNode(before->withData(std::move(props)));
                    }
                }
            }
        }
    }
    // A moved start drags the end of the previous own switch along.
    if (oldStart && *oldStart != startMs) {
        for (const GraphNode& n : store->nodesOfType(NodeType::TambrelSwitchAtom)) {
            if (contains(covered, n.id)) continue;
            const Json& p = n.properties.json();
            if (graph::findKey(p, "supersededBy") && !graph::valueOrNull(p, "supersededBy").is_null()) {
                continue;
            }
            const Json& payload = graph::valueOrNull(p, "payload");
            auto end = graph::intAt(payload, "endTime");
            // An atom without an end is still open and has no boundary to move, and one that
            // already ends at the new start needs no write.
            if (!end || *end == startMs) continue;
            const int64_t diff = *end > *oldStart ? *end - *oldStart : *oldStart - *end;
            // An end counts as touching the old start when it lies within 4999 ms on either side.
            // For an old start of 10000, an end of 12000 is moved along, while 15000 is 5000 away
            // and stays.
            if (diff > 4999) continue;
            const int64_t ownStart = graph::intAt(payload, "startTime").value_or(startMs);
            Json props = n.properties.copy();
            // Keeps the previous switch from ending before it began: if it started at 9000 and the
            // edited start moves to 8000, it ends at 9000.
            props["payload"]["endTime"] = std::max(startMs, ownStart);
            store->upsertNode(n.withData(std::move(props)));
        }
    }
    auto finish = rederiveAndSave(store, false);
    co_await std::move(finish);
}

QCoro::Task<void> FrontService::addFrontEvent(std::optional<std::string> customStatus,
                                              std::optional<int64_t> endMs,
                                              std::vector<std::string> memberIds,
                                              int64_t startMs) {
    StoreRef store = m_target->activeStore();
    if (!store || memberIds.empty()) co_return;
    // Writes only the atom and leaves the frontEvent node to the rederivation. The atom id follows
    // from startMs alone, so recording the same start again addresses the same atom.
    auto step = [this, store, customStatus, endMs, memberIds, startMs]() -> QCoro::Task<void> {
        SwitchRecord r;
        r.isLive = !endMs;
        r.memberIds = memberIds;
        r.source = AtomProvenance::ManualEdit;
        r.eventId = graph::frontEventIdFor(startMs);
        r.startMs = startMs;
        if (customStatus && !customStatus->empty()) r.customStatus = customStatus;
        r.endTime = endMs;
        r.members = pkIdsForMembers(*store, memberIds);
        auto rec = recordSwitch(r, *store);
        (void)co_await std::move(rec);
        auto finish = rederiveAndSave(store, false);
        co_await std::move(finish);
    };
    auto undoable = m_target->runUndoable(std::move(step), "add front event");
    co_await std::move(undoable);
    kickPkIfEnabled();
}

QCoro::Task<void> FrontService::deleteFrontEvent(std::string eventId) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    // Shared, because the value is found inside the step but needed after it, when the step's own
    // captures may be gone.
    auto pkSwitchToDelete = std::make_shared<std::optional<std::string>>();
    auto step = [this, store, eventId, pkSwitchToDelete]() -> QCoro::Task<void> {
        if (auto eventNode = store->nodeById(eventId)) {
            for (const auto& id :
                 textList(graph::valueOrNull(eventNode->properties.json(), "sourceAtomIds"))) {
                auto n = store->nodeById(id);
                if (!n) continue;
                const Json& p = n->properties.json();
                if (n->type == NodeType::PkSwitchAtom) {
                    const Json& mine = graph::valueOrNull(p, "mineLocally");
                    auto sid = nonEmpty(p, "sourceId");
                    // A directly linked PK switch is chosen for remote deletion only if
                    // mineLocally is true and its sourceId is a switch id and not a timestamp.
                    // Other PK atoms are still deleted from the store below.
                    if (!*pkSwitchToDelete && mine.is_boolean() && mine.get<bool>() && sid &&
                        !parsesAsDateTime(*sid)) {
                        *pkSwitchToDelete = sid;
                    }
                } else if (n->type == NodeType::TambrelSwitchAtom) {
                    const Json& payload = graph::valueOrNull(p, "payload");
                    if (payload.is_object()) {
                        auto sid = nonEmpty(payload, "pairedPkSwitchId");
                        auto ts = nonEmpty(payload, "pairedPkTimestamp");
                        if (!*pkSwitchToDelete && sid) *pkSwitchToDelete = sid;
                        // The paired PK atom may be filed under either key, so both ids are
                        // deleted. Left in place, it would remain as a source for the rederivation
                        // that follows.
                        if (sid) store->deleteNode(graph::pkAtomIdFor(*sid));
                        if (ts) store->deleteNode(graph::pkAtomIdFor(*ts));
                    }
                }
                store->deleteNode(id);
            }
        }
        // Edges are matched on both ends, so none is left pointing at the deleted node. This and
        // the node deletion run even when the event was not found above.
        store->deleteEdgesWhere([&](const graph::GraphEdge& e) {
            return e.from == eventId || e.to == eventId;
        });
        store->deleteNode(eventId);
        auto finish = rederiveAndSave(store, false);
        co_await std::move(finish);
    };
    auto undoable = m_target->runUndoable(std::move(step), "delete front event");
    co_await std::move(undoable);
    // The remote deletion starts after the local step has finished and is not part of it. The
    // empty prefix keeps a failure out of the log.
    if (*pkSwitchToDelete) {
        trackPush(m_pushes->deletePairedPkSwitch(m_target->address(), **pkSwitchToDelete), "");
    }
}

// Applies the status to each live event through editFrontEvent, so each gets its own undo step.
// Passing no end keeps the event live, and an absent or empty status clears the old one.
QCoro::Task<void> FrontService::setLiveStatus(std::optional<std::string> status) {
    StoreRef store = m_target->activeStore();
    if (!store) co_return;
    for (const GraphNode& n : store->nodesOfType(NodeType::FrontEvent)) {
        if (!isLiveNode(n)) continue;
        auto start = graph::intAt(n.properties.json(), "startTime");
        // An edit needs a start time, so a live event without one is skipped and not given an
        // invented start.
        if (!start) continue;
        auto edit = editFrontEvent(n.id, status, std::nullopt,
                                   textList(graph::valueOrNull(n.properties.json(), "memberIds")),
                                   *start);
        co_await std::move(edit);
    }
}

}  // namespace tambrel::fronts
