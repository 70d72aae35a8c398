/*
 * Repairs stored graph records and computes the pieces of a duplicate-member merge. The two store
 * passes read nodes by type, edit a copy of a node's properties and upsert it only when something
 * differs, so a second run over repaired data writes nothing. The remaining functions work on
 * values passed in and leave saving to the caller. The localEdits text links both halves: parsing
 * gives a set, which is edited or united and then joined back into sorted comma text.
 */
#include "graph/graph_normalizers.h"

#include <QtCore/QString>
#include <algorithm>
#include <vector>

#include "core/text.h"
#include "graph/in_memory_graph_store.h"
#include "graph/json_value.h"
#include "graph/pk_id.h"
#include "graph/property_readers.h"
#include "graph/random_id.h"
#include "graph/system_kind.h"

namespace tambrel::graph {
namespace {

// Removes `name` from the properties' local edits, writing back the rest (or "").
void dropFromLocalEdits(Json& props, const std::string& name) {
    auto edits = parseLocalEdits(props);
    // A name that was not listed causes no write, so localEdits held as a list stays a list; only
    // a real removal rewrites it as comma text.
    if (edits.erase(name) == 0) return;
    setKey(props, "localEdits", joinLocalEdits(edits));
}

}  // namespace

// Cuts one part per turn off a view of the stored text: ",name,,color" yields an empty part,
// "name", another empty part and "color", of which the two filled ones are kept.
std::set<std::string> parseLocalEdits(const Json& properties) {
    std::set<std::string> out;
    const Json* v = findKey(properties, "localEdits");
    if (v == nullptr) return out;
    if (v->is_string()) {
        std::string_view s = v->get_ref<const std::string&>();
        while (!s.empty()) {
            const size_t comma = s.find(',');
            const std::string_view part = s.substr(0, comma);
            if (!part.empty()) out.emplace(part);
            // The last part has no comma after it. Without this stop, npos + 1 would wrap to 0 and
            // the loop would take the same part for ever.
            if (comma == std::string_view::npos) break;
            s = s.substr(comma + 1);
        }
    } else if (v->is_array()) {
        for (const auto& item : *v) {
            if (!item.is_string()) throwWrongType("localEdits", item, "text");
            if (!item.get_ref<const std::string&>().empty()) out.insert(item.get<std::string>());
        }
    }
    return out;
}

std::string joinLocalEdits(const std::set<std::string>& names) {
    std::vector<std::string> sorted(names.begin(), names.end());
    // The set hands names over in std::string order, which need not match TextLess, hence the
    // second sort.
    std::sort(sorted.begin(), sorted.end(), TextLess());
    std::string out;
    for (const auto& n : sorted) {
        if (!out.empty()) out += ',';
        out += n;
    }
    return out;
}

// The merge asks this before it skips or replaces a value, so false and 0 must count as filled. A
// list such as [null] does too, since only its size is looked at.
bool isBlankValue(const Json& value) {
    if (value.is_null()) return true;
    if (value.is_string())
        return toQString(value.get_ref<const std::string&>()).trimmed().isEmpty();
    if (value.is_array() || value.is_object()) return value.empty();
    return false;
}

bool normalizeSystemModes(InMemoryGraphStore& store) {
    bool changed = false;
    for (const auto& node : store.nodesOfType(NodeType::System)) {
        const Json& p = node.properties.json();
        if (findKey(p, "mode") != nullptr) continue;
        const auto kind = readOptionalText(p, "kind");
        // The view borrows the text in kind, which lives until the end of this turn.
        const SystemKind k =
            parseSystemKind(kind ? std::optional<std::string_view>(*kind) : std::nullopt);
        Json props = p;
        setKey(props, "mode", std::string(nameOf(defaultSystemMode(k))));
        store.upsertNode(node.withData(std::move(props)));
        changed = true;
    }
    return changed;
}

bool backfillIdentityIds(InMemoryGraphStore& store) {
    bool changed = false;
    for (const auto& node : store.nodesOfType(NodeType::Member)) {
        const Json& p = node.properties.json();
        const std::string own = readText(p, "tambrelId");
        const std::string given = readText(p, "pkId");
        const auto parsed = pkIdParse(given);
        // An id that is already canonical parses to itself, so a plain comparison tells whether a
        // write is due: "ABCDE" becomes "abcde" and is written, "abcde" is left.
        const std::string canonical = parsed ? parsed->value : std::string();
        const bool needsId = own.empty();
        const bool needsPk = given != canonical;
        if (!needsId && !needsPk) continue;
        Json props = p;
        if (needsId) setKey(props, "tambrelId", newUuidV4());
        if (needsPk) {
            setKey(props, "pkId", canonical);
            dropFromLocalEdits(props, "pkId");
        }
        store.upsertNode(node.withData(std::move(props)));
        changed = true;
    }
    for (const auto& node : store.nodesOfType(NodeType::System)) {
        const Json& p = node.properties.json();
        const auto stored = readOptionalText(p, "pkSystemId");
        // Unlike the member pass, this one adds no key: a system without an id, or with an empty
        // one, is skipped.
        if (!stored || stored->empty()) continue;
        const auto parsed = pkIdParse(*stored);
        const std::string canonical = parsed ? parsed->value : std::string();
        if (canonical == *stored) continue;
        Json props = p;
        setKey(props, "pkSystemId", canonical);
        dropFromLocalEdits(props, "pkSystemId");
        store.upsertNode(node.withData(std::move(props)));
        changed = true;
    }
    return changed;
}

GraphNode convertCustomFrontToMember(const GraphNode& customFront) {
    Json props = customFront.properties.copy();
    setKey(props, "kind", "customFront");
    const Json* leaves = findKey(props, "leavesFront");
    // Only a real boolean survives; a missing leavesFront or one of another type becomes true.
    if (leaves == nullptr || !leaves->is_boolean()) setKey(props, "leavesFront", true);
    // The old texts must be copied to desc and color before the old keys are emptied below, or
    // they would be lost. An empty old text leaves an existing desc or color alone.
    if (auto d = textAt(props, "description"); d && !d->empty())
        setKey(props, "desc", std::string(*d));
    if (auto c = textAt(props, "colorHex"); c && !c->empty())
        setKey(props, "color", std::string(*c));
    setKey(props, "description", "");
    setKey(props, "colorHex", "");
    setKey(props, "memberIds", Json::array());
    return GraphNode(customFront.id, NodeType::Member, std::move(props));
}

// The result refers to one of the arguments, so that node must outlive its use.
const GraphNode& pickCanonicalPkMember(const GraphNode& a, const GraphNode& b) {
    auto uuidOf = [](const GraphNode& n) {
        auto v = textAt(n.properties.json(), "pkUuid");
        return v ? std::string(*v) : std::string();
    };
    auto isCanonical = [&](const GraphNode& n) {
        const std::string uuid = uuidOf(n);
        return !uuid.empty() && n.id == "member_pk_" + uuid;
    };
    const bool ca = isCanonical(a);
    const bool cb = isCanonical(b);
    // When both or neither are canonical the ids decide, which makes the answer independent of
    // argument order. Past this line exactly one node is canonical.
    if (ca == cb) return compareText(b.id, a.id) < 0 ? b : a;
    if (uuidOf(a).empty()) return b;
    return ca ? a : b;
}

// Starts from the kept properties and walks the duplicate's keys. A few keys have their own
// branch; the others reach the last rule, where a filled kept value wins.
Json mergeDuplicateProps(const Json& kept, const Json& duplicate) {
    Json out = kept.is_object() ? kept : Json::object();
    if (!duplicate.is_object()) return out;
    for (const auto& [key, value] : duplicate.items()) {
        if (!isUserField(key) || key == "tambrelId" || key == "pkFieldConflicts" ||
            key == "fieldConflicts") {
            continue;
        }
        if (isBlankValue(value)) continue;
        // This may refer into out, so the branches below read or copy it before they write the
        // key.
        const Json& mine = valueOrNull(out, key);
        // Logical and of the two flags: true with true stays true, true with false gives false.
        // Unless both are booleans the kept side is left as it is, so a kept record without the
        // key does not gain one.
        if (key == "archived") {
            if (mine.is_boolean() && value.is_boolean()) {
                setKey(out, key, mine.get<bool>() ? value : Json(false));
            }
            continue;
        }
        if (key == "localEdits") {
            auto names = parseLocalEdits(out);
            // parseLocalEdits looks the key up in a map, so the bare value is wrapped first. Comma
            // text and a list can be united this way.
            Json dupOnly = Json::object();
            dupOnly["localEdits"] = value;
            for (auto& n : parseLocalEdits(dupOnly)) names.insert(n);
            setKey(out, key, joinLocalEdits(names));
            continue;
        }
        if (key == "mentions" && mine.is_array() && value.is_array()) {
            Json merged = mine;
            for (const auto& item : value) {
                bool present = false;
                // Compares with the growing list, so an item repeated within the duplicate is
                // added once.
                for (const auto& existing : merged) present = present || deepEquals(existing, item);
                if (!present) merged.push_back(item);
            }
            setKey(out, key, std::move(merged));
            continue;
        }
        // Fills one level only: a nested key that is filled on the kept side stays whole, even
        // when both sides hold maps there.
        if (mine.is_object() && value.is_object()) {
            Json merged = mine;
            for (const auto& [k, v] : value.items()) {
                const Json* existing = findKey(merged, k);
                if (existing == nullptr || isBlankValue(*existing)) setKey(merged, k, v);
            }
            setKey(out, key, std::move(merged));
            continue;
        }
        if (isBlankValue(mine)) setKey(out, key, value);
    }
    return out;
}

Json remapTileMemberIds(const Json& tiles, const std::map<std::string, std::string>& idMap,
                        bool& changed) {
    changed = false;
    if (!tiles.is_array()) return tiles;
    Json out = Json::array();
    for (const auto& tile : tiles) {
        const Json* member = tile.is_object() ? findKey(tile, "memberId") : nullptr;
        if (member != nullptr && member->is_string()) {
            // Each tile is looked up once and the result is not followed further: with a to b and
            // b to c in the map, a tile for a ends at b.
            auto it = idMap.find(member->get<std::string>());
            if (it != idMap.end()) {
                Json copy = tile;
                setKey(copy, "memberId", it->second);
                out.push_back(std::move(copy));
                changed = true;
                continue;
            }
        }
        out.push_back(tile);
    }
    return out;
}

}  // namespace tambrel::graph
