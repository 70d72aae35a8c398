/*
 * Copies front events and other event nodes into an in-memory graph store, remapping member ids,
 * dealing with live entries and skipping events the target already has. rewriteFrontMemberIds
 * drives the copy: it indexes the target's events, then filters and writes each front event,
 * handing all other nodes to copySwitchAtomInto. Members must be in the target before their events
 * are copied, as an event naming an absent member is skipped. The remaining functions answer which
 * nodes and edges refer to an id, choose the identity of a system, and record the fields changed
 * by a manual edit.
 */
#include "graph/member_copy.h"

#include <QtCore/QString>
#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "core/text.h"
#include "graph/front_event.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/property_readers.h"

namespace tambrel::graph {
namespace {

// The part of an event that decides whether two are duplicates. Members are sorted so that their
// stored order does not matter, and the start is held in whole minutes since the epoch.
struct SeenEvent {
    std::vector<std::string> sortedMembers;
    int64_t startMinute;
};

// Both overloads must reduce an event in the same way, because one fills the index from stored
// nodes and the other queries it. A difference in rounding or sorting would let duplicates
// through.
SeenEvent seenOf(const FrontEvent& event) {
    SeenEvent seen{event.memberIds, epochMsOf(event.start) / 60000};
    std::sort(seen.sortedMembers.begin(), seen.sortedMembers.end());
    return seen;
}

// The same for a stored event, read without building the event.
SeenEvent seenOf(const GraphNode& node) {
    SeenEvent seen;
    const FrontEventTimes times = readFrontEventMembers(
        node, [&seen](std::string_view id) { seen.sortedMembers.emplace_back(id); });
    seen.startMinute = epochMsOf(times.start) / 60000;
    std::sort(seen.sortedMembers.begin(), seen.sortedMembers.end());
    return seen;
}

// The start minutes of the events seen, by their sorted members joined with a separator no id
// holds: a copy of a whole front history (hundreds of thousands of events) looks each one up
// instead of comparing it with every event before it.
class SeenEvents {
public:
    void add(const SeenEvent& seen) { m_minutes[keyOf(seen)].push_back(seen.startMinute); }
    // An event of the same members starting within one minute either way.
    [[nodiscard]] bool hasNear(const SeenEvent& seen) const {
        auto it = m_minutes.find(keyOf(seen));
        if (it == m_minutes.end()) return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](int64_t minute) {
            // Compares whole minutes, not elapsed time: starts at 10:00:00 and 10:01:59 fall in
            // neighbouring minutes and match, while 10:00:59 and 10:02:00 are two minutes apart
            // and do not.
            return std::llabs(minute - seen.startMinute) < 2;
        });
    }

private:
    static std::string keyOf(const SeenEvent& seen) {
        std::string key;
        // The separator after each id keeps different lists apart: without it, "ab" with "c" and
        // "a" with "bc" would share the key "abc".
        for (const std::string& id : seen.sortedMembers) {
            key += id;
            key.push_back('\0');
        }
        return key;
    }
    std::unordered_map<std::string, std::vector<int64_t>> m_minutes;
};

bool listContains(const Json* list, std::string_view id) {
    if (list == nullptr || !list->is_array()) return false;
    for (const auto& item : *list) {
        if (item.is_string() && item.get_ref<const std::string&>() == id) return true;
    }
    return false;
}

// Replaces the texts of a member id list through the remap; true when any id changed.
bool remapList(Json& list, const std::map<std::string, std::string>& remap) {
    bool changed = false;
    for (auto& item : list) {
        if (!item.is_string()) continue;
        auto it = remap.find(item.get<std::string>());
        if (it != remap.end()) {
            if (item != it->second) changed = true;
            item = it->second;
        }
    }
    return changed;
}

}  // namespace

void copySwitchAtomInto(const GraphNode& node, InMemoryGraphStore& target, bool dropLive,
                        const std::optional<std::map<std::string, std::string>>& idRemap) {
    // A node already in the target wins and is left untouched, so repeating a copy does not
    // overwrite it.
    if (target.nodeById(node.id)) return;
    const Json* payload = node.properties.find("payload");
    if (payload == nullptr || !payload->is_object()) {
        target.upsertNode(node);
        return;
    }
    Json copy = *payload;
    bool changed = false;
    if (idRemap && !idRemap->empty()) {
        // The contains test comes first because operator[] on a mutable object would insert a null
        // "memberIds" where there was none.
        if (Json* ids = copy.contains("memberIds") ? &copy["memberIds"] : nullptr;
            ids != nullptr && ids->is_array()) {
            changed = remapList(*ids, *idRemap) || changed;
        }
        if (const Json* member = findKey(copy, "member");
            member != nullptr && member->is_string()) {
            auto it = idRemap->find(member->get<std::string>());
            if (it != idRemap->end()) {
                setKey(copy, "member", it->second);
                changed = true;
            }
        }
    }
    if (dropLive) {
        // The live mark may sit under either of two keys, so both are cleared. Only a stored true
        // is changed, and a missing key is not added. In contrast to live front events, which are
        // skipped, the node itself is still copied.
        if (const Json* live = findKey(copy, "isLive"); live != nullptr && *live == true) {
            setKey(copy, "isLive", false);
            changed = true;
        }
        if (const Json* live = findKey(copy, "live"); live != nullptr && *live == true) {
            setKey(copy, "live", false);
            changed = true;
        }
    }
    if (!changed) {
        target.upsertNode(node);
        return;
    }
    // The node is rebuilt around a copy of all its properties with just the payload replaced, so
    // its other properties carry over.
    Json props = node.properties.copy();
    setKey(props, "payload", std::move(copy));
    target.upsertNode(node.withData(std::move(props)));
}

void rewriteFrontMemberIds(const std::vector<GraphNode>& nodes, InMemoryGraphStore& target,
                           bool dropLive,
                           const std::optional<std::map<std::string, std::string>>& idRemap) {
    // Starts with the target's own events and grows with each one written below, so duplicates
    // within the incoming nodes are caught too. Of two near-identical incoming events, the first
    // one is kept.
    SeenEvents working;
    target.forEachNodeOfType(NodeType::FrontEvent,
                             [&](const GraphNode& node) { working.add(seenOf(node)); });
    for (const auto& original : nodes) {
        if (original.type != NodeType::FrontEvent) {
            copySwitchAtomInto(original, target, dropLive, idRemap);
            continue;
        }
        // Most events of a re-import are already there: the checks read the event with its
        // members remapped, and only an event to write is rebuilt.
        FrontEvent event = frontEventFromNode(original);
        if (dropLive && event.isLive) continue;
        if (idRemap) {
            // Remapping has to precede both checks below, because the target's nodes and the
            // indexed events use the target's ids.
            for (std::string& id : event.memberIds) {
                auto it = idRemap->find(id);
                if (it != idRemap->end()) id = it->second;
            }
        }
        // True for an event without members as well, so such events are copied, and compared with
        // each other by start minute alone.
        const bool allPresent =
            std::all_of(event.memberIds.begin(), event.memberIds.end(),
                        [&](const std::string& id) { return target.nodeById(id).has_value(); });
        if (!allPresent) continue;
        const SeenEvent seen = seenOf(event);
        if (working.hasNear(seen)) continue;
        GraphNode node = original;
        if (idRemap) {
            const Json* ids = original.properties.find("memberIds");
            if (ids != nullptr && ids->is_array()) {
                // Edits the raw properties rather than writing the parsed event back, so keys that
                // FrontEvent does not carry are preserved.
                Json props = original.properties.copy();
                Json list = *ids;
                remapList(list, *idRemap);
                setKey(props, "memberIds", std::move(list));
                node = original.withData(std::move(props));
            }
        }
        target.upsertNode(node);
        working.add(seen);
    }
}

// Front events hold their member ids directly in their properties, while other nodes hold them
// inside the payload, either as a "memberIds" list or as a single "member" text.
bool nodeReferencesMember(const GraphNode& node, std::string_view memberId) {
    if (node.type == NodeType::FrontEvent)
        return listContains(node.properties.find("memberIds"), memberId);
    const Json* payload = node.properties.find("payload");
    if (payload == nullptr || !payload->is_object()) return false;
    if (listContains(findKey(*payload, "memberIds"), memberId)) return true;
    const Json* member = findKey(*payload, "member");
    return member != nullptr && member->is_string() &&
           member->get_ref<const std::string&>() == memberId;
}

bool edgeTouchesNode(const GraphEdge& edge, std::string_view nodeId) {
    return edge.from == nodeId || edge.to == nodeId;
}

std::optional<std::string> systemIdentityOf(const InMemoryGraphStore& store) {
    const auto node = store.systemNode();
    if (!node) return std::nullopt;
    // The order of the keys is their priority. A blank text counts as missing, so with pkSystemId
    // "  " and spSystemId "abc" the result is "abc". The node's own id is the last resort, and
    // none means that the store has no system node.
    for (const char* key : {"pkSystemId", "spSystemId", "tambrelSystemId"}) {
        const auto text = readOptionalText(node->properties.json(), key);
        if (!text) continue;
        std::string trimmed = toUtf8(toQString(*text).trimmed());
        if (!trimmed.empty()) return trimmed;
    }
    return node->id;
}

// The nodes are taken by value so that they live in the coroutine frame while it is suspended. The
// recorder and the store are references and must outlive the task.
QCoro::Task<std::vector<FieldAtom>> recordManualEditAtoms(AtomRecorder& recorder, GraphNode newNode,
                                                          std::optional<GraphNode> oldNode,
                                                          int64_t sourceRev,
                                                          InMemoryGraphStore& store) {
    const TrackedFields* tracked = trackedAtomFields(newNode.type);
    if (tracked == nullptr) co_return std::vector<FieldAtom>{};
    const Json& now = newNode.properties.json();
    const Json empty = Json::object();
    const Json& before = oldNode ? oldNode->properties.json() : empty;
    Json values = Json::object();
    for (auto field : tracked->fields) {
        const Json& v = valueOrNull(now, field);
        // A missing field reads as null, so removing a field is recorded as a change to null, and
        // a missing field that becomes an explicit null is no change. Without an old node, every
        // tracked field with a value is recorded.
        if (!deepEquals(valueOrNull(before, field), v)) values[std::string(field)] = v;
    }
    if (newNode.type == NodeType::Member) {
        const Json* newCustomRaw = findKey(now, "customFields");
        const Json* oldCustomRaw = findKey(before, "customFields");
        const Json& newCustom =
            newCustomRaw != nullptr && newCustomRaw->is_object() ? *newCustomRaw : empty;
        const Json& oldCustom =
            oldCustomRaw != nullptr && oldCustomRaw->is_object() ? *oldCustomRaw : empty;
        // Collects the keys of both versions so that deleted custom fields are seen too. Old {"a":
        // 1, "b": 2} and new {"b": 2, "c": 3} give "customFields.a" as null and "customFields.c"
        // as 3, with nothing for b.
        std::vector<std::string> keys;
        for (const Json* m : {&oldCustom, &newCustom}) {
            for (const auto& [k, v] : m->items()) {
                if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
            }
        }
        for (const auto& key : keys) {
            if (key.empty()) continue;
            const Json& v = valueOrNull(newCustom, key);
            if (!deepEquals(valueOrNull(oldCustom, key), v)) values["customFields." + key] = v;
        }
    }
    // An edit that changed no tracked field ends here, without calling the recorder.
    if (values.empty()) co_return std::vector<FieldAtom>{};
    co_return co_await recorder.writeFieldAtoms(std::move(values), AtomProvenance::ManualEdit,
                                                sourceRev, store, newNode.id, tracked->targetType);
}

}  // namespace tambrel::graph
