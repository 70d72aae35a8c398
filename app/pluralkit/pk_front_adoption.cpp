#include "pluralkit/pk_front_adoption.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include "core/clock.h"
#include "core/errors.h"
#include "fronts/live_front_events.h"
#include "graph/drop_store_table.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/random_id.h"
#include "graph/store_records.h"
#include "pluralkit/pk_member_fields.h"

namespace tambrel::pluralkit {

using graph::GraphEdge;
using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isSuperseded(const Json& props) {
    return !graph::valueOrNull(props, "supersededBy").is_null();
}

bool isTrue(const Json& payload, const char* key) {
    const Json& v = graph::valueOrNull(payload, key);
    return v.is_boolean() && v.get<bool>();
}

// Calls fn with each unsuperseded, live (not tombstoned) node of a kind with a map payload and
// that payload, copying none of them; fn must not write to the store.
void forEachOpenAtom(const InMemoryGraphStore& store, NodeType type,
                     const std::function<void(const GraphNode&, const Json&)>& fn) {
    store.forEachNodeOfType(type, [&](const GraphNode& n) {
        const Json& props = n.properties.json();
        if (n.isTombstoned() || isSuperseded(props)) return;
        const Json& payload = graph::valueOrNull(props, "payload");
        if (payload.is_object()) fn(n, payload);
    });
}

void writePayload(InMemoryGraphStore& store, const GraphNode& node, Json payload) {
    Json props = node.properties.copy();
    props["payload"] = std::move(payload);
    store.upsertNode(node.withData(std::move(props)));
}

}  // namespace

namespace {

using MemberVisit = std::function<void(const std::function<void(const GraphNode&)>&)>;

// The members `visit` hands over must stay where they are until the ids are made.
std::vector<std::string> mapPkIdsOf(const MemberVisit& visit,
                                    const std::vector<std::string>& pkIds) {
    std::map<std::string, const GraphNode*> byPkId, byUuid;
    const auto add = [](std::map<std::string, const GraphNode*>& index, const std::string& key,
                        const GraphNode& node) {
        auto [it, added] = index.emplace(key, &node);
        if (!added) it->second = &graph::pickCanonicalPkMember(*it->second, node);
    };
    visit([&](const GraphNode& m) {
        if (m.isTombstoned()) return;
        const Json& p = m.properties.json();
        if (auto id = graph::textAt(p, "pkId"); id && !id->empty())
            add(byPkId, std::string(*id), m);
        if (auto uuid = graph::textAt(p, "pkUuid"); uuid && !uuid->empty()) {
            add(byUuid, std::string(*uuid), m);
        }
    });
    std::vector<std::string> out;
    for (const std::string& pkId : pkIds) {
        const GraphNode* found = nullptr;
        if (auto it = byPkId.find(pkId); it != byPkId.end()) {
            found = it->second;
        } else if (auto u = byUuid.find(pkId); u != byUuid.end()) {
            found = u->second;
        }
        if (found && std::find(out.begin(), out.end(), found->id) == out.end()) {
            out.push_back(found->id);
        }
    }
    return out;
}

MemberVisit membersOf(const InMemoryGraphStore& store) {
    return [&store](const std::function<void(const GraphNode&)>& fn) {
        store.forEachNodeOfType(NodeType::Member, fn);
    };
}

bool createMissingPkMembersOf(InMemoryGraphStore& store, const MemberVisit& visit,
                              const std::vector<PkMember>& pkMembers) {
    std::set<std::string> known;
    visit([&](const GraphNode& m) {
        if (auto id = graph::textAt(m.properties.json(), "pkId"); id && !id->empty()) {
            known.insert(lower(std::string(*id)));
        }
    });
    std::optional<std::string> systemId;
    for (const GraphNode& s : store.nodesOfType(NodeType::System)) {
        if (!s.isTombstoned()) {
            systemId = s.id;
            break;
        }
    }
    bool created = false;
    for (const PkMember& pk : pkMembers) {
        std::string key = pk.id.received();
        key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
        key = lower(key);
        if (key.empty() || known.count(key)) continue;
        const std::string memberId =
            pk.uuid.empty() ? graph::newMemberId() : "member_pk_" + pk.uuid;
        store.upsertNode(
            GraphNode(memberId, NodeType::Member, newMemberFieldsFromPk(pk, std::nullopt)));
        if (systemId) {
            store.upsertEdge(GraphEdge("edge_hm_" + *systemId + "_" + memberId, *systemId, memberId,
                                       graph::EdgeType::HasMember));
        }
        known.insert(key);
        created = true;
    }
    return created;
}

}  // namespace

std::vector<std::string> mapPkIdsToLocalMembers(const InMemoryGraphStore& store,
                                                const std::vector<std::string>& pkIds) {
    return mapPkIdsOf(membersOf(store), pkIds);
}

bool createMissingPkMembers(InMemoryGraphStore& store, const std::vector<PkMember>& pkMembers) {
    return createMissingPkMembersOf(store, membersOf(store), pkMembers);
}

namespace {

// What ending the local front reads of the own switch atoms, kept beside the store: a history
// of hundreds of thousands of own switches holds only the one or two live ones, and reading
// every atom's payload to find them cost more than the switch itself. Each own atom record is
// read again only when its version moved since (the derivation's memo does the same), so a
// refresh is one pass over record positions that reads no payload. Whether an atom is
// superseded is not kept: it is asked only of the atoms a switch ends and of the starts that
// would end one.
struct OwnAtomIndex {
    struct Slot {
        uint64_t version = 0;  // 0: never read
        uint64_t seenAt = 0;   // the last refresh that found this position among the own atoms
        std::optional<int64_t> start;  // not tombstoned, a map payload, an integer start
        bool live = false;             // not tombstoned, a map payload that says live
    };
    std::vector<Slot> atoms;  // by record position
    uint64_t refreshes = 0;
    size_t found = 0;  // positions found among the own atoms at the last refresh
    std::vector<std::pair<int64_t, uint32_t>> starts;  // (start, position), ascending
    std::vector<uint32_t> live;  // positions whose payload says live, in the store's order
};

const drop::StoreTable<OwnAtomIndex> kOwnAtomIndexes("own switch atoms for ending the front");

// More starts moved in one refresh than this, and they are sorted again whole.
constexpr size_t kOwnAtomStartMoves = 256;

// Brings the index up to the store; `records` is the store's snapshot the positions index.
void refreshOwnAtomIndex(OwnAtomIndex& index, const graph::StoreRecords& records,
                         const std::vector<uint32_t>& positions) {
    struct Moved {
        uint32_t at;
        std::optional<int64_t> before;
        std::optional<int64_t> now;
    };
    std::vector<Moved> moved;
    if (index.atoms.size() < records.nodeCount()) index.atoms.resize(records.nodeCount());
    const uint64_t previous = index.refreshes;
    const uint64_t current = previous + 1;
    size_t foundAgain = 0;
    index.live.clear();
    for (const uint32_t at : positions) {
        OwnAtomIndex::Slot& slot = index.atoms[at];
        foundAgain += previous != 0 && slot.seenAt == previous;
        slot.seenAt = current;
        const uint64_t version = records.nodeVersion(at);
        if (slot.version != version) {
            slot.version = version;
            const std::optional<int64_t> before = slot.start;
            slot.start.reset();
            slot.live = false;
            const GraphNode& n = records.node(at);
            if (!n.isTombstoned()) {
                const Json& p = graph::valueOrNull(n.properties.json(), "payload");
                if (p.is_object()) {
                    slot.start = graph::intAt(p, "startTime");
                    slot.live = isTrue(p, "isLive");
                }
            }
            if (slot.start != before) moved.push_back({at, before, slot.start});
        }
        if (slot.live) index.live.push_back(at);
    }
    // A position that left the own atoms keeps a start this pass cannot see: sort them again.
    const bool departed = previous != 0 && foundAgain != index.found;
    index.refreshes = current;
    index.found = positions.size();
    if (previous == 0 || departed || moved.size() > kOwnAtomStartMoves) {
        index.starts.clear();
        for (const uint32_t at : positions) {
            if (const auto& start = index.atoms[at].start) index.starts.emplace_back(*start, at);
        }
        std::sort(index.starts.begin(), index.starts.end());
        return;
    }
    auto& starts = index.starts;
    for (const Moved& m : moved) {
        if (m.before) {
            const auto it =
                std::lower_bound(starts.begin(), starts.end(), std::make_pair(*m.before, m.at));
            if (it != starts.end() && *it == std::make_pair(*m.before, m.at)) starts.erase(it);
        }
        if (m.now) {
            const auto entry = std::make_pair(*m.now, m.at);
            starts.insert(std::lower_bound(starts.begin(), starts.end(), entry), entry);
        }
    }
}

// The live front events, from the answer of who fronts kept beside the store when it can be
// had; a damaged event makes that answer throw, and then every event is looked at, as ending
// the front always did, so that the damaged one is skipped.
std::vector<GraphNode> liveFrontEventsToEnd(const InMemoryGraphStore& store) {
    std::vector<GraphNode> live;
    try {
        for (const GraphNode* n : fronts::liveFrontEventNodes(store)) live.push_back(*n);
        return live;
    } catch (const Error&) {
        live.clear();
    }
    store.forEachNodeOfType(NodeType::FrontEvent, [&](const GraphNode& n) {
        if (!n.isTombstoned() && isTrue(n.properties.json(), "isLive")) live.push_back(n);
    });
    return live;
}

}  // namespace

// Only the atoms that are written get copied.
void resolveOwnSwitchAtoms(InMemoryGraphStore& store, int64_t at) {
    struct Live {
        GraphNode node;
        std::optional<int64_t> start;
        int64_t end;
    };
    const graph::StoreRecords records = store.records();
    OwnAtomIndex* index = kOwnAtomIndexes.find(store);
    if (index == nullptr) {
        kOwnAtomIndexes.set(store, OwnAtomIndex{});
        index = kOwnAtomIndexes.find(store);
    }
    refreshOwnAtomIndex(*index, records, store.nodeIndicesOfType(NodeType::TambrelSwitchAtom));
    const auto superseded = [&records](uint32_t position) {
        return isSuperseded(records.node(position).properties.json());
    };
    std::vector<Live> live;
    for (const uint32_t position : index->live) {
        if (superseded(position)) continue;
        live.push_back({records.node(position), index->atoms[position].start, at});
    }
    // Each ends at the earliest own start after its own and before `at`, when there is one.
    const auto& starts = index->starts;
    for (Live& l : live) {
        if (!l.start || *l.start == std::numeric_limits<int64_t>::max()) continue;
        for (auto it = std::lower_bound(starts.begin(), starts.end(),
                                        std::make_pair(*l.start + 1, uint32_t{0}));
             it != starts.end() && it->first < at; ++it) {
            if (!superseded(it->second)) {
                l.end = it->first;
                break;
            }
        }
    }
    for (Live& l : live) {
        Json payload = graph::valueOrNull(l.node.properties.json(), "payload");
        payload["isLive"] = false;
        payload["endTime"] = l.end;
        writePayload(store, l.node, std::move(payload));
    }
}

void endLatestPkSwitchAtom(InMemoryGraphStore& store, int64_t at) {
    const GraphNode* latest = nullptr;
    int64_t best = 0;
    forEachOpenAtom(store, NodeType::PkSwitchAtom, [&](const GraphNode& n, const Json&) {
        const int64_t rev = graph::intAt(n.properties.json(), "sourceRev").value_or(0);
        if (!latest || rev >= best) {
            latest = &n;
            best = rev;
        }
    });
    if (!latest) return;
    const GraphNode node = *latest;
    Json payload = graph::valueOrNull(node.properties.json(), "payload");
    if (payload.contains("endTime")) return;
    payload["endTime"] = at;
    writePayload(store, node, std::move(payload));
}

void closeSpFrontAtoms(InMemoryGraphStore& store, int64_t at) {
    constexpr int64_t kNearNewestMs = 30'000;
    int64_t newest = -1;
    forEachOpenAtom(store, NodeType::SpFrontAtom, [&](const GraphNode&, const Json& p) {
        if (auto s = graph::intAt(p, "startTime")) newest = std::max(newest, *s);
    });
    std::vector<GraphNode> closing;
    forEachOpenAtom(store, NodeType::SpFrontAtom, [&](const GraphNode& n, const Json& p) {
        const auto end = graph::intAt(p, "endTime");
        const auto start = graph::intAt(p, "startTime");
        const bool near = (!end || *end <= 0) && start && newest >= 0 &&
                          std::llabs(newest - *start) <= kNearNewestMs;
        if (isTrue(p, "live") || near) closing.push_back(n);
    });
    for (const GraphNode& n : closing) {
        Json payload = graph::valueOrNull(n.properties.json(), "payload");
        const bool live = isTrue(payload, "live");
        const auto end = graph::intAt(payload, "endTime");
        if (live) payload["live"] = false;
        if (!end || *end < 1) payload["endTime"] = at;
        writePayload(store, n, std::move(payload));
    }
}

void endAllLiveFronts(InMemoryGraphStore& store, int64_t at) {
    for (const GraphNode& n : liveFrontEventsToEnd(store)) {
        Json props = n.properties.copy();
        props["isLive"] = false;
        props["endTime"] = at;
        store.upsertNode(n.withData(std::move(props)));
    }
    resolveOwnSwitchAtoms(store, at);
    endLatestPkSwitchAtom(store, at);
    closeSpFrontAtoms(store, at);
}

graph::SwitchAtom adoptPkFronters(InMemoryGraphStore& store, const AtomStamp& stamp,
                                  const AdoptPkFront& adopt) {
    // The members are read in place, never copied.
    std::vector<std::string> localIds = mapPkIdsToLocalMembers(store, adopt.pkFronterIds);
    if (localIds.size() < adopt.pkFronterIds.size() && !adopt.pkMembers.empty() &&
        createMissingPkMembers(store, adopt.pkMembers)) {
        localIds = mapPkIdsToLocalMembers(store, adopt.pkFronterIds);
    }
    const int64_t now = stamp.clock ? stamp.clock->nowMs() : 0;
    if (adopt.endLocalFirst) endAllLiveFronts(store, now);
    const int64_t ts = adopt.pkSwitchAt.value_or(now);
    const std::string id = adopt.switchId && !adopt.switchId->empty()
                               ? *adopt.switchId
                               : pkTimeText(pkTimeFromMillis(ts));
    return recordPkSwitchAtoms(store, stamp, std::move(localIds), adopt.pkFronterIds,
                               graph::AtomProvenance::PkApi, id, ts);
}

}  // namespace tambrel::pluralkit
