#include "export/portable_inspector_model.h"

#include <QtCore/QString>
#include <algorithm>

namespace tambrel::exporting {

namespace {

std::string textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

bool inspectorMemberMatches(const Json& m, const InspectorMemberFilter& filter,
                            const Json& document) {
    if (!m.is_object()) return false;
    const Json* archived = member(m, "archived");
    if (!filter.showArchived && archived && archived->is_boolean() && archived->get<bool>()) {
        return false;
    }
    if (filter.systemId && textOf(m, "system_id") != *filter.systemId) return false;
    if (filter.groupId) {
        const std::string id = textOf(m, "id");
        const Json* memberships = member(document, "group_memberships");
        const bool inGroup =
            memberships && memberships->is_array() &&
            std::any_of(memberships->begin(), memberships->end(), [&](const Json& g) {
                return g.is_object() && textOf(g, "group_id") == *filter.groupId &&
                       textOf(g, "member_id") == id;
            });
        if (!inGroup) return false;
    }
    if (filter.query.empty()) return true;
    const QString haystack = QString::fromStdString(
        textOf(m, "name") + " " + textOf(m, "display_name") + " " + textOf(m, "pronouns") + " " +
        textOf(m, "description"));
    return haystack.toLower().contains(QString::fromStdString(filter.query).toLower());
}

std::vector<InspectorSection> inspectorRecordSections(const Json& document) {
    std::vector<InspectorSection> sections;
    if (!document.is_object()) return sections;
    for (auto it = document.begin(); it != document.end(); ++it) {
        if (it.key() == "members" || !it->is_array() || it->empty()) continue;
        InspectorSection section;
        section.key = it.key();
        section.title = it.key();
        std::replace(section.title.begin(), section.title.end(), '_', ' ');
        for (const Json& record : *it) {
            if (record.is_object()) section.records.push_back(record);
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

std::string inspectorRecordTitle(const Json& record, const std::string& sectionKey) {
    for (const char* key : {"name", "title", "message", "id"}) {
        const Json* value = member(record, key);
        if (!value || value->is_null()) continue;
        return value->is_string() ? value->get<std::string>() : value->dump();
    }
    return sectionKey;
}

std::optional<Json> documentHeadspace(const Json& document) {
    const Json* ext = member(document, "extensions");
    const Json* app = ext ? member(*ext, "com.tambrel.app") : nullptr;
    const Json* graph = app ? member(*app, "graph") : nullptr;
    const Json* nodes = graph ? member(*graph, "nodes") : nullptr;
    if (!nodes || !nodes->is_array()) return std::nullopt;
    for (const Json& node : *nodes) {
        if (textOf(node, "type") != "system") continue;
        const Json* props = member(node, "properties");
        const Json* headspace = props ? member(*props, "headspace") : nullptr;
        if (headspace && headspace->is_object()) return *headspace;
    }
    return std::nullopt;
}

}  // namespace tambrel::exporting
