#include "pluralkit/pk_front_adoption.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/clock.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/random_id.h"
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

// The unsuperseded, live (not tombstoned) nodes of a kind with a map payload.
std::vector<GraphNode> openAtoms(const InMemoryGraphStore& store, NodeType type) {
    std::vector<GraphNode> out;
    for (GraphNode& n : store.nodesOfType(type)) {
        if (n.isTombstoned() || isSuperseded(n.properties.json())) continue;
        if (!graph::valueOrNull(n.properties.json(), "payload").is_object()) continue;
        out.push_back(std::move(n));
    }
    return out;
}

void writePayload(InMemoryGraphStore& store, const GraphNode& node, Json payload) {
    Json props = node.properties.copy();
    props["payload"] = std::move(payload);
    store.upsertNode(node.withData(std::move(props)));
}

}  // namespace

std::vector<std::string> mapPkIdsToLocalMembers(const std::vector<GraphNode>& memberNodes,
                                                const std::vector<std::string>& pkIds) {
    std::map<std::string, const GraphNode*> byPkId, byUuid;
    const auto add = [](std::map<std::string, const GraphNode*>& index, const std::string& key,
                        const GraphNode& node) {
        auto [it, added] = index.emplace(key, &node);
        if (!added) it->second = &graph::pickCanonicalPkMember(*it->second, node);
    };
    for (const GraphNode& m : memberNodes) {
        if (m.isTombstoned()) continue;
        const Json& p = m.properties.json();
        if (auto id = graph::textAt(p, "pkId"); id && !id->empty())
            add(byPkId, std::string(*id), m);
        if (auto uuid = graph::textAt(p, "pkUuid"); uuid && !uuid->empty()) {
            add(byUuid, std::string(*uuid), m);
        }
    }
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

bool createMissingPkMembers(InMemoryGraphStore& store, const std::vector<GraphNode>& memberNodes,
                            const std::vector<PkMember>& pkMembers) {
    std::set<std::string> known;
    for (const GraphNode& m : memberNodes) {
        if (auto id = graph::textAt(m.properties.json(), "pkId"); id && !id->empty()) {
            known.insert(lower(std::string(*id)));
        }
    }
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

void resolveOwnSwitchAtoms(InMemoryGraphStore& store, int64_t at) {
    const std::vector<GraphNode> atoms = openAtoms(store, NodeType::TambrelSwitchAtom);
    std::vector<int64_t> starts;
    for (const GraphNode& n : atoms) {
        if (auto s =
                graph::intAt(graph::valueOrNull(n.properties.json(), "payload"), "startTime")) {
            starts.push_back(*s);
        }
    }
    for (const GraphNode& n : atoms) {
        Json payload = graph::valueOrNull(n.properties.json(), "payload");
        if (!isTrue(payload, "isLive")) continue;
        int64_t end = at;
        if (auto start = graph::intAt(payload, "startTime")) {
            for (int64_t s : starts) {
                if (s > *start && s < at && s < end) end = s;
            }
        }
        payload["isLive"] = false;
        payload["endTime"] = end;
        writePayload(store, n, std::move(payload));
    }
}

void endLatestPkSwitchAtom(InMemoryGraphStore& store, int64_t at) {
    const std::vector<GraphNode> atoms = openAtoms(store, NodeType::PkSwitchAtom);
    const GraphNode* latest = nullptr;
    int64_t best = 0;
    for (const GraphNode& n : atoms) {
        const int64_t rev = graph::intAt(n.properties.json(), "sourceRev").value_or(0);
        if (!latest || rev >= best) {
            latest = &n;
            best = rev;
        }
    }
    if (!latest) return;
    Json payload = graph::valueOrNull(latest->properties.json(), "payload");
    if (payload.contains("endTime")) return;
    payload["endTime"] = at;
    writePayload(store, *latest, std::move(payload));
}

void closeSpFrontAtoms(InMemoryGraphStore& store, int64_t at) {
    constexpr int64_t kNearNewestMs = 30'000;
    const std::vector<GraphNode> atoms = openAtoms(store, NodeType::SpFrontAtom);
    int64_t newest = -1;
    for (const GraphNode& n : atoms) {
        if (auto s =
                graph::intAt(graph::valueOrNull(n.properties.json(), "payload"), "startTime")) {
            newest = std::max(newest, *s);
        }
    }
    for (const GraphNode& n : atoms) {
        Json payload = graph::valueOrNull(n.properties.json(), "payload");
        const bool live = isTrue(payload, "live");
        const auto end = graph::intAt(payload, "endTime");
        const auto start = graph::intAt(payload, "startTime");
        const bool near = (!end || *end <= 0) && start && newest >= 0 &&
                          std::llabs(newest - *start) <= kNearNewestMs;
        if (!live && !near) continue;
        if (live) payload["live"] = false;
        if (!end || *end < 1) payload["endTime"] = at;
        writePayload(store, n, std::move(payload));
    }
}

void endAllLiveFronts(InMemoryGraphStore& store, int64_t at) {
    for (const GraphNode& n : store.nodesOfType(NodeType::FrontEvent)) {
        if (n.isTombstoned() || !isTrue(n.properties.json(), "isLive")) continue;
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
    std::vector<std::string> localIds =
        mapPkIdsToLocalMembers(store.nodesOfType(NodeType::Member), adopt.pkFronterIds);
    if (localIds.size() < adopt.pkFronterIds.size() && !adopt.pkMembers.empty() &&
        createMissingPkMembers(store, store.nodesOfType(NodeType::Member), adopt.pkMembers)) {
        localIds = mapPkIdsToLocalMembers(store.nodesOfType(NodeType::Member), adopt.pkFronterIds);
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
