#include "export/portable_export.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QByteArray>
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "export/portable_time.h"
#include "graph/in_memory_graph_store.h"
#include "graph/pk_id.h"
#include "images/image_asset_store.h"

namespace tambrel::exporting {
namespace {

using graph::EdgeType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

constexpr size_t kNodesPerYield = 500;
constexpr std::string_view kInfoMessage =
    "The Tambrel graph extension preserves spatial data, conversations, provenance references "
    "and fields outside the common model. Only available local image assets are embedded; remote "
    "image URLs are preserved.";

// "pkId" and "pkSystemId" as a short id only.
Json exportedProperties(const GraphNode& node) {
    const Json& props = node.properties.json();
    if (!props.contains("pkId") && !props.contains("pkSystemId")) return props;
    Json copy = props;
    for (const char* key : {"pkId", "pkSystemId"}) {
        const auto it = copy.find(key);
        if (it == copy.end()) continue;
        std::optional<graph::ParsedPkId> id;
        if (it->is_string()) id = graph::pkIdParse(it->get<std::string>());
        if (id && id->kind == graph::PkIdKind::ShortId) {
            *it = id->value;
        } else {
            copy.erase(it);
        }
    }
    return copy;
}

Json orNull(const Json* value) { return value == nullptr ? Json() : *value; }

Json timeOrNull(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) return Json();
    return formatIsoTime(value->get<int64_t>());
}

Json textOrNull(const Json* value) { return value == nullptr ? Json() : *value; }

// Members and systems keep their description under "desc"; a "description" property wins.
Json descriptionOf(const GraphNode& node) {
    if (const Json* d = node.properties.find("description")) return *d;
    return orNull(node.properties.find("desc"));
}

struct Embedded {
    std::string mimeType;
    std::string data;
};

class Builder {
public:
    Builder(const graph::InMemoryGraphStore& store,
            const std::unordered_map<std::string, const Json*>& props,
            std::map<std::string, Embedded> embedded, std::string systemId)
        : m_store(store),
          m_props(props),
          m_embedded(std::move(embedded)),
          m_systemId(std::move(systemId)) {}

    Json assetRef(const GraphNode& node, std::string_view property) {
        const std::string key = node.id + ":" + std::string(property);
        if (const auto it = m_embedded.find(key); it != m_embedded.end()) {
            m_assets.push_back({{"id", key},
                                {"system_id", m_systemId},
                                {"data", it->second.data},
                                {"mime_type", it->second.mimeType}});
            return key;
        }
        const Json* value = node.properties.find(property);
        if (value != nullptr && value->is_string() &&
            value->get_ref<const std::string&>().starts_with("https://")) {
            m_assets.push_back({{"id", key}, {"system_id", m_systemId}, {"uri", *value}});
            return key;
        }
        return Json();
    }

    Json recordBase(const GraphNode& node) {
        Json refs = Json::array();
        if (const Json* own = node.properties.find("source_refs"); own && own->is_array()) {
            for (const Json& ref : *own) {
                if (ref.is_object()) {
                    refs.push_back(ref);
                } else {
                    warn("degraded", "unreadable_source_ref",
                         "A source reference of " + node.id + " is not an object; left out.");
                }
            }
        }
        refs.push_back({{"app", kTambrelExtensionKey},
                        {"collection", graph::nodeTypeName(node.type)},
                        {"id", node.id}});
        const auto found = m_props.find(node.id);
        Json ext = {{"properties", found == m_props.end() ? Json() : *found->second}};
        if (node.type == NodeType::Member) ext["card_art_asset_id"] = assetRef(node, "cardArtUrl");
        return {{"id", node.id},
                {"source_refs", std::move(refs)},
                {"privacy", {{"level", "private"}}},
                {"extensions", {{kTambrelExtensionKey, std::move(ext)}}}};
    }

    void warn(std::string level, std::string code, std::string message) {
        m_warnings.push_back({{"level", std::move(level)},
                              {"code", std::move(code)},
                              {"message", std::move(message)}});
    }

    // The notes of journal-like spaces, each space's messages by creation time.
    void journalSpaceNotes(Json& notes) {
        for (const GraphNode& space : m_store.nodesOfType(NodeType::Space)) {
            const Json* kind = space.properties.find("kind");
            if (kind == nullptr || *kind != "journalLike") continue;
            std::vector<GraphNode> messages;
            for (const GraphEdge& edge : m_store.liveEdgesFrom(space.id, EdgeType::HasMessage)) {
                auto message = m_store.nodeById(edge.to);
                if (message && message->type == NodeType::SpaceMessage)
                    messages.push_back(*message);
            }
            const auto createdAt = [](const GraphNode& n) -> int64_t {
                const Json* at = n.properties.find("createdAt");
                return at != nullptr && at->is_number_integer() ? at->get<int64_t>() : 0;
            };
            std::stable_sort(messages.begin(), messages.end(),
                             [&](const GraphNode& a, const GraphNode& b) {
                                 return createdAt(a) < createdAt(b);
                             });
            for (const GraphNode& message : messages) {
                Json body = Json::object();
                if (const Json* raw = message.properties.find("body"); raw != nullptr) {
                    try {
                        if (!raw->is_string()) throw FormatError("not text");
                        body = parseJson(raw->get_ref<const std::string&>());
                    } catch (...) {
                        warn("dropped", "unreadable_message",
                             "The journal message " + message.id +
                                 " could not be read; it stays in the graph only.");
                        continue;
                    }
                }
                if (!body.is_object() || body.value("kind", Json()) != "text") continue;
                Json note = recordBase(message);
                note["system_id"] = m_systemId;
                note["title"] = textOrNull(space.properties.find("title"));
                note["body"] = orNull(body.contains("markdown") ? &body["markdown"] : nullptr);
                note["author_member_id"] = textOrNull(message.properties.find("authorMemberId"));
                note["created_at"] = timeOrNull(message.properties.find("createdAt"));
                note["updated_at"] = timeOrNull(message.properties.find("updatedAt"));
                notes.push_back(std::move(note));
            }
        }
    }

    Json takeAssets() { return std::move(m_assets); }
    std::vector<Json> takeWarnings() { return std::move(m_warnings); }
    const std::string& systemId() const { return m_systemId; }

private:
    const graph::InMemoryGraphStore& m_store;
    const std::unordered_map<std::string, const Json*>& m_props;
    std::map<std::string, Embedded> m_embedded;
    std::string m_systemId;
    Json m_assets = Json::array();
    std::vector<Json> m_warnings;
};

std::string_view slotProperty(images::ImageRole role) {
    switch (role) {
        case images::ImageRole::Avatar:
            return "avatarUrl";
        case images::ImageRole::Banner:
            return "bannerUrl";
        case images::ImageRole::Card:
            return "cardArtUrl";
        default:
            return {};
    }
}

QCoro::Task<std::map<std::string, Embedded>> embeddableImages(images::ImageAssetStore& store) {
    auto loading = store.load();
    (void)co_await std::move(loading);
    auto listing = store.listAssets();
    const std::vector<images::ImageAsset> assets = co_await std::move(listing);
    std::vector<std::pair<std::string, std::string>> keyed;  // key → mime type, in list order
    std::vector<std::string> raw;
    for (const images::ImageAsset& asset : assets) {
        const std::string_view property = slotProperty(asset.role);
        if (!asset.isPrimary || property.empty()) continue;
        auto reading = store.readBytes(asset);
        std::optional<std::string> bytes = co_await std::move(reading);
        if (!bytes) continue;
        keyed.emplace_back(asset.ownerId + ":" + std::string(property),
                           "image/" + std::string(images::nameOf(asset.format)));
        raw.push_back(std::move(*bytes));
    }
    auto encoding = QtConcurrent::run([raw = std::move(raw)] {
        std::vector<std::string> out;
        out.reserve(raw.size());
        for (const std::string& bytes : raw) {
            out.push_back(
                QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))
                    .toBase64()
                    .toStdString());
        }
        return out;
    });
    std::vector<std::string> encoded = co_await std::move(encoding);
    std::map<std::string, Embedded> out;
    // Later in the list wins.
    for (size_t i = 0; i < keyed.size(); ++i) {
        out.insert_or_assign(keyed[i].first, Embedded{keyed[i].second, std::move(encoded[i])});
    }
    co_return out;
}

}  // namespace

QCoro::Task<Json> envelopeGraph(const graph::InMemoryGraphStore& store, GraphProgress onProgress) {
    std::vector<GraphNode> live;
    store.forEachNode([&](const GraphNode& node) {
        if (node.isTombstoned() || node.type == NodeType::FieldAtom ||
            node.type == NodeType::EdgeAtom) {
            return;
        }
        live.push_back(node);
    });
    Json nodes = Json::array();
    size_t done = 0;
    for (const GraphNode& node : live) {
        nodes.push_back({{"id", node.id},
                         {"type", graph::nodeTypeName(node.type)},
                         {"properties", exportedProperties(node)}});
        if (++done % kNodesPerYield == 0) {
            if (onProgress) onProgress(done, live.size());
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    }
    if (onProgress) onProgress(live.size(), live.size());
    Json edges = Json::array();
    store.forEachEdge([&](const GraphEdge& edge) {
        if (edge.isTombstoned() || store.isNodeTombstoned(edge.from) ||
            store.isNodeTombstoned(edge.to)) {
            return;
        }
        edges.push_back(edge.toJson());
    });
    co_return Json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

QCoro::Task<PortableDocumentReader> buildPortableExport(const graph::InMemoryGraphStore& store,
                                                        images::ImageAssetStore* imageStore,
                                                        const Clock& clock) {
    auto building = envelopeGraph(store);
    Json graphJson = co_await std::move(building);
    std::unordered_map<std::string, const Json*> props;
    for (const Json& node : graphJson["nodes"]) {
        props.emplace(node["id"].get<std::string>(), &node["properties"]);
    }
    const std::optional<GraphNode> systemNode = store.systemNode();
    std::map<std::string, Embedded> embedded;
    if (imageStore != nullptr) {
        auto collecting = embeddableImages(*imageStore);
        embedded = co_await std::move(collecting);
    }
    const int64_t now = clock.nowMicros();
    Builder b(store, props, std::move(embedded), systemNode ? systemNode->id : "system");
    const std::string& systemId = b.systemId();

    Json notes = Json::array();
    b.journalSpaceNotes(notes);

    Json systems = Json::array();
    for (const GraphNode& node : store.nodesOfType(NodeType::System)) {
        Json r = b.recordBase(node);
        const Json* name = node.properties.find("name");
        if (name == nullptr || !name->is_string()) name = node.properties.find("username");
        r["name"] = name != nullptr && name->is_string() ? *name : Json("System");
        r["description"] = descriptionOf(node);
        r["avatar_asset_id"] = b.assetRef(node, "avatarUrl");
        systems.push_back(std::move(r));
    }
    Json members = Json::array();
    for (const GraphNode& node : store.nodesOfType(NodeType::Member)) {
        Json r = b.recordBase(node);
        r["system_id"] = systemId;
        r["name"] = orNull(node.properties.find("name"));
        if (r["name"].is_null()) r["name"] = "";
        r["display_name"] = orNull(node.properties.find("displayName"));
        r["description"] = descriptionOf(node);
        r["pronouns"] = orNull(node.properties.find("pronouns"));
        r["birthday"] = orNull(node.properties.find("birthday"));
        r["color"] = orNull(node.properties.find("color"));
        const Json* archived = node.properties.find("archived");
        r["archived"] = archived != nullptr && *archived == true;
        r["avatar_asset_id"] = b.assetRef(node, "avatarUrl");
        r["banner_asset_id"] = b.assetRef(node, "bannerUrl");
        members.push_back(std::move(r));
    }
    Json groups = Json::array();
    for (const GraphNode& node : store.nodesOfType(NodeType::Tag)) {
        Json r = b.recordBase(node);
        r["system_id"] = systemId;
        r["name"] = orNull(node.properties.find("name"));
        if (r["name"].is_null()) r["name"] = "";
        r["description"] = orNull(node.properties.find("description"));
        r["color"] = orNull(node.properties.find("color"));
        groups.push_back(std::move(r));
    }
    Json memberships = Json::array();
    store.forEachEdge([&](const GraphEdge& edge) {
        if (edge.type != EdgeType::TaggedWith || edge.isTombstoned() ||
            store.isNodeTombstoned(edge.from) || store.isNodeTombstoned(edge.to)) {
            return;
        }
        memberships.push_back({{"id", edge.id}, {"member_id", edge.from}, {"group_id", edge.to}});
    });
    for (const GraphNode& node : store.nodesOfType(NodeType::JournalEntry)) {
        Json r = b.recordBase(node);
        r["system_id"] = systemId;
        r["title"] = orNull(node.properties.find("title"));
        r["body"] = orNull(node.properties.find("content"));
        r["created_at"] = timeOrNull(node.properties.find("createdAt"));
        r["updated_at"] = timeOrNull(node.properties.find("updatedAt"));
        notes.push_back(std::move(r));
    }
    Json periods = Json::array();
    for (const GraphNode& node : store.nodesOfType(NodeType::FrontEvent)) {
        Json r = b.recordBase(node);
        r["system_id"] = systemId;
        Json assignments = Json::array();
        if (const Json* ids = node.properties.find("memberIds");
            ids != nullptr && ids->is_array()) {
            for (const Json& id : *ids) assignments.push_back({{"member_id", id}});
        }
        r["assignments"] = std::move(assignments);
        r["started_at"] = timeOrNull(node.properties.find("startTime"));
        r["ended_at"] = timeOrNull(node.properties.find("endTime"));
        periods.push_back(std::move(r));
    }

    Json warnings = Json::array();
    warnings.push_back({{"level", "info"},
                        {"code", "tambrel_extension"},
                        {"message", kInfoMessage},
                        {"pointer", nullptr}});
    for (Json& w : b.takeWarnings()) warnings.push_back(std::move(w));

    const int64_t nowMs = now >= 0 ? now / 1000 : -((-now + 999) / 1000);
    Json document = {
        {"ferrywick_version", kPortableVersion},
        {"gathermere_version", kPortableVersion},
        {"exported_at", formatIsoTime(nowMs, static_cast<int>(now - nowMs * 1000))},
        {"producer", {{"app", "Tambrel"}, {"app_id", "tambrel"}, {"exporter_version", "0.1"}}},
        {"capabilities",
         {{"modules", {"systems", "members", "groups", "notes", "assets", "fronting"}}}},
        {"systems", std::move(systems)},
        {"members", std::move(members)},
        {"groups", std::move(groups)},
        {"group_memberships", std::move(memberships)},
        {"notes", std::move(notes)},
        {"front_periods", std::move(periods)},
        {"assets", b.takeAssets()},
        {"extensions", {{kTambrelExtensionKey, {{"graph", std::move(graphJson)}}}}},
        {"warnings", std::move(warnings)},
    };
    co_return PortableDocumentReader::fromMap(std::move(document));
}

}  // namespace tambrel::exporting
