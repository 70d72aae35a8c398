/*
 * Reads a tag from a node's properties, tolerating missing or mistyped values, and formats it as
 * short text.
 */
#include "graph/tag_record.h"

#include "graph/json_value.h"

namespace tambrel::graph {

std::string TagRecord::toString() const {
    return "Tag(" + (symbol ? *symbol + " " : std::string()) + label + ")";
}

TagRecord tagRecordFromNode(const GraphNode& node) {
    const Json& p = node.properties.json();
    TagRecord tag;
    tag.id = node.id;
    if (auto v = textAt(p, "label")) tag.label = std::string(*v);
    // Assigned even without a color property, so the fallback must come from colorFromHex, not
    // from the field's initial value.
    tag.color = colorFromHex(textAt(p, "color"));
    if (auto v = textAt(p, "symbol")) tag.symbol = std::string(*v);
    if (auto v = textAt(p, "parentId")) tag.parentId = std::string(*v);
    tag.order = intAt(p, "order").value_or(0);
    if (auto v = textAt(p, "importSource")) tag.importSource = std::string(*v);
    if (auto v = textAt(p, "description")) tag.description = std::string(*v);
    const Json* sub = findKey(p, "subsystem");
    // Only a JSON true counts; 1 or "true" gives false.
    tag.subsystem = sub != nullptr && sub->is_boolean() && sub->get<bool>();
    return tag;
}

}  // namespace tambrel::graph
