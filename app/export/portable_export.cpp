#include "export/portable_export.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QByteArray>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "export/portable_time.h"
#include "graph/in_memory_graph_store.h"
#include "graph/pk_id.h"
#include "graph/store_records.h"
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
        Json r = recordBaseOf(node, m_warnings);
        if (node.type == NodeType::Member) {
            r["extensions"][std::string(kTambrelExtensionKey)]["card_art_asset_id"] =
                assetRef(node, "cardArtUrl");
        }
        return r;
    }

    // The record base of a node of another kind than a member, its warnings going to
    // `warnings`; reads only, so that several threads may make them at once.
    Json recordBaseOf(const GraphNode& node, std::vector<Json>& warnings) const {
        Json refs = Json::array();
        if (const Json* own = node.properties.find("source_refs"); own && own->is_array()) {
            for (const Json& ref : *own) {
                if (ref.is_object()) {
                    refs.push_back(ref);
                } else {
                    warnings.push_back(
                        warning("degraded", "unreadable_source_ref",
                                "A source reference of " + node.id + " is not an object; left out."));
                }
            }
        }
        refs.push_back({{"app", kTambrelExtensionKey},
                        {"collection", graph::nodeTypeName(node.type)},
                        {"id", node.id}});
        const auto found = m_props.find(node.id);
        Json ext = {{"properties", found == m_props.end() ? Json() : *found->second}};
        return {{"id", node.id},
                {"source_refs", std::move(refs)},
                {"privacy", {{"level", "private"}}},
                {"extensions", {{kTambrelExtensionKey, std::move(ext)}}}};
    }

    static Json warning(std::string level, std::string code, std::string message) {
        return {{"level", std::move(level)}, {"code", std::move(code)}, {"message", std::move(message)}};
    }
    void warn(std::string level, std::string code, std::string message) {
        m_warnings.push_back(warning(std::move(level), std::move(code), std::move(message)));
    }
    void addWarnings(std::vector<Json> warnings) {
        for (Json& w : warnings) m_warnings.push_back(std::move(w));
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

namespace {

// fn(i) for every i in [0, count), on several threads when the count is large, each thread
// taking runs of consecutive items; the results in the order of i. fn reads shared state only.
// A failure is rethrown after every thread has ended (the first run's that failed).
template <typename Fn>
std::vector<Json> mappedInOrder(size_t count, const Fn& fn) {
    std::vector<Json> out(count);
    constexpr size_t kItemsPerRun = 2048;
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (count < 2 * kItemsPerRun || threads == 1) {
        for (size_t i = 0; i < count; ++i) out[i] = fn(i);
        return out;
    }
    const size_t runs = (count + kItemsPerRun - 1) / kItemsPerRun;
    std::vector<std::exception_ptr> failures(runs);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t r = next++; r < runs; r = next++) {
            try {
                for (size_t i = r * kItemsPerRun; i < std::min(count, (r + 1) * kItemsPerRun); ++i)
                    out[i] = fn(i);
            } catch (...) {
                failures[r] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    return out;
}

std::vector<GraphNode> liveGraphNodes(const graph::InMemoryGraphStore& store) {
    std::vector<GraphNode> live;
    store.forEachNode([&](const GraphNode& node) {
        if (node.isTombstoned() || node.type == NodeType::FieldAtom ||
            node.type == NodeType::EdgeAtom) {
            return;
        }
        live.push_back(node);
    });
    return live;
}

Json graphNodeEntry(const GraphNode& node) {
    return {{"id", node.id},
            {"type", graph::nodeTypeName(node.type)},
            {"properties", exportedProperties(node)}};
}

// The edges the envelope carries, in store order (pointers into the store).
std::vector<const GraphEdge*> liveGraphEdges(const graph::InMemoryGraphStore& store) {
    std::vector<const GraphEdge*> live;
    store.forEachEdge([&](const GraphEdge& edge) {
        if (edge.isTombstoned() || store.isNodeTombstoned(edge.from) ||
            store.isNodeTombstoned(edge.to)) {
            return;
        }
        live.push_back(&edge);
    });
    return live;
}

Json graphEdgeEntries(const graph::InMemoryGraphStore& store) {
    Json edges = Json::array();
    for (const GraphEdge* edge : liveGraphEdges(store)) edges.push_back(edge->toJson());
    return edges;
}

// The graph envelope at once, for a build that runs on a worker; the node entries are made by
// several threads.
Json envelopeGraphNow(const graph::InMemoryGraphStore& store) {
    const std::vector<GraphNode> live = liveGraphNodes(store);
    Json nodes(mappedInOrder(live.size(), [&](size_t i) { return graphNodeEntry(live[i]); }));
    const std::vector<const GraphEdge*> liveEdges = liveGraphEdges(store);
    Json edges(mappedInOrder(liveEdges.size(), [&](size_t i) { return liveEdges[i]->toJson(); }));
    return Json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

PortableDocumentReader portableDocumentOf(const graph::InMemoryGraphStore& store,
                                          std::map<std::string, Embedded> embedded,
                                          int64_t now);

}  // namespace

QCoro::Task<Json> envelopeGraph(const graph::InMemoryGraphStore& store, GraphProgress onProgress) {
    const std::vector<GraphNode> live = liveGraphNodes(store);
    Json nodes = Json::array();
    size_t done = 0;
    for (const GraphNode& node : live) {
        nodes.push_back(graphNodeEntry(node));
        if (++done % kNodesPerYield == 0) {
            if (onProgress) onProgress(done, live.size());
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    }
    if (onProgress) onProgress(live.size(), live.size());
    co_return Json{{"nodes", std::move(nodes)}, {"edges", graphEdgeEntries(store)}};
}

QCoro::Task<PortableDocumentReader> buildPortableExport(const graph::InMemoryGraphStore& store,
                                                        images::ImageAssetStore* imageStore,
                                                        const Clock& clock) {
    // The document holds the store as it is at the call; what is written while the document is
    // built belongs to the next one. The records are shared with the store, which copies a
    // chunk of them before it writes to it again, so the worker reads them undisturbed.
    graph::StoreRecords records = store.records();
    std::map<std::string, Embedded> embedded;
    if (imageStore != nullptr) {
        auto collecting = embeddableImages(*imageStore);
        embedded = co_await std::move(collecting);
    }
    const int64_t now = clock.nowMicros();
    struct Outcome {
        std::optional<PortableDocumentReader> reader;
        std::exception_ptr error;
    };
    // Built on a worker, in a store of the worker's own that it also frees there; the outcome
    // comes back shared, so that handing it over copies no document.
    QFuture<std::shared_ptr<Outcome>> building = QtConcurrent::run(
        [records = std::move(records), embedded = std::move(embedded), now]() mutable {
            auto outcome = std::make_shared<Outcome>();
            try {
                graph::InMemoryGraphStore copy;
                records.forEachNode([&](const GraphNode& node) { copy.putNodeOp(node); });
                records.forEachEdge([&](const GraphEdge& edge) { copy.putEdgeOp(edge); });
                outcome->reader.emplace(portableDocumentOf(copy, std::move(embedded), now));
            } catch (...) {
                outcome->error = std::current_exception();
            }
            return outcome;
        });
    const std::shared_ptr<Outcome> outcome = co_await std::move(building);
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->reader);
}

PortableDocumentReader buildPortableExportNow(const graph::InMemoryGraphStore& store,
                                              int64_t nowMicros) {
    return portableDocumentOf(store, {}, nowMicros);
}

namespace {

PortableDocumentReader portableDocumentOf(const graph::InMemoryGraphStore& store,
                                          std::map<std::string, Embedded> embedded,
                                          int64_t now) {
    Json graphJson = envelopeGraphNow(store);
    std::unordered_map<std::string, const Json*> props;
    props.reserve(graphJson["nodes"].size());
    for (const Json& node : graphJson["nodes"]) {
        props.emplace(node["id"].get<std::string>(), &node["properties"]);
    }
    const std::optional<GraphNode> systemNode = store.systemNode();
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
    // The periods are many: made by several threads, their warnings kept in record order.
    const std::vector<GraphNode> frontEvents = store.nodesOfType(NodeType::FrontEvent);
    std::vector<std::vector<Json>> periodWarnings(frontEvents.size());
    Json periods(mappedInOrder(frontEvents.size(), [&](size_t i) {
        const GraphNode& node = frontEvents[i];
        Json r = b.recordBaseOf(node, periodWarnings[i]);
        r["system_id"] = systemId;
        Json assignments = Json::array();
        if (const Json* ids = node.properties.find("memberIds");
            ids != nullptr && ids->is_array()) {
            for (const Json& id : *ids) assignments.push_back({{"member_id", id}});
        }
        r["assignments"] = std::move(assignments);
        r["started_at"] = timeOrNull(node.properties.find("startTime"));
        r["ended_at"] = timeOrNull(node.properties.find("endTime"));
        return r;
    }));
    for (std::vector<Json>& w : periodWarnings) b.addWarnings(std::move(w));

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
    return PortableDocumentReader::fromMap(std::move(document));
}

}  // namespace

}  // namespace tambrel::exporting
