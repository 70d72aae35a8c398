/*
 * Sorts the keys of one property map in a single pass into user fields, their stamps and
 * conflicts, and the record's own markers. Value, stamp and conflicts of one field meet in one
 * entry, whichever key comes first. A second step links fields whose stamp key is also a reserved
 * one. The index holds pointers into the map instead of copies of its values, so the map must
 * outlive it unchanged.
 */
#include "graph/property_index.h"

#include "graph/graph_node.h"

namespace tambrel::graph::detail {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

PropertyIndex::PropertyIndex(const Json& props) : m_json(&props) {
    // Anything but an object gives an index without fields, not an error.
    if (!props.is_object()) return;
    const auto& map = props.get_ref<const Json::object_t&>();
    for (const auto& [key, value] : map) {
        const std::string_view k = key;
        // Every reserved key begins with "__"; most keys are plain user fields.
        if (k.size() < 2 || k[0] != '_' || k[1] != '_') {
            FieldEntry& e = entry(k);
            e.value = &value;
            e.userKey = true;
            m_userKeys.push_back(k);
            continue;
        }
        if (startsWith(k, kStampPrefix)) {
            // The reserved stamp keys are matched before the general case, which would treat
            // "__hlc.node" as the stamp of a field "node" and leave m_nodeStamp unset.
            if (k == kNodeStampKey) {
                m_nodeStamp = &value;
            } else if (k == kEdgeStampKey) {
                m_edgeStamp = &value;
            } else if (k == kTypeStampKey) {
                m_typeStamp = &value;
            } else if (k == kDeletedStampKey) {
                m_deletedStamp = &value;
            } else {
                const std::string_view rest = k.substr(kStampPrefix.size());
                if (isUserField(rest)) {
                    // A stamp alone is enough to create the entry, so finding an entry does not
                    // prove that the field has a value.
                    FieldEntry& e = entry(rest);
                    e.stamp = &value;
                    e.stampKey = true;
                }
            }
        } else if (startsWith(k, kConflictPrefix)) {
            entry(k.substr(kConflictPrefix.size())).conflicts = &value;
        } else if (k == kVersionVectorKey) {
            m_vv = &value;
        } else if (k == kTombstoneKey) {
            m_tombstone = &value;
        } else {
            // A key such as "__type" that matched nothing above is a user field despite its
            // underscores.
            FieldEntry& e = entry(k);
            e.value = &value;
            e.userKey = true;
            m_userKeys.push_back(k);
        }
    }
    // A user field whose stamp key is a reserved key ("node" -> "__hlc.node") reads that key as
    // its stamp, as a plain lookup of "__hlc." + name would.
    for (auto& e : m_fields) {
        // This has to wait for the whole map, since a stamp may come after its field.
        if (e.stamp != nullptr || !e.userKey) continue;
        if (e.name == "node") e.stamp = m_nodeStamp;
        if (e.name == "edge") e.stamp = m_edgeStamp;
        if (e.name == "__type") e.stamp = m_typeStamp;
        if (e.name == "__deleted") e.stamp = m_deletedStamp;
    }
}

const Json* PropertyIndex::recordStamp(std::string_view recordKey) const {
    if (recordKey == kNodeStampKey) return m_nodeStamp;
    if (recordKey == kEdgeStampKey) return m_edgeStamp;
    return nullptr;
}

FieldEntry& PropertyIndex::entry(std::string_view name) {
    for (auto& e : m_fields) {
        if (e.name == name) return e;
    }
    m_fields.push_back(FieldEntry{name});
    return m_fields.back();
}

const FieldEntry* PropertyIndex::field(std::string_view name) const {
    for (const auto& e : m_fields) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

}  // namespace tambrel::graph::detail
