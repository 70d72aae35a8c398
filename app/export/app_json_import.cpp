/*
 * Turns the JSON text of a backup into a filled graph store in two separate steps.
 * parseAppJsonText checks size and syntax and hands back one JSON object; importAppJson takes that
 * object by value, reads its "graph" lists into typed vectors, and then clears and fills the
 * store. Each refusal is an AppJsonImportError thrown while reading, before the clear. Nodes go in
 * before edges, because an edge is kept only when both its ends can be found in the store.
 */
#include "export/app_json_import.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <optional>
#include <unordered_set>
#include <vector>

#include "export/app_archive.h"
#include "graph/in_memory_graph_store.h"
#include "graph/node_type.h"

namespace tambrel::exporting {
namespace {

const char* const kNotOurs = kNotOurBackup;
const char* const kDamaged = kDamagedBackup;
// Counted in entries of the node list, not in nodes stored.
constexpr size_t kYieldEvery = 500;

// A record's text field; anything else makes the backup damaged.
std::string text(const Json& record, const char* key) {
    // The value must be a string: a number or null under the key is refused just like a missing
    // key.
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) throw AppJsonImportError(kDamaged);
    return it->get<std::string>();
}

// A record's property map, moved out: absent or null gives an empty map.
Json takeProperties(Json& record) {
    const auto it = record.find("properties");
    if (it == record.end() || it->is_null()) return Json::object();
    if (!it->is_object()) throw AppJsonImportError(kDamaged);
    // The key stays in the record with a moved-from value, so each record's properties can be
    // taken only once.
    return std::move(*it);
}

}  // namespace

Json parseAppJsonText(std::string_view text) {
    // Checked before parsing, so an oversized text costs no parse. A text of exactly the limit
    // still passes.
    if (text.size() > kMaxAppJsonBytes)
        throw AppJsonImportError("This backup is too large to read.");
    Json document;
    try {
        document = parseJson(text);
    } catch (const std::exception&) {
        throw AppJsonImportError(kDamaged);
    }
    // Valid JSON of another shape is somebody else's file, not a damaged one: "[1]" ends here,
    // while "{" fails in the parser above.
    if (!document.is_object()) throw AppJsonImportError(kNotOurs);
    return document;
}

QCoro::Task<void> importAppJson(Json document, graph::InMemoryGraphStore& store,
                                AppJsonImportProgress progress) {
    if (!document.is_object()) throw AppJsonImportError(kNotOurs);
    // A missing "format" is let through and left to the "graph" check; one that is present must
    // match.
    if (const auto format = document.find("format");
        format != document.end() && *format != kAppJsonFormat) {
        throw AppJsonImportError(kNotOurs);
    }
    const auto graphIt = document.find("graph");
    if (graphIt == document.end() || !graphIt->is_object()) throw AppJsonImportError(kNotOurs);
    // Both lists may refer to this one array when their keys are absent or null, so nothing may be
    // added through those references.
    Json empty = Json::array();
    const auto listOf = [&](const char* key) -> Json& {
        const auto it = graphIt->find(key);
        if (it == graphIt->end() || it->is_null()) return empty;
        if (!it->is_array()) throw AppJsonImportError(kDamaged);
        return *it;
    };
    Json& nodesJson = listOf("nodes");
    Json& edgesJson = listOf("edges");

    // Read everything first, so a bad record fails the import before the store changes. The
    // property maps are moved out of the document, which is ours to take apart.
    std::vector<graph::GraphNode> nodes;
    std::vector<graph::GraphEdge> edges;
    // Where each node stood among the entries: progress counts every entry, skipped ones too.
    std::vector<size_t> entryOf;
    nodes.reserve(nodesJson.size());
    entryOf.reserve(nodesJson.size());
    edges.reserve(edgesJson.size());
    for (size_t k = 0; k < nodesJson.size(); ++k) {
        Json& element = nodesJson[k];
        // An entry that is not an object is skipped, but an object with a missing or unknown type
        // fails the whole import.
        if (!element.is_object()) continue;
        const std::optional<graph::NodeType> type = graph::nodeTypeFromName(text(element, "type"));
        if (!type) throw AppJsonImportError(kDamaged);
        Json props = takeProperties(element);
        if (*type == graph::NodeType::Member || *type == graph::NodeType::System) {
            // Written even when the record had no such key.
            props["localAvatarPath"] = "";
        }
        nodes.emplace_back(text(element, "id"), *type, std::move(props));
        entryOf.push_back(k);
    }
    for (Json& element : edgesJson) {
        if (!element.is_object()) continue;
        const std::optional<graph::EdgeType> type = graph::edgeTypeFromName(text(element, "type"));
        if (!type) throw AppJsonImportError(kDamaged);
        // The order in which these arguments are evaluated does not matter: takeProperties moves
        // only "properties", and the text fields are copied from other keys.
        edges.emplace_back(text(element, "id"), text(element, "from"), text(element, "to"), *type,
                           takeProperties(element));
    }

    store.clear();
    const size_t entries = nodesJson.size();
    size_t next = 0;
    for (size_t k = 0; k < entries; ++k) {
        if (progress) progress(k + 1, entries);
        // entryOf rises with k, so one cursor is enough. For the entries {node, 5, node} it holds
        // 0 and 2: k = 1 reports 2 of 3 and stores nothing.
        if (next < nodes.size() && entryOf[next] == k) store.upsertNode(nodes[next++]);
        // With 1,200 entries this yields after 500 and 1,000. Other code on the event loop can
        // then see a store that is partly filled and has no imported edges yet.
        if ((k + 1) % kYieldEvery == 0) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    for (const graph::GraphEdge& edge : edges) {
        const graph::GraphNode* from = store.findNode(edge.from);
        const graph::GraphNode* to = store.findNode(edge.to);
        // Such an edge is dropped quietly and does not fail the import, since the store has
        // already been cleared by now.
        if (from == nullptr || to == nullptr || from->isTombstoned() || to->isTombstoned()) {
            continue;
        }
        store.upsertEdge(edge);
    }
}

}  // namespace tambrel::exporting
