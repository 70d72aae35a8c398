#pragma once

// Custom field definitions (customField nodes) and the custom field values of one node, as the
// field editor and the member screens read them back.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/state/state_container.h"
#include "graph/graph_node.h"
#include "graph/in_memory_graph_store.h"
#include "systems/graph_version.h"
#include "systems/system_session.h"

namespace tambrel::fronts {

// The kinds of custom field, in this order.
enum class CustomFieldType { Text, MemberConnection, Color, Hyperlink };

// Bare names as stored ("text", "memberConnection", "color", "hyperlink").
[[nodiscard]] std::string_view nameOf(CustomFieldType type);
// The member of that exact name; anything else (none, "", "Color") reads as text.
[[nodiscard]] CustomFieldType customFieldTypeFromName(std::optional<std::string_view> name);
// What the field editor says of each kind ("Free-form markdown.", ...).
[[nodiscard]] std::string_view descriptionOf(CustomFieldType type);

// One custom field definition, read from a customField node. Equal when every field is equal.
struct CustomFieldDef {
    std::string id;
    std::string label;
    int64_t order = 0;
    std::optional<std::string> symbol;
    CustomFieldType type = CustomFieldType::Text;

    // "CustomFieldDef(" + label + ", " + id + ", " + bare type name + ")".
    [[nodiscard]] std::string toString() const;
    bool operator==(const CustomFieldDef&) const = default;
};

// Reads a customField node. "label", "order" and "symbol" take their defaults when missing or
// null and throw GraphTypeError when of another type; "type" is read leniently.
[[nodiscard]] CustomFieldDef customFieldDefFromNode(const graph::GraphNode& node);

// Every live customField node as a definition, by order, then by label (case-sensitive text
// order).
[[nodiscard]] std::vector<CustomFieldDef> customFieldDefs(const graph::InMemoryGraphStore& store);

// Field id -> value text, in stored order.
using CustomFieldValues = std::vector<std::pair<std::string, std::string>>;

// The "customFields" map of the live node of that id (any kind): each value as text, a null
// value as "". Empty when the node is missing or "customFields" is not a map. Throws
// GraphTypeError for a value that is neither text nor null.
[[nodiscard]] CustomFieldValues memberCustomFields(const graph::InMemoryGraphStore& store,
                                                   std::string_view memberId);

// ---- Providers ------------------------------------------------------------------------------

QCoro::Task<std::vector<CustomFieldDef>> buildCustomFieldDefs(state::Ref ref);
QCoro::Task<CustomFieldValues> buildMemberCustomFields(state::Ref ref, std::string memberId);

extern const state::AsyncProvider<std::vector<CustomFieldDef>> customFieldDefsProvider;

extern const state::AsyncProviderFamily<CustomFieldValues, std::string> memberCustomFieldsProvider;

}  // namespace tambrel::fronts
