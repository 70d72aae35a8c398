#include "graph/graph_node.h"

#include <array>
#include <cstdint>
#include <mutex>

#include "core/errors.h"
#include "graph/graph_errors.h"
#include "graph/json_document.h"
#include "graph/json_value.h"

namespace tambrel::graph {
namespace {

// Maps decoded on first read take their lock from this pool: a mutex per map would cost more
// memory than most maps hold, and two maps rarely decode at the same moment.
std::mutex& decodeLockFor(const void* map) {
    static std::array<std::mutex, 64> pool;
    return pool[(reinterpret_cast<uintptr_t>(map) >> 4) % pool.size()];
}

const std::string& requireText(const Json& json, std::string_view key, std::string_view record) {
    const Json* v = findKey(json, key);
    if (v == nullptr || !v->is_string()) {
        throw GraphTypeError(std::string(record) + " \"" + std::string(key) +
                             "\" must be text, got " +
                             std::string(v == nullptr ? "nothing" : jsonTypeName(*v)));
    }
    return v->get_ref<const std::string&>();
}

// A copy of a map without one key, built in one pass (no copy of the key's value, no shifting).
Json copyWithoutKey(const Json& p, std::string_view key) {
    const auto& in = p.get_ref<const Json::object_t&>();
    Json out = Json::object();
    auto& map = out.get_ref<Json::object_t&>();
    map.reserve(in.size());
    auto it = in.begin();
    for (; it != in.end(); ++it) {
        if (std::string_view(it->first) == key) break;
        map.push_back(*it);
    }
    if (it != in.end()) {
        for (++it; it != in.end(); ++it) map.push_back(*it);
    }
    return out;
}

PropertyMap readProperties(const Json& json, std::string_view record) {
    const Json* v = findKey(json, "properties");
    if (v == nullptr || v->is_null()) return PropertyMap();
    if (!v->is_object()) {
        throw GraphTypeError(std::string(record) + " \"properties\" must be a map, got " +
                             std::string(jsonTypeName(*v)));
    }
    return PropertyMap(*v);
}

}  // namespace

bool isUserField(std::string_view key) {
    if (key == kTombstoneKey || key == kVersionVectorKey) return false;
    if (key.substr(0, kStampPrefix.size()) == kStampPrefix) return false;
    if (key.substr(0, kConflictPrefix.size()) == kConflictPrefix) return false;
    return true;
}

PropertyMap::PropertyMap() {
    static const auto kEmpty = std::make_shared<const Shared>(Json::object(), false);
    m_map = kEmpty;
}

PropertyMap::PropertyMap(Json object) {
    if (object.is_null()) {
        *this = PropertyMap();
        return;
    }
    if (!object.is_object()) {
        throw GraphTypeError("properties must be a map, got " + std::string(jsonTypeName(object)));
    }
    const bool tombstoned = isTombstonedProps(object);
    m_map = std::make_shared<const Shared>(std::move(object), tombstoned);
}

PropertyMap PropertyMap::fromText(std::string text, size_t offset, size_t length, bool tombstoned) {
    return PropertyMap(std::make_shared<const Shared>(std::move(text), offset, length, tombstoned));
}

PropertyMap PropertyMap::fromSharedText(std::shared_ptr<const std::string> text, size_t offset,
                                        size_t length, bool tombstoned) {
    return PropertyMap(std::make_shared<const Shared>(std::move(text), offset, length, tombstoned));
}

PropertyMap PropertyMap::without(std::string_view key) const {
    if (isDecoded() && find(key) == nullptr) return *this;
    // Leaving out "__tombstone" leaves no tombstone; any other key keeps the flag as it is.
    const bool tombstoned = key != kTombstoneKey && isTombstoned();
    return PropertyMap(std::make_shared<const Shared>(m_map, key, tombstoned));
}

const Json& PropertyMap::Shared::decode() const {
    std::mutex& mutex = decodeLockFor(this);
    // Claim the build, or wait for the thread that holds it. The lock is held only to claim and
    // to publish: the texts of maps that share it stay readable while this one parses.
    std::shared_ptr<const Shared> from;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (decoded.load(std::memory_order_relaxed)) return value;
            if (!building.load(std::memory_order_relaxed)) {
                building.store(true, std::memory_order_relaxed);
                from = base;
                break;
            }
        }
        building.wait(true, std::memory_order_acquire);
    }
    // Only the claimant changes `text`, `sharedText` and `base`, so they stay as they are while
    // it reads them here. A base map is built first (it takes its own lock, perhaps the same one,
    // which is not held here).
    Json built;
    try {
        if (from) {
            built = copyWithoutKey(from->get(), text);
        } else {
            // The text was checked when it was read, so this parse does not fail; should it
            // throw all the same, the map stays undecoded and the next read tries again.
            const std::string_view whole = sharedText ? *sharedText : text;
            built = parseJsonDocument(whole.substr(offset, length));
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            building.store(false, std::memory_order_relaxed);
        }
        building.notify_all();
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        value = std::move(built);
        base.reset();
        std::string().swap(text);
        sharedText.reset();
        decoded.store(true, std::memory_order_release);
        building.store(false, std::memory_order_release);
    }
    building.notify_all();
    return value;
}

bool PropertyMap::readUndecodedText(void* fn, void (*call)(void*, std::string_view)) const {
    if (isDecoded()) return false;
    const Shared& map = *m_map;
    std::shared_ptr<const std::string> shared;
    {
        std::lock_guard<std::mutex> lock(decodeLockFor(&map));
        if (map.decoded.load(std::memory_order_relaxed) || map.base) return false;
        if (!map.sharedText) {
            // An own text is dropped when the map is decoded: it is read under the lock.
            call(fn, std::string_view(map.text).substr(map.offset, map.length));
            return true;
        }
        // A shared text never changes once its maps may be read; holding it keeps it alive.
        shared = map.sharedText;
    }
    call(fn, std::string_view(*shared).substr(map.offset, map.length));
    return true;
}

const Json* PropertyMap::find(std::string_view key) const { return findKey(json(), key); }

const Json& PropertyMap::at(std::string_view key) const { return valueOrNull(json(), key); }

bool isTombstonedProps(const Json& properties) {
    const Json* v = findKey(properties, kTombstoneKey);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

Json GraphNode::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["type"] = std::string(nodeTypeName(type));
    out["properties"] = properties.json();
    return out;
}

GraphNode GraphNode::fromJson(const Json& json) {
    if (!json.is_object()) throw GraphTypeError("node JSON must be a map");
    const std::string& id = requireText(json, "id", "node");
    const std::string& typeName = requireText(json, "type", "node");
    PropertyMap props = readProperties(json, "node");
    const auto type = nodeTypeFromName(typeName);
    if (!type) throw ArgumentError("no NodeType named \"" + typeName + "\"");
    return {id, *type, std::move(props)};
}

std::string GraphNode::toString() const { return "GraphNode(" + toText(type) + ", " + id + ")"; }

Json GraphEdge::toJson() const {
    Json out = Json::object();
    out["id"] = id;
    out["from"] = from;
    out["to"] = to;
    out["type"] = std::string(edgeTypeName(type));
    out["properties"] = properties.json();
    return out;
}

GraphEdge GraphEdge::fromJson(const Json& json) {
    if (!json.is_object()) throw GraphTypeError("edge JSON must be a map");
    const std::string& id = requireText(json, "id", "edge");
    const std::string& from = requireText(json, "from", "edge");
    const std::string& to = requireText(json, "to", "edge");
    const std::string& typeName = requireText(json, "type", "edge");
    PropertyMap props = readProperties(json, "edge");
    const auto type = edgeTypeFromName(typeName);
    if (!type) throw ArgumentError("no EdgeType named \"" + typeName + "\"");
    return {id, from, to, *type, std::move(props)};
}

std::string GraphEdge::toString() const {
    return "GraphEdge(" + toText(type) + ", " + from + " \u2192 " + to + ")";
}

}  // namespace tambrel::graph
