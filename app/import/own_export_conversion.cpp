/*
 * Turns the application's own JSON export, in either of its two shapes, into one portable
 * document. convertOwnExport picks the shape and hands the export to convertGraph or
 * convertStructured, which build lists of records through the shared record helpers and pass them
 * to portableDocument. The two differ mainly in where links live: the graph has edges and joined
 * text, while the older shape has id lists inside each record. Lookups go through at, which gives
 * a null value for an absent key, so absent and null fields take the same path. A value of the
 * wrong kind in a structural place ends the whole conversion with FormatError.
 */
#include "import/own_export_conversion.h"

#include <map>
#include <vector>

#include "export/portable_document.h"
#include "export/portable_time.h"
#include "graph/json_value.h"
#include "import/import_time.h"

namespace tambrel::importing {

namespace {

constexpr std::string_view kOwnApp = exporting::kTambrelExtensionKey;  // "com.tambrel.app"

// The view is passed with its length because a string_view need not end in a zero byte.
[[noreturn]] void wrongKind(std::string_view what) {
    throw FormatError(QStringLiteral("The export's %1 has the wrong kind of value.")
                          .arg(QString::fromUtf8(what.data(), static_cast<qsizetype>(what.size()))));
}

// One static null gives at something to refer to when a key is absent, so its callers can keep the
// returned reference without a copy.
const Json& nullJson() {
    static const Json kNull;
    return kNull;
}

// The result refers into `object` or to the static null, so it is valid only while `object` lives
// and is not changed.
const Json& at(const Json& object, std::string_view key) {
    const Json* v = graph::findKey(object, key);
    return v == nullptr ? nullJson() : *v;
}

// Milliseconds or an ISO 8601 text (local time without an offset) as UTC text; null for
// anything else.
Json timeText(const Json& value) {
    try {
        // Only whole numbers count as milliseconds: 0 gives 1970-01-01T00:00:00.000Z, while 1.5 is
        // neither an integer nor a text and ends as null.
        if (graph::isInteger(value)) return exporting::formatIsoTime(value.get<int64_t>());
    } catch (const Error&) {
        // A number the formatter rejects becomes a null time, so one bad value does not stop the
        // conversion.
        return Json();
    }
    if (!value.is_string()) return Json();
    const auto text = utcTimeText(value.get_ref<const std::string&>());
    return text ? Json(*text) : Json();
}

// A text value, "" when absent or null; another kind is a type error.
std::string textOrEmpty(const Json& object, std::string_view key, std::string_view what) {
    const Json& v = at(object, key);
    if (v.is_null()) return {};
    if (!v.is_string()) wrongKind(what);
    return v.get<std::string>();
}

// The list under `key`: absent or null is empty, another kind a type error.
const Json& listAt(const Json& object, std::string_view key) {
    static const Json kEmpty = Json::array();
    const Json& v = at(object, key);
    if (v.is_null()) return kEmpty;
    if (!v.is_array()) wrongKind(key);
    return v;
}

Json privateLevel() { return Json{{"level", "private"}}; }

// Both shapes start their records here, so each gets a reference back to its place in the export
// and is marked private, whatever the export says about it.
Json recordStart(const std::string& id, std::string_view collection) {
    Json record = Json::object();
    record["id"] = id;
    record["source_refs"] = Json::array(
        {Json{{"app", std::string(kOwnApp)}, {"collection", std::string(collection)}, {"id", id}}});
    record["privacy"] = privateLevel();
    return record;
}

// The graph's version of recordStart. It also keeps the node's properties whole under the
// application's key, so fields without a portable counterpart are not lost. Properties that are
// not an object become an empty one. A node id that is present but not a text throws.
Json nodeRecordStart(const Json& node) {
    const std::string id = textOrEmpty(node, "id", "node id");
    Json record = recordStart(id, textOrEmpty(node, "type", "node type"));
    const Json& properties = at(node, "properties");
    Json extension = Json::object();
    extension["properties"] = properties.is_object() ? properties : Json::object();
    record["extensions"] = Json{{std::string(kOwnApp), std::move(extension)}};
    return record;
}

const Json& propertiesOf(const Json& node) {
    static const Json kEmpty = Json::object();
    const Json& p = at(node, "properties");
    return p.is_object() ? p : kEmpty;
}

// "label" when a non-empty text, else "symbol", else "".
std::string tagName(const Json& source) {
    // The label is checked strictly and the symbol leniently: a label of 3 throws, a symbol of 3
    // gives an empty name. With label "" and symbol "★" the name is "★".
    const Json& label = at(source, "label");
    if (!label.is_null() && !label.is_string()) wrongKind("tag label");
    if (label.is_string() && !label.get_ref<const std::string&>().empty()) return label.get<std::string>();
    const Json& symbol = at(source, "symbol");
    return symbol.is_string() ? symbol.get<std::string>() : std::string();
}

// Ids that are not texts are written as their JSON form, so the number 7 becomes "7" and matches a
// text id "7".
std::string idText(const Json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

// The lists are taken by value and moved in, so callers should hand them over with std::move. The
// export is copied whole, which keeps what the records leave out.
Json portableDocument(Json systems, Json members, Json groups, Json memberships, Json periods,
                      Json notes, const Json& exported) {
    Json out = Json::object();
    out["ferrywick_version"] = std::string(exporting::kPortableVersion);
    out["producer"] = Json{{"app_id", "tambrel"}, {"app", "Tambrel"}};
    out["systems"] = std::move(systems);
    out["members"] = std::move(members);
    out["groups"] = std::move(groups);
    out["group_memberships"] = std::move(memberships);
    out["front_periods"] = std::move(periods);
    out["notes"] = std::move(notes);
    out["assets"] = Json::array();
    out["source_document"] = exported;
    out["warnings"] = Json::array();
    return out;
}

Json memberRecord(Json record, const std::string& systemId, const Json& p) {
    record["system_id"] = systemId;
    // The name is a text in every record, "" when there is none, while the fields below pass
    // through as they are and may be null.
    record["name"] = at(p, "name").is_string() ? at(p, "name") : Json("");
    record["display_name"] = at(p, "displayName");
    record["description"] = at(p, "desc");
    record["pronouns"] = at(p, "pronouns");
    record["color"] = at(p, "color");
    // Only the boolean true counts as archived; a text such as "yes" gives false.
    record["archived"] = at(p, "archived") == Json(true);
    return record;
}

Json groupRecord(Json record, const std::string& systemId, const Json& p) {
    record["system_id"] = systemId;
    record["name"] = tagName(p);
    record["color"] = at(p, "color");
    // The key is left out for a group without a parent instead of being written as null. The
    // parent is not checked against the groups in the export.
    if (const Json& parent = at(p, "parentId"); !parent.is_null()) record["parent_group_id"] = parent;
    return record;
}

Json noteRecord(Json record, const std::string& systemId, const Json& p) {
    record["system_id"] = systemId;
    record["title"] = at(p, "title");
    record["body"] = at(p, "content");
    record["created_at"] = timeText(at(p, "createdAt"));
    record["updated_at"] = timeText(at(p, "updatedAt"));
    return record;
}

// Sorts the nodes by type first, so each list below is built in one pass and keeps the file's
// order within its type. Types that are not asked for are left out of the record lists.
Json convertGraph(const Json& exported, const Json& graph) {
    // The pointers refer to nodes inside `graph`, which must stay unchanged until the conversion
    // ends.
    std::map<std::string, std::vector<const Json*>> byType;
    const Json& nodes = listAt(graph, "nodes");
    for (const Json& node : nodes) {
        if (!node.is_object()) continue;
        const Json& type = at(node, "type");
        // Nodes without a text type are filed under "", which no lookup below asks for.
        byType[type.is_string() ? type.get<std::string>() : std::string()].push_back(&node);
    }
    const auto ofType = [&](const char* type) -> const std::vector<const Json*>& {
        static const std::vector<const Json*> kNone;
        const auto it = byType.find(type);
        return it == byType.end() ? kNone : it->second;
    };

    const auto& systemNodes = ofType("system");
    // Records refer to the first system node even when there are several. The fallback "system"
    // must equal the id of the default system added below, or the records would point at a system
    // the document does not hold.
    const std::string systemId =
        systemNodes.empty() ? std::string("system") : textOrEmpty(*systemNodes.front(), "id", "system id");

    Json systems = Json::array();
    for (const Json* node : systemNodes) {
        const Json& p = propertiesOf(*node);
        Json record = nodeRecordStart(*node);
        const Json& username = at(p, "username");
        const Json& name = at(p, "name");
        // A text username wins over the name even when it is empty.
        record["name"] = username.is_string() ? username : name.is_string() ? name : Json("Tambrel system");
        record["description"] = at(p, "desc");
        record["color"] = at(p, "color");
        systems.push_back(std::move(record));
    }
    if (systems.empty()) {
        // Nothing in the export stands behind this system, so it carries no source_refs.
        systems.push_back(Json{{"id", "system"}, {"name", "Tambrel system"}, {"privacy", privateLevel()}});
    }

    Json members = Json::array();
    for (const Json* node : ofType("member")) {
        members.push_back(memberRecord(nodeRecordStart(*node), systemId, propertiesOf(*node)));
    }
    Json groups = Json::array();
    for (const Json* node : ofType("tag")) {
        groups.push_back(groupRecord(nodeRecordStart(*node), systemId, propertiesOf(*node)));
    }
    Json memberships = Json::array();
    for (const Json& edge : listAt(graph, "edges")) {
        // Only taggedWith edges are memberships. Their ends are copied without a check, so a
        // membership may name a group that is not in the document.
        if (!edge.is_object() || at(edge, "type") != Json("taggedWith")) continue;
        memberships.push_back(
            Json{{"id", at(edge, "id")}, {"member_id", at(edge, "from")}, {"group_id", at(edge, "to")}});
    }
    Json periods = Json::array();
    for (const Json* node : ofType("frontEvent")) {
        const Json& p = propertiesOf(*node);
        Json record = nodeRecordStart(*node);
        record["system_id"] = systemId;
        Json assignments = Json::array();
        // One assignment per id, in the order of the roles: memberIds ["m1"], coFrontIds ["m2"]
        // and coConsciousIds [7] give m1 as primary, m2 as co_front and "7" as co_conscious. A
        // value that is not a list is passed over here, where the structured shape throws.
        for (const auto& [key, role] : {std::pair{"memberIds", "primary"}, std::pair{"coFrontIds", "co_front"},
                                        std::pair{"coConsciousIds", "co_conscious"}}) {
            const Json& ids = at(p, key);
            if (!ids.is_array()) continue;
            for (const Json& id : ids) assignments.push_back(Json{{"member_id", idText(id)}, {"front_role", role}});
        }
        record["assignments"] = std::move(assignments);
        record["started_at"] = timeText(at(p, "startTime"));
        record["ended_at"] = timeText(at(p, "endTime"));
        periods.push_back(std::move(record));
    }
    Json notes = Json::array();
    for (const Json* node : ofType("journalEntry")) {
        const Json& p = propertiesOf(*node);
        Json record = noteRecord(nodeRecordStart(*node), systemId, p);
        const Json& ids = at(p, "memberIds");
        // In the graph a journal entry holds its members as one text joined by "||", so a list
        // here is a type error.
        if (!ids.is_null() && !ids.is_string()) wrongKind("journal entry's member ids");
        if (ids.is_string() && !ids.get_ref<const std::string&>().empty()) {
            const std::string& text = ids.get_ref<const std::string&>();
            // The first id becomes the author: in "m1||m2" the separator is at 2, so the text is
            // cut to "m1". Without a separator find gives npos and the whole text is kept. The
            // other ids remain in the extension's properties.
            record["author_member_id"] = text.substr(0, text.find("||"));
        }
        notes.push_back(std::move(record));
    }
    return portableDocument(std::move(systems), std::move(members), std::move(groups),
                            std::move(memberships), std::move(periods), std::move(notes), exported);
}

Json convertStructured(const Json& exported) {
    const Json& system = at(exported, "system");
    // Reached with a system that is not an object only when "members" is a list, since
    // convertOwnExport lets the export through on either sign.
    if (!system.is_null() && !system.is_object()) wrongKind("system");
    std::string systemId = "system";
    if (system.is_object()) {
        const Json& id = at(system, "id");
        if (!id.is_null() && !id.is_string()) wrongKind("system id");
        if (id.is_string()) systemId = id.get<std::string>();
    }

    Json members = Json::array();
    Json memberships = Json::array();
    for (const Json& m : listAt(exported, "members")) {
        if (!m.is_object()) continue;
        const std::string id = idText(at(m, "id"));
        members.push_back(memberRecord(recordStart(id, "member"), systemId, m));
        for (const Json& tagId : listAt(m, "tagIds")) {
            const std::string tag = idText(tagId);
            // This shape has no edges, so the membership id is made from both ends, as in
            // "membership:m1:t2". The same export therefore gives the same ids each time.
            memberships.push_back(
                Json{{"id", "membership:" + id + ":" + tag}, {"member_id", id}, {"group_id", tag}});
        }
    }
    Json groups = Json::array();
    for (const Json& t : listAt(exported, "tags")) {
        if (!t.is_object()) continue;
        groups.push_back(groupRecord(recordStart(idText(at(t, "id")), "tag"), systemId, t));
    }
    Json periods = Json::array();
    for (const Json& f : listAt(exported, "frontHistory")) {
        if (!f.is_object()) continue;
        Json record = recordStart(idText(at(f, "id")), "frontEvent");
        record["system_id"] = systemId;
        Json assignments = Json::array();
        // Only memberIds is read in this shape, so each fronting member gets the primary role.
        for (const Json& id : listAt(f, "memberIds")) {
            assignments.push_back(Json{{"member_id", idText(id)}, {"front_role", "primary"}});
        }
        record["assignments"] = std::move(assignments);
        record["started_at"] = timeText(at(f, "startTime"));
        record["ended_at"] = timeText(at(f, "endTime"));
        periods.push_back(std::move(record));
    }
    Json notes = Json::array();
    for (const Json& j : listAt(exported, "journalEntries")) {
        if (!j.is_object()) continue;
        Json record = noteRecord(recordStart(idText(at(j, "id")), "journalEntry"), systemId, j);
        const Json& ids = listAt(j, "memberIds");
        if (!ids.empty()) record["author_member_id"] = idText(ids.front());
        notes.push_back(std::move(record));
    }
    // One system is written even when the export has none, under the same systemId the records
    // above already refer to.
    Json record = recordStart(systemId, "system");
    const Json& name = system.is_object() ? at(system, "name") : nullJson();
    record["name"] = name.is_string() ? name : Json("Tambrel system");
    record["description"] = system.is_object() ? at(system, "desc") : Json();
    record["color"] = system.is_object() ? at(system, "color") : Json();
    Json systems = Json::array({std::move(record)});
    return portableDocument(std::move(systems), std::move(members), std::move(groups),
                            std::move(memberships), std::move(periods), std::move(notes), exported);
}

}  // namespace

std::optional<Json> convertOwnExport(const Json& exported) {
    if (!exported.is_object()) return std::nullopt;
    // The graph is tried first, so a "members" list beside it is not converted. No value means the
    // JSON has neither shape; an exception means the shape was recognised but its content could
    // not be read.
    if (const Json& graph = at(exported, "graph"); graph.is_object()) return convertGraph(exported, graph);
    if (at(exported, "system").is_object() || at(exported, "members").is_array()) {
        return convertStructured(exported);
    }
    return std::nullopt;
}

}  // namespace tambrel::importing
