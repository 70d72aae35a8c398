/*
 * Turns the raw JSON of a portable document into what an inspector lists: matching members, record
 * sections, titles, graph groups and a headspace object. Lookups go through two tolerant readers,
 * so a missing key or a value of an unexpected type ends as an empty text or a null pointer, not
 * an exception. InspectorNames is built from the document first and then passed to
 * inspectorRecordTitle, which uses it to turn the ids in a record into names. Nothing is kept
 * between calls, and the results are copies that do not refer back to the document.
 */
#include "export/portable_inspector_model.h"

#include <QtCore/QString>
#include <algorithm>
#include <map>

namespace tambrel::exporting {

namespace {

// A missing key, a value that is not text and an empty text all come back as "", so callers cannot
// tell them apart. find() on a value that is not an object yields end(), so no type check is
// needed first.
std::string textOf(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The pointer refers into `object` and holds only while that document lives unchanged. A key
// present with a JSON null gives a non-null pointer, so callers still check the type.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The graph of this application's extension block, when the document carries one.
const Json* extensionGraph(const Json& document) {
    // Each step runs only if the one before found something; a block of the wrong type ends the
    // walk with null as a missing one does.
    const Json* ext = member(document, "extensions");
    const Json* app = ext ? member(*ext, "com.tambrel.app") : nullptr;
    return app ? member(*app, "graph") : nullptr;
}

}  // namespace

bool inspectorMemberMatches(const Json& m, const InspectorMemberFilter& filter,
                            const Json& document) {
    if (!m.is_object()) return false;
    const Json* archived = member(m, "archived");
    // Only a boolean true hides a member; "archived" as a text or a number counts as not archived.
    if (!filter.showArchived && archived && archived->is_boolean() && archived->get<bool>()) {
        return false;
    }
    // A filter applies as soon as the optional holds a value, even an empty text; only nullopt
    // switches it off.
    if (filter.systemId && textOf(m, "system_id") != *filter.systemId) return false;
    if (filter.groupId) {
        const std::string id = textOf(m, "id");
        const Json* memberships = member(document, "group_memberships");
        // Membership is stored apart from the member, so the document's list is scanned for a pair
        // of this group and this id. Without such a list nobody is in the group.
        const bool inGroup =
            memberships && memberships->is_array() &&
            std::any_of(memberships->begin(), memberships->end(), [&](const Json& g) {
                return g.is_object() && textOf(g, "group_id") == *filter.groupId &&
                       textOf(g, "member_id") == id;
            });
        if (!inGroup) return false;
    }
    if (filter.query.empty()) return true;
    // The blanks keep the end of one field from running into the start of the next. QString does
    // the lowercasing because it handles letters beyond ASCII, which a bytewise pass over UTF-8
    // would not.
    const QString haystack =
        QString::fromStdString(textOf(m, "name") + " " + textOf(m, "display_name") + " " +
                               textOf(m, "pronouns") + " " + textOf(m, "description"));
    return haystack.toLower().contains(QString::fromStdString(filter.query).toLower());
}

std::vector<InspectorSection> inspectorRecordSections(const Json& document) {
    std::vector<InspectorSection> sections;
    if (!document.is_object()) return sections;
    for (auto it = document.begin(); it != document.end(); ++it) {
        // The key test comes first because "members" has its own browser; texts, objects and empty
        // lists such as "notes": [] make no section.
        if (it.key() == "members" || !it->is_array() || it->empty()) continue;
        InspectorSection section;
        section.key = it.key();
        section.title = it.key();
        std::replace(section.title.begin(), section.title.end(), '_', ' ');
        for (const Json& record : *it) {
            if (record.is_object()) section.records.push_back(record);
        }
        // The section is added even if no element was an object: a list holding only 5 gives a
        // section with no records.
        sections.push_back(std::move(section));
    }
    return sections;
}

InspectorNames::InspectorNames(const Json& document) {
    // The map does two jobs: a later assignment to an id replaces the earlier one, and iteration
    // runs in id order, which the binary search in nameOf needs.
    std::map<std::string, std::string> byId;
    const auto list = [&](const char* key) -> const Json* {
        const Json* value = member(document, key);
        return value && value->is_array() ? value : nullptr;
    };
    // The graph extension first, so that the records' own names win where both name an id.
    const Json* graph = extensionGraph(document);
    const Json* nodes = graph ? member(*graph, "nodes") : nullptr;
    if (nodes && nodes->is_array()) {
        for (const Json& node : *nodes) {
            const std::string id = textOf(node, "id");
            const Json* props = member(node, "properties");
            if (id.empty() || !props) continue;
            // The first non-empty text wins, so a node with an empty "displayName" and the label
            // "Lanterns" is named "Lanterns".
            for (const char* key : {"displayName", "name", "label"}) {
                std::string name = textOf(*props, key);
                if (name.empty()) continue;
                byId[id] = std::move(name);
                break;
            }
        }
    }
    if (const Json* groups = list("groups")) {
        for (const Json& group : *groups) {
            std::string name = textOf(group, "name");
            // An empty name must not be stored, or it would wipe out the name the graph gave this
            // id.
            if (!name.empty()) byId[textOf(group, "id")] = std::move(name);
        }
    }
    // Members come last, so a member's name wins over a group's where both use the same id.
    if (const Json* members = list("members")) {
        for (const Json& m : *members) {
            std::string name = textOf(m, "display_name");
            if (name.empty()) name = textOf(m, "name");
            if (!name.empty()) byId[textOf(m, "id")] = std::move(name);
        }
    }
    // Records without an id were all filed under "", which identifies nothing; dropping it once
    // here spares a check in each loop.
    byId.erase(std::string());
    m_byId.assign(byId.begin(), byId.end());
}

std::optional<std::string> InspectorNames::nameOf(const std::string& id) const {
    // lower_bound gives the first entry whose id is not less than the one sought, which may be a
    // different id, hence the equality test after it.
    const auto it = std::lower_bound(
        m_byId.begin(), m_byId.end(), id,
        [](const auto& entry, const std::string& key) { return entry.first < key; });
    if (it == m_byId.end() || it->first != id) return std::nullopt;
    return it->second;
}

std::string InspectorNames::nameOrId(const std::string& id) const {
    return nameOf(id).value_or(id);
}

std::string inspectorRecordTitle(const Json& record, const std::string& sectionKey,
                                 const InspectorNames& names) {
    for (const char* key : {"name", "title", "message"}) {
        const Json* value = member(record, key);
        if (!value || value->is_null()) continue;
        // A number or other non-text value is shown as its JSON text, so a name of 5 becomes "5".
        if (!value->is_string()) return value->dump();
        if (!value->get_ref<const std::string&>().empty()) return value->get<std::string>();
    }
    const std::string memberId = textOf(record, "member_id");
    const std::string groupId = textOf(record, "group_id");
    // This must precede the single member_id case below, which would otherwise title a membership
    // by its member alone.
    if (!memberId.empty() && !groupId.empty()) {
        return names.nameOrId(memberId) + " · " + names.nameOrId(groupId);
    }
    if (const Json* assignments = member(record, "assignments");
        assignments && assignments->is_array() && !assignments->empty()) {
        std::string joined;
        for (const Json& assignment : *assignments) {
            const std::string id = textOf(assignment, "member_id");
            // Entries without a member id are skipped, and if that leaves nothing the record falls
            // through to the later choices rather than getting an empty title.
            if (id.empty()) continue;
            joined += (joined.empty() ? "" : ", ") + names.nameOrId(id);
        }
        if (!joined.empty()) return joined;
    }
    if (!memberId.empty()) return names.nameOrId(memberId);
    if (const Json* id = member(record, "id"); id && !id->is_null()) {
        if (!id->is_string()) return id->dump();
        // The lookup matters for a record whose own name is empty but whose id the graph names:
        // "t1" then reads "Lanterns".
        return names.nameOrId(id->get<std::string>());
    }
    return sectionKey;
}

std::vector<InspectorGraphGroup> documentGraphGroups(const Json& document) {
    std::vector<InspectorGraphGroup> groups;
    const Json* graph = extensionGraph(document);
    const Json* nodes = graph ? member(*graph, "nodes") : nullptr;
    if (!nodes || !nodes->is_array()) return groups;
    for (const Json& node : *nodes) {
        // A group without an id could never be the target of an edge, so it is left out.
        if (textOf(node, "type") != "group" || textOf(node, "id").empty()) continue;
        groups.push_back({node, {}});
    }
    // graph cannot be null here, since nodes was found through it.
    const Json* edges = member(*graph, "edges");
    if (groups.empty() || !edges || !edges->is_array()) return groups;
    for (const Json& edge : *edges) {
        if (textOf(edge, "type") != "inGroup") continue;
        const std::string to = textOf(edge, "to");
        const std::string from = textOf(edge, "from");
        if (from.empty()) continue;
        // There is no break after a match, so if two group nodes share an id, both receive the
        // member. Edges that end at no listed group add nothing.
        for (InspectorGraphGroup& group : groups) {
            if (textOf(group.node, "id") != to) continue;
            // Repeated edges count once, and the first one fixes the member's place in the list.
            if (std::find(group.memberIds.begin(), group.memberIds.end(), from) ==
                group.memberIds.end()) {
                group.memberIds.push_back(from);
            }
        }
    }
    return groups;
}

std::optional<Json> documentHeadspace(const Json& document) {
    const Json* graph = extensionGraph(document);
    const Json* nodes = graph ? member(*graph, "nodes") : nullptr;
    if (!nodes || !nodes->is_array()) return std::nullopt;
    for (const Json& node : *nodes) {
        if (textOf(node, "type") != "system") continue;
        const Json* props = member(node, "properties");
        const Json* headspace = props ? member(*props, "headspace") : nullptr;
        // A system node without a headspace object does not end the search; the next system node
        // is tried.
        if (headspace && headspace->is_object()) return *headspace;
    }
    return std::nullopt;
}

}  // namespace tambrel::exporting
