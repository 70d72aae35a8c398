/*
 * Turns graph nodes into custom field definitions and into the field values of one member, and
 * publishes both as async providers. Definitions are read node by node and then sorted, while
 * values come straight from the member's "customFields" map and are not checked against the
 * definitions. Both provider builders watch the graph version and the viewed store, and give an
 * empty result when there is no store.
 */
#include "fronts/custom_field_defs.h"

#include <algorithm>

#include "graph/json_value.h"
#include "graph/property_readers.h"
#include "graph/text_order.h"

namespace tambrel::fronts {

std::string_view nameOf(CustomFieldType type) {
    switch (type) {
        case CustomFieldType::Text:
            return "text";
        case CustomFieldType::MemberConnection:
            return "memberConnection";
        case CustomFieldType::Color:
            return "color";
        case CustomFieldType::Hyperlink:
            return "hyperlink";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "text";
}

CustomFieldType customFieldTypeFromName(std::optional<std::string_view> name) {
    if (!name) return CustomFieldType::Text;
    // Compares against nameOf, so reading and writing share one set of names. A new kind must be
    // added to this list as well, or its stored name would read back as Text.
    for (CustomFieldType t : {CustomFieldType::Text, CustomFieldType::MemberConnection,
                              CustomFieldType::Color, CustomFieldType::Hyperlink}) {
        if (*name == nameOf(t)) return t;
    }
    return CustomFieldType::Text;
}

std::string_view descriptionOf(CustomFieldType type) {
    switch (type) {
        case CustomFieldType::Text:
            return "Free-form markdown.";
        case CustomFieldType::MemberConnection:
            return "Link to another member.";
        case CustomFieldType::Color:
            return "Hex color with a swatch.";
        case CustomFieldType::Hyperlink:
            return "URL, opens externally.";
    }
    return "";
}

std::string CustomFieldDef::toString() const {
    return "CustomFieldDef(" + label + ", " + id + ", " + std::string(nameOf(type)) + ")";
}

CustomFieldDef customFieldDefFromNode(const graph::GraphNode& node) {
    const Json& p = node.properties.json();
    CustomFieldDef def;
    def.id = node.id;
    def.label = graph::readOptionalText(p, "label").value_or("");
    def.order = graph::readOptionalInt(p, "order").value_or(0);
    def.symbol = graph::readOptionalText(p, "symbol");
    // A type that is not text counts as no name here, so {"type":7} gives Text, whereas
    // {"order":"1"} throws above.
    def.type = customFieldTypeFromName(graph::textAt(p, "type"));
    return def;
}

std::vector<CustomFieldDef> customFieldDefs(const graph::InMemoryGraphStore& store) {
    std::vector<CustomFieldDef> defs;
    for (const graph::GraphNode& node : store.nodesOfType(graph::NodeType::CustomField)) {
        defs.push_back(customFieldDefFromNode(node));
    }
    // The sort is stable, so definitions with equal order and label keep the store's order. A
    // missing order counts as 0: "c" without one ties with "b" at 0, and the labels then put b
    // first.
    std::stable_sort(defs.begin(), defs.end(),
                     [](const CustomFieldDef& a, const CustomFieldDef& b) {
                         if (a.order != b.order) return a.order < b.order;
                         return graph::textLess(a.label, b.label);
                     });
    return defs;
}

CustomFieldValues memberCustomFields(const graph::InMemoryGraphStore& store,
                                     std::string_view memberId) {
    CustomFieldValues out;
    const auto node = store.nodeById(memberId);
    if (!node) return out;
    // The pointer leads into the JSON held by node, so node must stay in scope until the loop is
    // done.
    const Json* fields = graph::findKey(node->properties.json(), "customFields");
    if (fields == nullptr || !fields->is_object()) return out;
    for (const auto& [key, value] : fields->items()) {
        if (value.is_null()) {
            // A null still produces a pair: {"f2":"x","f1":null} gives two entries, not one.
            out.emplace_back(key, "");
        } else if (value.is_string()) {
            out.emplace_back(key, value.get<std::string>());
        } else {
            // One wrong value fails the whole read, and the pairs gathered so far are lost with
            // it.
            graph::throwWrongType("customFields." + key, value, "text");
        }
    }
    return out;
}

QCoro::Task<std::vector<CustomFieldDef>> buildCustomFieldDefs(state::Ref ref) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return std::vector<CustomFieldDef>{};
    co_return customFieldDefs(*store);
}

// The id is taken by value so that the coroutine frame owns the text that memberCustomFields
// views.
QCoro::Task<CustomFieldValues> buildMemberCustomFields(state::Ref ref, std::string memberId) {
    ref.watch(systems::graphVersionProvider);
    const systems::StoreRef store = ref.watch(systems::viewStoreProvider);
    if (!store) co_return CustomFieldValues{};
    co_return memberCustomFields(*store, memberId);
}

const state::AsyncProvider<std::vector<CustomFieldDef>> customFieldDefsProvider{
    "customFieldDefsProvider",
    buildCustomFieldDefs,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

const state::AsyncProviderFamily<CustomFieldValues, std::string> memberCustomFieldsProvider{
    "memberCustomFieldsProvider",
    buildMemberCustomFields,
    {.dependencies = state::dependsOn({&systems::viewStoreProvider})}};

}  // namespace tambrel::fronts
