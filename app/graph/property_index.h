#pragma once

#include <string_view>
#include <vector>

#include "core/json.h"
#include "graph/small_vec.h"

namespace tambrel::graph::detail {

// A one-pass view of a property map for the stamping and merge rules, which ask many questions
// of each field ("its value", "its stamp", "its conflict list"). Looking those up key by key in
// an ordered map is quadratic; this reads the map once and answers them by field name.
//
// Holds pointers into the map: the map must outlive the index and stay unchanged.
struct FieldEntry {
    std::string_view name;
    const Json* value = nullptr;      // under the user-field key `name`
    const Json* stamp = nullptr;      // under "__hlc." + name
    const Json* conflicts = nullptr;  // under "__conflict." + name
    bool userKey = false;             // `name` is a user-field key of the map
    bool stampKey = false;            // "__hlc." + name is a field stamp key (stampedFieldName)
};

class PropertyIndex {
public:
    explicit PropertyIndex(const Json& props);

    [[nodiscard]] const Json& json() const { return *m_json; }
    [[nodiscard]] const Json* nodeStamp() const { return m_nodeStamp; }
    [[nodiscard]] const Json* edgeStamp() const { return m_edgeStamp; }
    [[nodiscard]] const Json* recordStamp(std::string_view recordKey) const;
    [[nodiscard]] const Json* typeStamp() const { return m_typeStamp; }
    [[nodiscard]] const Json* deletedStamp() const { return m_deletedStamp; }
    [[nodiscard]] const Json* versionVector() const { return m_vv; }
    [[nodiscard]] const Json* tombstone() const { return m_tombstone; }
    [[nodiscard]] bool isTombstoned() const {
        return m_tombstone != nullptr && m_tombstone->is_boolean() && m_tombstone->get<bool>();
    }

    // Entries in the order their names first appear among the keys.
    [[nodiscard]] const SmallVec<FieldEntry, 16>& fields() const { return m_fields; }
    [[nodiscard]] const FieldEntry* field(std::string_view name) const;
    // The user-field keys in key order.
    [[nodiscard]] const SmallVec<std::string_view, 16>& userKeys() const { return m_userKeys; }

private:
    FieldEntry& entry(std::string_view name);

    const Json* m_json;
    const Json* m_nodeStamp = nullptr;
    const Json* m_edgeStamp = nullptr;
    const Json* m_typeStamp = nullptr;
    const Json* m_deletedStamp = nullptr;
    const Json* m_vv = nullptr;
    const Json* m_tombstone = nullptr;
    SmallVec<FieldEntry, 16> m_fields;
    SmallVec<std::string_view, 16> m_userKeys;
};

}  // namespace tambrel::graph::detail
