#include "graph/graph_node.h"

#include "core/errors.h"
#include "graph/graph_errors.h"
#include "graph/json_value.h"

namespace tambrel::graph {
namespace {

const std::shared_ptr<const Json>& emptyMap() {
    static const auto kEmpty = std::make_shared<const Json>(Json::object());
    return kEmpty;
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

PropertyMap::PropertyMap() : m_json(emptyMap()) {}

PropertyMap::PropertyMap(Json object) {
    if (object.is_null()) {
        m_json = emptyMap();
        return;
    }
    if (!object.is_object()) {
        throw GraphTypeError("properties must be a map, got " + std::string(jsonTypeName(object)));
    }
    m_json = std::make_shared<const Json>(std::move(object));
}

const Json* PropertyMap::find(std::string_view key) const { return findKey(*m_json, key); }

const Json& PropertyMap::at(std::string_view key) const { return valueOrNull(*m_json, key); }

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
