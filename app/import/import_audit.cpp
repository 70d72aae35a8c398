/*
 * Accounts for records that an import changes or leaves behind, in two separate ways. For our own
 * export, leaveOutRowsEndingBeforeStart edits the document before the import, and auditOwnExport
 * later compares the filled store with the document, taking the first call's result so that
 * nothing is reported twice. For a portable document no store is needed: the keys of its lists are
 * held against fixed tables of what the importer and the conversions read. Those tables have to
 * change together with the code that does the reading. All results are ImportSkips lines, with
 * positions counted from 1 within a list.
 */
#include "import/import_audit.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "import/import_values.h"

namespace tambrel::importing {
namespace {

using graph::GraphNode;
using graph::InMemoryGraphStore;
using graph::NodeType;

// The sections of the older shape whose records become nodes under their own ids.
constexpr std::string_view kNodeSections[] = {"members",      "tags",           "customFields",
                                              "frontHistory", "journalEntries", "spaces"};

// A tombstoned node counts as absent here, so a link to one is reported just like a link to an id
// the store has never held.
bool isLive(const InMemoryGraphStore& store, std::string_view id) {
    const GraphNode* node = store.findNode(id);
    return node != nullptr && !node->isTombstoned();
}

using IdSet = std::set<std::string, std::less<>>;

// An ended row whose end lies before its start: both times whole numbers, the row not live.
bool endsBeforeStart(const Json& row) {
    if (!row.is_object()) return false;
    // Only a true "isLive" exempts the row. A value that is missing, false or not a boolean leaves
    // the decision to the two times.
    if (const auto live = row.find("isLive"); live != row.end() && live->is_boolean() && *live) {
        return false;
    }
    // Without two whole numbers there is nothing to compare, so a row with a missing, null or
    // fractional time is kept.
    const auto start = row.find("startTime");
    const auto end = row.find("endTime");
    if (start == row.end() || end == row.end() || !start->is_number_integer() ||
        !end->is_number_integer()) {
        return false;
    }
    // Strictly less: start 100 with end 90 is taken out, while start 100 with end 100 stays as a
    // period of no length.
    return end->get<int64_t>() < start->get<int64_t>();
}

// The graph's front events that end before they start, with their links, out of `graph`.
void leaveOutGraphRows(Json& graph, ImportSkips& skipped) {
    const auto nodes = graph.find("nodes");
    if (nodes == graph.end() || !nodes->is_array()) return;
    IdSet gone;
    Json kept = Json::array();
    size_t position = 0;
    for (Json& element : *nodes) {
        // Counts every element, kept or not, so a line gives the place the row had before anything
        // was taken out: in a list of three where the second row is bad, it says 2.
        ++position;
        if (element.is_object() && textOr(element, "type") == "frontEvent") {
            const std::string id = textOr(element, "id");
            const auto props = element.find("properties");
            // A row without an id stays even if its times are reversed, since its links could not
            // be found by id. This also keeps the empty string out of `gone`, where it would match
            // edges whose "from" or "to" is empty.
            if (!id.empty() && props != element.end() && endsBeforeStart(*props)) {
                skipped.push_back({"nodes", position, id, SkipReason::EndsBeforeStart, ""});
                gone.insert(id);
                continue;
            }
        }
        // Kept elements are moved out, which leaves the old array hollow. It must therefore be
        // replaced by `kept` after the loop, even when no row was taken out.
        kept.push_back(std::move(element));
    }
    *nodes = std::move(kept);
    // With no row taken out, the edges need no pass and stay untouched.
    if (gone.empty()) return;
    const auto edges = graph.find("edges");
    if (edges == graph.end() || !edges->is_array()) return;
    Json keptEdges = Json::array();
    for (Json& element : *edges) {
        // One end in `gone` is enough to drop the edge. An element that is not an object is kept,
        // so that auditGraph can list it later as not a record.
        if (element.is_object() &&
            (gone.contains(textOr(element, "from")) || gone.contains(textOr(element, "to")))) {
            continue;
        }
        keptEdges.push_back(std::move(element));
    }
    *edges = std::move(keptEdges);
}

// The older shape's "frontHistory" rows that end before they start, out of `document`.
void leaveOutSectionRows(Json& document, ImportSkips& skipped) {
    const auto rows = document.find("frontHistory");
    if (rows == document.end() || !rows->is_array()) return;
    Json kept = Json::array();
    size_t position = 0;
    for (Json& element : *rows) {
        ++position;
        // An element that is not an object gets an empty id and so is kept, for auditSections to
        // list. This shape has no edges to clean up, so no set of ids is gathered.
        const std::string id = element.is_object() ? textOr(element, "id") : std::string();
        if (!id.empty() && endsBeforeStart(element)) {
            skipped.push_back({"frontHistory", position, id, SkipReason::EndsBeforeStart, ""});
            continue;
        }
        kept.push_back(std::move(element));
    }
    *rows = std::move(kept);
}

// Lines without a record id are left out of the set, so an edge with an empty end is not mistaken
// for the link of a removed row.
IdSet idsOf(const ImportSkips& skips) {
    IdSet out;
    for (const ImportSkip& skip : skips) {
        if (!skip.recordId.empty()) out.insert(skip.recordId);
    }
    return out;
}

// Nodes are checked only for being objects, while edges are looked up in the store by their id. An
// edge the store lacks is listed unless it belonged to a row in `leftOut`.
void auditGraph(const Json& graph, const InMemoryGraphStore& store, const IdSet& leftOut,
                ImportSkips& skipped) {
    if (const auto nodes = graph.find("nodes"); nodes != graph.end() && nodes->is_array()) {
        size_t position = 0;
        for (const Json& element : *nodes) {
            ++position;
            if (!element.is_object()) {
                skipped.push_back({"nodes", position, "", SkipReason::NotARecord, ""});
            }
        }
    }
    const auto edges = graph.find("edges");
    if (edges == graph.end() || !edges->is_array()) return;
    size_t position = 0;
    for (const Json& element : *edges) {
        ++position;
        if (!element.is_object()) {
            skipped.push_back({"edges", position, "", SkipReason::NotARecord, ""});
            continue;
        }
        const std::string id = textOr(element, "id");
        if (store.findEdge(id) != nullptr) continue;
        // The link of a row left out went with it.
        if (leftOut.contains(textOr(element, "from")) || leftOut.contains(textOr(element, "to"))) {
            continue;
        }
        // A link is left out when one of its ends is not in the export.
        std::string missing;
        // "from" is tried before "to" and the first end that is not live is reported. If "from" is
        // "m1", which is live, and "to" is "g9", which the store lacks, the line names "g9".
        for (const std::string_view end : {"from", "to"}) {
            const std::string endId = textOr(element, end);
            if (!isLive(store, endId)) {
                missing = endId;
                break;
            }
        }
        skipped.push_back({"edges", position, id, SkipReason::UnknownNode, missing});
    }
}

// Each element gives at most one line, and the order of the checks decides which: not an object,
// then no usable id, then absent from the store. The id must be known to be a non-empty string
// before get_ref reads it, because get_ref throws on a value of another type.
void auditSections(const Json& document, const InMemoryGraphStore& store, const IdSet& leftOut,
                   ImportSkips& skipped) {
    for (const std::string_view key : kNodeSections) {
        const auto list = document.find(key);
        if (list == document.end() || !list->is_array()) continue;
        size_t position = 0;
        for (const Json& element : *list) {
            ++position;
            if (!element.is_object()) {
                skipped.push_back({std::string(key), position, "", SkipReason::NotARecord, ""});
                continue;
            }
            const auto id = element.find("id");
            if (id == element.end() || !id->is_string() ||
                id->get_ref<const std::string&>().empty()) {
                skipped.push_back({std::string(key), position, "", SkipReason::MissingId, ""});
                continue;
            }
            // The exemption holds for "frontHistory" alone, so a record in another section that
            // shares the id of a removed row is still looked up. It matters when the document
            // passed in still contains those rows.
            if (key == "frontHistory" && leftOut.contains(id->get_ref<const std::string&>())) {
                continue;
            }
            // Asks only whether the node exists, not whether it is live: a record that was
            // imported as a tombstone did arrive and is not listed.
            if (store.findNode(id->get_ref<const std::string&>()) == nullptr) {
                skipped.push_back({std::string(key), position, id->get<std::string>(),
                                   SkipReason::NotImported, ""});
            }
        }
    }
}

// The one step of the audit that writes to the store. It works from the nodes and not from the
// document, so its lines carry position 0 and the name given as their detail.
void nameUnnamed(InMemoryGraphStore& store, ImportSkips& skipped) {
    for (const NodeType type : {NodeType::Member, NodeType::CustomFront}) {
        for (const GraphNode& node : store.nodesOfType(type)) {
            if (!isBlankName(textOr(node.properties.json(), "name"))) continue;
            Json props = node.properties.copy();
            const std::string name = nameForUnnamed(node.id);
            props["name"] = name;
            // The node keeps its id and only its properties are replaced, so edges that refer to
            // it by id still fit.
            store.upsertNode(node.withData(std::move(props)));
            skipped.push_back({type == NodeType::Member ? "members" : "customFronts", 0, node.id,
                               SkipReason::Unnamed, name});
        }
    }
}

// The lists of a portable document that its importer reads (or that only support those).
constexpr std::string_view kPortableReadLists[] = {
    "systems", "members",       "groups",   "group_memberships", "notes",
    "assets",  "front_periods", "warnings", "source_document"};

// The lists each converted source's records are read from.
struct ReadLists {
    // Compared exactly, case included, with the "app_id" of the document's producer.
    std::string_view source;
    // Only views an array. The entries of kConvertedLists are written in place with static
    // lifetime, so their arrays last as long as the table; a ReadLists returned from a function
    // with a braced list would be left pointing at a dead one.
    std::initializer_list<std::string_view> keys;
};
// When a conversion starts to read another list, its key belongs here too, or the records it
// brings in are still reported as not imported. An app that has no row gets no report on its
// source document.
const ReadLists kConvertedLists[] = {
    {"pluralstar", {"members", "groups", "frontHistory", "journal"}},
    {"ampersand", {"systems", "system", "members", "tags", "frontingEntries", "journalPosts"}},
    {"simplyplural", {"users", "members", "customFronts", "groups", "frontHistory", "notes"}},
    {"tupperbox", {"tuppers", "groups", "frontHistory", "journal"}},
    {"octocon", {"alters", "tags", "fronts", "journal"}},
    {"pluralkit", {"members", "groups", "switches", "journal"}},
    {"pluralspace", {"members", "member_groups", "fronts", "journal_entries"}},
};

}  // namespace

// The pointers returned lead into `document`, which must outlive them and stay unchanged while
// they are used. The document's own lists come first, then those of the export it was converted
// from.
std::vector<std::pair<std::string, const Json*>> unreadPortableSections(const Json& document) {
    std::vector<std::pair<std::string, const Json*>> out;
    if (!document.is_object()) return out;
    // The document's own lists the portable importer does not bring in (custom fields, taxonomy
    // terms, front events and comments, and the lists of its modules: chat, polls and the rest).
    for (const auto& [key, value] : document.items()) {
        if (std::find(std::begin(kPortableReadLists), std::end(kPortableReadLists), key) !=
            std::end(kPortableReadLists)) {
            continue;
        }
        if (value.is_array()) {
            out.emplace_back(key, &value);
        } else if (value.is_object() && key != "producer" && key != "extensions" &&
                   key != "capabilities" && key != "source_document") {
            for (const auto& [inner, list] : value.items()) {
                if (list.is_array()) out.emplace_back(key + "." + inner, &list);
            }
        }
    }
    // From here on, each early return still hands back the document's own lists found above.
    const auto producer = document.find("producer");
    if (producer == document.end() || !producer->is_object()) return out;
    const std::string appId = textOr(*producer, "app_id");
    const auto lists = std::find_if(std::begin(kConvertedLists), std::end(kConvertedLists),
                                    [&](const ReadLists& r) { return r.source == appId; });
    const auto source = document.find("source_document");
    if (lists == std::end(kConvertedLists) || source == document.end() || !source->is_object()) {
        return out;
    }
    // The export a converted document was made from: its lists the conversion does not read.
    const Json* working = &*source;
    // This export keeps its lists inside "database", so the table's keys are matched there and not
    // at the top of the source document.
    if (appId == "ampersand") {
        const auto database = source->find("database");
        if (database == source->end() || !database->is_object()) return out;
        working = &*database;
    }
    // Takes top-level arrays only and adds no prefix to the key. For "pluralkit", "switches" is
    // passed over because the table names it, while an array under a key the table lacks is
    // returned.
    for (const auto& [key, value] : working->items()) {
        if (!value.is_array()) continue;
        if (std::find(lists->keys.begin(), lists->keys.end(), key) != lists->keys.end()) continue;
        out.emplace_back(key, &value);
    }
    return out;
}

// Every element gives a line, even one that is not an object, which then has an empty id. An empty
// list gives none.
ImportSkips listUnreadPortableRecords(const Json& document) {
    ImportSkips skipped;
    for (const auto& [key, list] : unreadPortableSections(document)) {
        size_t position = 0;
        for (const Json& element : *list) {
            ++position;
            std::string id;
            if (element.is_object()) {
                // The first key that yields text wins, so a record with "_id" "a" and "id" "b" is
                // listed as "a".
                for (const std::string_view idKey : {"uuid", "_id", "id"}) {
                    if (const auto text = textAt(element, idKey)) {
                        id = *text;
                        break;
                    }
                }
            }
            skipped.push_back({key, position, std::move(id), SkipReason::NotImported, ""});
        }
    }
    return skipped;
}

// Changes the document in place, so it has to run before the import reads it. The result is meant
// to be passed to auditOwnExport as `leftOut`.
ImportSkips leaveOutRowsEndingBeforeStart(Json& document) {
    ImportSkips skipped;
    if (!document.is_object()) return skipped;
    // An object under "graph" decides the shape, and a "frontHistory" beside it is then not looked
    // at. auditOwnExport makes the same test, and the two must agree for the ids in `leftOut` to
    // fit.
    if (const auto graph = document.find("graph"); graph != document.end() && graph->is_object()) {
        leaveOutGraphRows(*graph, skipped);
    } else {
        leaveOutSectionRows(document, skipped);
    }
    return skipped;
}

ImportSkips auditOwnExport(const Json& document, InMemoryGraphStore& store,
                           const ImportSkips& leftOut) {
    // Starts from a copy of the earlier lines, so the caller gets one complete list and should not
    // add `leftOut` to it again. A document that is not an object returns just these lines and
    // leaves the store as it was.
    ImportSkips skipped = leftOut;
    if (!document.is_object()) return skipped;
    const IdSet gone = idsOf(leftOut);
    if (const auto graph = document.find("graph"); graph != document.end() && graph->is_object()) {
        auditGraph(*graph, store, gone, skipped);
    } else {
        auditSections(document, store, gone, skipped);
    }
    // Runs for both shapes, after the comparison, so the lines about changed names come last.
    nameUnnamed(store, skipped);
    return skipped;
}

}  // namespace tambrel::importing
