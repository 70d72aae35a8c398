#include "export/portable_export.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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

bool holdsPkIds(const Json& props) {
    return props.contains("pkId") || props.contains("pkSystemId");
}

// "pkId" and "pkSystemId" as a short id only.
Json exportedProperties(const GraphNode& node) {
    const Json& props = node.properties.json();
    if (!holdsPkIds(props)) return props;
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

// What a document is built from: a store, or a snapshot of a store's records. Reads only, so
// that several threads may read at once; every pointer handed out lives as long as the source.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // Every record in store order, tombstones included.
    virtual void forEachNode(const std::function<void(const GraphNode&)>& fn) const = 0;
    virtual void forEachEdge(const std::function<void(const GraphEdge&)>& fn) const = 0;
    // True when the node exists and is tombstoned.
    [[nodiscard]] virtual bool isNodeTombstoned(std::string_view id) const = 0;
    // The live nodes of one kind in store order.
    [[nodiscard]] virtual std::vector<const GraphNode*> nodesOfType(NodeType type) const = 0;
    // The node when it exists and is live, else null.
    [[nodiscard]] virtual const GraphNode* liveNode(std::string_view id) const = 0;
    // The live edges of one kind leaving a node, in store order.
    virtual void forEachLiveEdgeFrom(std::string_view id, EdgeType type,
                                     const std::function<void(const GraphEdge&)>& fn) const = 0;

    // The first live system node in store order, else null.
    [[nodiscard]] const GraphNode* systemNode() const {
        const std::vector<const GraphNode*> systems = nodesOfType(NodeType::System);
        return systems.empty() ? nullptr : systems.front();
    }
    [[nodiscard]] bool isEdgeLive(const GraphEdge& edge) const {
        return !edge.isTombstoned() && !isNodeTombstoned(edge.from) && !isNodeTombstoned(edge.to);
    }
};

// A store (a store of its own, filled once: its kinds list their nodes in store order).
class StoreSource final : public RecordSource {
public:
    explicit StoreSource(const graph::InMemoryGraphStore& store) : m_store(store) {}
    void forEachNode(const std::function<void(const GraphNode&)>& fn) const override {
        m_store.forEachNode(fn);
    }
    void forEachEdge(const std::function<void(const GraphEdge&)>& fn) const override {
        m_store.forEachEdge(fn);
    }
    bool isNodeTombstoned(std::string_view id) const override {
        return m_store.isNodeTombstoned(id);
    }
    std::vector<const GraphNode*> nodesOfType(NodeType type) const override {
        std::vector<const GraphNode*> out;
        m_store.forEachNodeOfType(type, [&](const GraphNode& node) { out.push_back(&node); });
        return out;
    }
    const GraphNode* liveNode(std::string_view id) const override {
        const GraphNode* node = m_store.findNode(id);
        return node == nullptr || node->isTombstoned() ? nullptr : node;
    }
    void forEachLiveEdgeFrom(std::string_view id, EdgeType type,
                             const std::function<void(const GraphEdge&)>& fn) const override {
        for (const GraphEdge& edge : m_store.liveEdgesFrom(id, type)) fn(edge);
    }

private:
    const graph::InMemoryGraphStore& m_store;
};

// A snapshot of a store's records, read where they lie: only an index of node ids and the
// message edges of spaces are built beside them.
class SnapshotSource final : public RecordSource {
public:
    explicit SnapshotSource(const graph::StoreRecords& records) : m_records(records) {
        m_nodeIndex.reserve(records.nodeCount());
        for (size_t i = 0; i < records.nodeCount(); ++i) {
            m_nodeIndex.emplace(records.node(i).id, i);
        }
        for (size_t i = 0; i < records.edgeCount(); ++i) {
            const GraphEdge& edge = records.edge(i);
            if (edge.type == EdgeType::HasMessage) m_messageEdges[edge.from].push_back(i);
        }
    }
    void forEachNode(const std::function<void(const GraphNode&)>& fn) const override {
        m_records.forEachNode(fn);
    }
    void forEachEdge(const std::function<void(const GraphEdge&)>& fn) const override {
        m_records.forEachEdge(fn);
    }
    bool isNodeTombstoned(std::string_view id) const override {
        const auto found = m_nodeIndex.find(id);
        return found != m_nodeIndex.end() && m_records.node(found->second).isTombstoned();
    }
    std::vector<const GraphNode*> nodesOfType(NodeType type) const override {
        std::vector<const GraphNode*> out;
        for (size_t i = 0; i < m_records.nodeCount(); ++i) {
            const GraphNode& node = m_records.node(i);
            if (node.type == type && !node.isTombstoned()) out.push_back(&node);
        }
        return out;
    }
    const GraphNode* liveNode(std::string_view id) const override {
        const auto found = m_nodeIndex.find(id);
        if (found == m_nodeIndex.end()) return nullptr;
        const GraphNode& node = m_records.node(found->second);
        return node.isTombstoned() ? nullptr : &node;
    }
    void forEachLiveEdgeFrom(std::string_view id, EdgeType type,
                             const std::function<void(const GraphEdge&)>& fn) const override {
        if (type != EdgeType::HasMessage) {
            for (size_t i = 0; i < m_records.edgeCount(); ++i) {
                const GraphEdge& edge = m_records.edge(i);
                if (edge.type == type && edge.from == id && isEdgeLive(edge)) fn(edge);
            }
            return;
        }
        const auto found = m_messageEdges.find(id);
        if (found == m_messageEdges.end()) return;
        for (size_t i : found->second) {
            const GraphEdge& edge = m_records.edge(i);
            if (isEdgeLive(edge)) fn(edge);
        }
    }

private:
    const graph::StoreRecords& m_records;
    std::unordered_map<std::string_view, size_t> m_nodeIndex;
    std::unordered_map<std::string_view, std::vector<size_t>> m_messageEdges;
};

// What a record's base carries under "properties": the node's exported map (or a stand-in
// for it), null for a node the graph envelope leaves out.
using PropertiesOf = std::function<Json(const std::string& id)>;

struct Embedded {
    std::string mimeType;
    std::string data;
};

class Builder {
public:
    Builder(const RecordSource& store, const PropertiesOf& props,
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
        return recordBaseWith(node, m_props(node.id), warnings);
    }

    // The node's own source references that are objects, then the graph's own; one warning for
    // each that is not an object.
    static Json sourceRefsOf(const GraphNode& node, std::vector<Json>& warnings) {
        Json refs = Json::array();
        if (const Json* own = node.properties.find("source_refs"); own && own->is_array()) {
            for (const Json& ref : *own) {
                if (ref.is_object()) {
                    refs.push_back(ref);
                } else {
                    warnings.push_back(warning(
                        "degraded", "unreadable_source_ref",
                        "A source reference of " + node.id + " is not an object; left out."));
                }
            }
        }
        refs.push_back({{"app", kTambrelExtensionKey},
                        {"collection", graph::nodeTypeName(node.type)},
                        {"id", node.id}});
        return refs;
    }

    static Json recordBaseWith(const GraphNode& node, Json properties,
                               std::vector<Json>& warnings) {
        Json ext = {{"properties", std::move(properties)}};
        return {{"id", node.id},
                {"source_refs", sourceRefsOf(node, warnings)},
                {"privacy", {{"level", "private"}}},
                {"extensions", {{kTambrelExtensionKey, std::move(ext)}}}};
    }

    // The front period of a front event, its record's properties being `properties`.
    static Json frontPeriodOf(const GraphNode& node, const std::string& systemId, Json properties,
                              std::vector<Json>& warnings) {
        Json r = recordBaseWith(node, std::move(properties), warnings);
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
    }

    static Json warning(std::string level, std::string code, std::string message) {
        return {{"level", std::move(level)},
                {"code", std::move(code)},
                {"message", std::move(message)}};
    }
    void warn(std::string level, std::string code, std::string message) {
        m_warnings.push_back(warning(std::move(level), std::move(code), std::move(message)));
    }
    void addWarnings(std::vector<Json> warnings) {
        for (Json& w : warnings) m_warnings.push_back(std::move(w));
    }

    // The notes of journal-like spaces, each space's messages by creation time.
    void journalSpaceNotes(Json& notes) {
        for (const GraphNode* spaceNode : m_store.nodesOfType(NodeType::Space)) {
            const GraphNode& space = *spaceNode;
            const Json* kind = space.properties.find("kind");
            if (kind == nullptr || *kind != "journalLike") continue;
            std::vector<const GraphNode*> messages;
            m_store.forEachLiveEdgeFrom(space.id, EdgeType::HasMessage, [&](const GraphEdge& edge) {
                const GraphNode* message = m_store.liveNode(edge.to);
                if (message != nullptr && message->type == NodeType::SpaceMessage)
                    messages.push_back(message);
            });
            const auto createdAt = [](const GraphNode& n) -> int64_t {
                const Json* at = n.properties.find("createdAt");
                return at != nullptr && at->is_number_integer() ? at->get<int64_t>() : 0;
            };
            std::stable_sort(messages.begin(), messages.end(),
                             [&](const GraphNode* a, const GraphNode* b) {
                                 return createdAt(*a) < createdAt(*b);
                             });
            for (const GraphNode* messageNode : messages) {
                const GraphNode& message = *messageNode;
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
    const RecordSource& m_store;
    const PropertiesOf& m_props;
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

// fn(r) for every run r in [0, runs), on up to eight threads. fn reads shared state only. A
// failure is rethrown after every thread has ended (the first run's that failed).
template <typename Fn>
void inRuns(size_t runs, const Fn& fn) {
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (runs < 2 || threads == 1) {
        for (size_t r = 0; r < runs; ++r) fn(r);
        return;
    }
    std::vector<std::exception_ptr> failures(runs);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t r = next++; r < runs; r = next++) {
            try {
                fn(r);
            } catch (...) {
                failures[r] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < std::min(threads, runs); ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

// fn(i) for every i in [0, count), on several threads when the count is large, each thread
// taking runs of consecutive items; the results in the order of i. fn reads shared state only.
template <typename Fn>
std::vector<Json> mappedInOrder(size_t count, const Fn& fn) {
    std::vector<Json> out(count);
    constexpr size_t kItemsPerRun = 2048;
    const size_t perRun = count < 2 * kItemsPerRun ? std::max<size_t>(count, 1) : kItemsPerRun;
    inRuns((count + perRun - 1) / perRun, [&](size_t r) {
        for (size_t i = r * perRun; i < std::min(count, (r + 1) * perRun); ++i) out[i] = fn(i);
    });
    return out;
}

std::vector<const GraphNode*> liveGraphNodes(const RecordSource& store) {
    std::vector<const GraphNode*> live;
    store.forEachNode([&](const GraphNode& node) {
        if (node.isTombstoned() || node.type == NodeType::FieldAtom ||
            node.type == NodeType::EdgeAtom) {
            return;
        }
        live.push_back(&node);
    });
    return live;
}

Json graphNodeEntry(const GraphNode& node) {
    return {{"id", node.id},
            {"type", graph::nodeTypeName(node.type)},
            {"properties", exportedProperties(node)}};
}

// The edges the envelope carries, in store order (pointers into the source).
std::vector<const GraphEdge*> liveGraphEdges(const RecordSource& store) {
    std::vector<const GraphEdge*> live;
    store.forEachEdge([&](const GraphEdge& edge) {
        if (store.isEdgeLive(edge)) live.push_back(&edge);
    });
    return live;
}

// The graph envelope at once, for a build that runs on a worker; the node entries are made by
// several threads.
Json envelopeGraphNow(const RecordSource& store) {
    const std::vector<const GraphNode*> live = liveGraphNodes(store);
    Json nodes(mappedInOrder(live.size(), [&](size_t i) { return graphNodeEntry(*live[i]); }));
    const std::vector<const GraphEdge*> liveEdges = liveGraphEdges(store);
    Json edges(mappedInOrder(liveEdges.size(), [&](size_t i) { return liveEdges[i]->toJson(); }));
    return Json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

// ---- A document's text written from the records where they lie ------------------------------
//
// The document is built as a skeleton in which every graph entry and every record's copy of its
// node's properties is a stand-in: a binary value (JSON text never holds one) whose subtype names
// the kind and the record. The text is written as dump(2) writes the full document, each stand-in
// by what it stands for, read from the record itself; so no property map is copied, and no
// entry of the graph is built as a tree.

enum class StandIn : uint64_t { NodeEntry = 0, NodeProperties = 1, EdgeEntry = 2, FrontPeriod = 3 };
constexpr uint64_t kStandInKinds = 4;

Json standIn(StandIn kind, size_t index) {
    return Json::binary({},
                        static_cast<uint64_t>(index) * kStandInKinds + static_cast<uint64_t>(kind));
}

// The records the stand-ins of one skeleton name.
struct StandIns {
    std::vector<const GraphNode*> nodes;                    // the graph's nodes
    std::vector<const GraphEdge*> edges;                    // the graph's edges
    std::unordered_map<std::string_view, size_t> nodeOfId;  // into `nodes`
    std::vector<const GraphNode*> periods;                  // the front events
    std::string systemId;

    // What a record of the node carries under "properties".
    [[nodiscard]] Json propertiesOf(const std::string& id) const {
        const auto found = nodeOfId.find(id);
        return found == nodeOfId.end() ? Json() : standIn(StandIn::NodeProperties, found->second);
    }
};

// Where a writer's text goes: appended to a string, put in place from a cursor, or only
// counted. Every way counts what it is given.
class TextSink final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    static std::shared_ptr<TextSink> appending(std::string& out) {
        auto sink = std::make_shared<TextSink>();
        sink->m_string = &out;
        return sink;
    }
    static std::shared_ptr<TextSink> placing(char* at) {
        auto sink = std::make_shared<TextSink>();
        sink->m_at = at;
        return sink;
    }
    static std::shared_ptr<TextSink> counting() { return std::make_shared<TextSink>(); }
    void write_character(char c) override {
        if (m_string != nullptr) {
            *m_string += c;
        } else if (m_at != nullptr) {
            *m_at++ = c;
        }
        ++m_count;
    }
    void write_characters(const char* text, size_t length) override {
        if (m_string != nullptr) {
            m_string->append(text, length);
        } else if (m_at != nullptr) {
            std::memcpy(m_at, text, length);
            m_at += length;
        }
        m_count += length;
    }
    void put(std::string_view text) { write_characters(text.data(), text.size()); }
    void spaces(size_t count) {
        static constexpr std::string_view kSpaces = "                                ";
        for (; count > kSpaces.size(); count -= kSpaces.size()) put(kSpaces);
        put(kSpaces.substr(0, count));
    }
    [[nodiscard]] size_t count() const { return m_count; }

private:
    std::string* m_string = nullptr;
    char* m_at = nullptr;
    size_t m_count = 0;
};

// Text as value.dump(2) writes it, `indent` spaces of nesting in (or, compact, as dump() writes
// it; the indent is then unused). nlohmann's serializer writes
// every map of properties and every scalar but plain text, so the escapes and number forms are
// its own; the walk over the skeleton is this class's.
class DocumentWriter {
public:
    DocumentWriter(std::shared_ptr<TextSink> sink, const StandIns& standIns, bool pretty = true)
        : m_sink(*sink),
          m_serializer(std::move(sink), ' '),
          m_standIns(standIns),
          m_pretty(pretty) {}
    DocumentWriter(const DocumentWriter&) = delete;
    DocumentWriter& operator=(const DocumentWriter&) = delete;

    void value(const Json& value, unsigned indent) {
        switch (value.type()) {
            case Json::value_t::binary:
                standInText(value.get_binary().subtype(), indent);
                return;
            case Json::value_t::object: {
                if (value.empty()) {
                    m_sink.put("{}");
                    return;
                }
                open('{');
                bool first = true;
                for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                    member(first, key, indent);
                    this->value(item, indent + 2);
                }
                close('}', indent);
                return;
            }
            case Json::value_t::array: {
                if (value.empty()) {
                    m_sink.put("[]");
                    return;
                }
                open('[');
                const auto& list = value.get_ref<const Json::array_t&>();
                items(list, 0, list.size(), indent + 2);
                close(']', indent);
                return;
            }
            case Json::value_t::string:
                text(value.get_ref<const std::string&>());
                return;
            default:
                dump(value, indent);
        }
    }

    // The items [from, to) of a list, each on its own line `indent` spaces in, ",\n" between.
    void items(const Json::array_t& items, size_t from, size_t to, unsigned indent) {
        for (size_t i = from; i < to; ++i) {
            if (i != from) m_sink.put(m_pretty ? ",\n" : ",");
            if (m_pretty) m_sink.spaces(indent);
            value(items[i], indent);
        }
    }

    // A text as dump() writes it: plain printable ASCII as it stands, anything else through the
    // serializer (which escapes it and refuses what is not UTF-8).
    void text(std::string_view text) {
        const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
            return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        });
        if (!plain) {
            m_serializer.dump(Json(std::string(text)), false, false, 0);
            return;
        }
        m_sink.write_character('"');
        m_sink.put(text);
        m_sink.write_character('"');
    }

private:
    void open(char bracket) {
        m_sink.write_character(bracket);
        if (m_pretty) m_sink.write_character('\n');
    }
    void member(bool& first, std::string_view key, unsigned indent) {
        if (!first) m_sink.put(m_pretty ? ",\n" : ",");
        first = false;
        if (m_pretty) m_sink.spaces(indent + 2);
        text(key);
        m_sink.put(m_pretty ? ": " : ":");
    }
    void close(char bracket, unsigned indent) {
        if (m_pretty) {
            m_sink.write_character('\n');
            m_sink.spaces(indent);
        }
        m_sink.write_character(bracket);
    }
    void dump(const Json& value, unsigned indent) {
        if (m_pretty) {
            m_serializer.dump(value, true, false, 2, indent);
        } else {
            m_serializer.dump(value, false, false, 0);
        }
    }

    void properties(const GraphNode& node, unsigned indent) {
        const Json& props = node.properties.json();
        if (holdsPkIds(props)) {
            dump(exportedProperties(node), indent);
        } else {
            dump(props, indent);
        }
    }

    void standInText(uint64_t subtype, unsigned indent) {
        const size_t index = subtype / kStandInKinds;
        bool first = true;
        switch (static_cast<StandIn>(subtype % kStandInKinds)) {
            case StandIn::NodeProperties:
                properties(*m_standIns.nodes.at(index), indent);
                return;
            case StandIn::NodeEntry: {
                const GraphNode& node = *m_standIns.nodes.at(index);
                open('{');
                member(first, "id", indent);
                text(node.id);
                member(first, "type", indent);
                text(graph::nodeTypeName(node.type));
                member(first, "properties", indent);
                properties(node, indent + 2);
                close('}', indent);
                return;
            }
            case StandIn::FrontPeriod: {
                const GraphNode& node = *m_standIns.periods.at(index);
                std::vector<Json> found;  // taken when the skeleton was built
                value(Builder::frontPeriodOf(node, m_standIns.systemId,
                                             m_standIns.propertiesOf(node.id), found),
                      indent);
                return;
            }
            case StandIn::EdgeEntry: {
                const GraphEdge& edge = *m_standIns.edges.at(index);
                open('{');
                member(first, "id", indent);
                text(edge.id);
                member(first, "from", indent);
                text(edge.from);
                member(first, "to", indent);
                text(edge.to);
                member(first, "type", indent);
                text(graph::edgeTypeName(edge.type));
                member(first, "properties", indent);
                dump(edge.properties.json(), indent + 2);
                close('}', indent);
                return;
            }
        }
    }

    TextSink& m_sink;
    nlohmann::detail::serializer<Json> m_serializer;
    const StandIns& m_standIns;
    bool m_pretty;
};

// The document's text as a row of parts: short stretches written as the skeleton is walked, and
// runs of a long list's items, which are only measured at first. Once every run is measured the
// text's size is known, so it is written once, in place, the runs by several threads: the text
// is never held twice.
class DocumentText {
public:
    explicit DocumentText(const StandIns& standIns, bool pretty = true)
        : m_standIns(standIns), m_pretty(pretty) {}

    std::string write(const Json& skeleton) {
        m_parts.emplace_back();
        walk(skeleton, 0, {});
        inRuns(m_parts.size(), [&](size_t i) {
            Part& part = m_parts[i];
            if (part.items == nullptr) return;
            auto sink = TextSink::counting();
            DocumentWriter(sink, m_standIns, m_pretty)
                .items(*part.items, part.from, part.to, part.indent);
            part.size = sink->count();
        });
        std::vector<size_t> offsets(m_parts.size());
        size_t size = 0;
        for (size_t i = 0; i < m_parts.size(); ++i) {
            offsets[i] = size;
            size += m_parts[i].items == nullptr ? m_parts[i].text.size() : m_parts[i].size;
        }
        std::string out(size, '\0');
        inRuns(m_parts.size(), [&](size_t i) {
            Part& part = m_parts[i];
            char* at = out.data() + offsets[i];
            if (part.items == nullptr) {
                std::memcpy(at, part.text.data(), part.text.size());
                return;
            }
            auto sink = TextSink::placing(at);
            DocumentWriter(sink, m_standIns, m_pretty)
                .items(*part.items, part.from, part.to, part.indent);
            // The records do not change: a second writing that came out otherwise would leave
            // a hole or run into the next part.
            if (sink->count() != part.size) {
                throw std::logic_error("a run of the document wrote otherwise the second time");
            }
        });
        return out;
    }

    // The compact text of the skeleton without its top-level key `leftOut`, fed to `hash` in
    // order: the runs written by several threads a window at a time, so that only a window of
    // them is held at once.
    void hash(const Json& skeleton, std::string_view leftOut, QCryptographicHash& hash) {
        m_parts.emplace_back();
        walk(skeleton, 0, leftOut);
        constexpr size_t kWindow = 16;
        std::vector<std::string> texts(kWindow);
        for (size_t start = 0; start < m_parts.size(); start += kWindow) {
            const size_t count = std::min(kWindow, m_parts.size() - start);
            inRuns(count, [&](size_t k) {
                Part& part = m_parts[start + k];
                if (part.items == nullptr) return;
                DocumentWriter(TextSink::appending(texts[k]), m_standIns, m_pretty)
                    .items(*part.items, part.from, part.to, part.indent);
            });
            for (size_t k = 0; k < count; ++k) {
                const std::string& text =
                    m_parts[start + k].items == nullptr ? m_parts[start + k].text : texts[k];
                hash.addData(QByteArrayView(text.data(), qsizetype(text.size())));
                std::string().swap(texts[k]);
            }
        }
    }

private:
    struct Part {
        std::string text;                      // a stretch written at once
        const Json::array_t* items = nullptr;  // else a run of items [from, to)
        size_t from = 0;
        size_t to = 0;
        unsigned indent = 0;
        size_t size = 0;
    };

    std::string& stretch() { return m_parts.back().text; }

    // As dump(2) (or compact, dump()) writes `value` at `indent`: maps walked into, a long list
    // cut into runs. The map's key `leftOut` is left out.
    void walk(const Json& value, unsigned indent, std::string_view leftOut) {
        if (value.is_object() && !value.empty()) {
            stretch() += m_pretty ? "{\n" : "{";
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
                if (!leftOut.empty() && key == leftOut) continue;
                if (!first) stretch() += m_pretty ? ",\n" : ",";
                first = false;
                if (m_pretty) stretch().append(indent + 2, ' ');
                DocumentWriter(TextSink::appending(stretch()), m_standIns).text(key);
                stretch() += m_pretty ? ": " : ":";
                walk(item, indent + 2, {});
            }
            if (m_pretty) {
                stretch() += '\n';
                stretch().append(indent, ' ');
            }
            stretch() += '}';
            return;
        }
        constexpr size_t kSplitItems = 4096;
        if (!value.is_array() || value.size() < kSplitItems) {
            DocumentWriter(TextSink::appending(stretch()), m_standIns, m_pretty)
                .value(value, indent);
            return;
        }
        const auto& items = value.get_ref<const Json::array_t&>();
        const size_t runs = std::min<size_t>(items.size() / (kSplitItems / 4), 64);
        stretch() += m_pretty ? "[\n" : "[";
        for (size_t r = 0; r < runs; ++r) {
            if (r != 0) stretch() += m_pretty ? ",\n" : ",";
            Part run;
            run.items = &items;
            run.from = items.size() * r / runs;
            run.to = items.size() * (r + 1) / runs;
            run.indent = indent + 2;
            m_parts.push_back(std::move(run));
            m_parts.emplace_back();
        }
        if (m_pretty) {
            stretch() += '\n';
            stretch().append(indent, ' ');
        }
        stretch() += ']';
    }

    const StandIns& m_standIns;
    bool m_pretty;
    std::deque<Part> m_parts;
};

// The document of the records. With `standIns` given it is the skeleton: its graph entries and
// the records' properties are stand-ins for the records `standIns` is filled with.
Json documentOf(const RecordSource& store, std::map<std::string, Embedded> embedded, int64_t now,
                StandIns* standIns);

}  // namespace

QCoro::Task<Json> envelopeGraph(const graph::InMemoryGraphStore& store, GraphProgress onProgress) {
    const StoreSource source(store);
    const std::vector<const GraphNode*> live = liveGraphNodes(source);
    Json nodes = Json::array();
    size_t done = 0;
    for (const GraphNode* node : live) {
        nodes.push_back(graphNodeEntry(*node));
        if (++done % kNodesPerYield == 0) {
            if (onProgress) onProgress(done, live.size());
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
    }
    if (onProgress) onProgress(live.size(), live.size());
    Json edges = Json::array();
    for (const GraphEdge* edge : liveGraphEdges(source)) edges.push_back(edge->toJson());
    co_return Json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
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
    // Built on a worker from the records where they lie; the outcome comes back shared, so
    // that handing it over copies no document.
    QFuture<std::shared_ptr<Outcome>> building = QtConcurrent::run(
        [records = std::move(records), embedded = std::move(embedded), now]() mutable {
            auto outcome = std::make_shared<Outcome>();
            try {
                outcome->reader.emplace(PortableDocumentReader::fromMap(
                    documentOf(SnapshotSource(records), std::move(embedded), now, nullptr)));
            } catch (...) {
                outcome->error = std::current_exception();
            }
            return outcome;
        });
    const std::shared_ptr<Outcome> outcome = co_await std::move(building);
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->reader);
}

PortableDocumentText portableDocumentTextNow(const graph::StoreRecords& records,
                                             int64_t nowMicros) {
    const SnapshotSource source(records);
    StandIns standIns;
    const Json skeleton = documentOf(source, {}, nowMicros, &standIns);
    PortableDocumentText out;
    try {
        out.text = DocumentText(standIns).write(skeleton);
    } catch (const std::exception& e) {
        throw FormatError(std::string("The document cannot be written as JSON: ") + e.what());
    }
    // As the reader names the document: its only system, else its producer.
    const Json& systems = skeleton["systems"];
    out.displayName = systems.size() == 1 ? systems[0]["name"].get<std::string>() : "Tambrel";
    // The digest is of the document's compact text without its export time, written into the
    // hash as it goes (the reader of the text would build the whole tree to write it).
    QCryptographicHash hash(QCryptographicHash::Sha256);
    DocumentText(standIns, false).hash(skeleton, "exported_at", hash);
    out.digest = hash.result().toHex().toStdString();
    out.appId = skeleton["producer"]["app_id"].get<std::string>();
    out.memberCount = static_cast<int64_t>(skeleton["members"].size());
    out.groupCount = static_cast<int64_t>(skeleton["groups"].size());
    out.frontPeriodCount = static_cast<int64_t>(skeleton["front_periods"].size());
    out.noteCount = static_cast<int64_t>(skeleton["notes"].size());
    return out;
}

namespace {

Json documentOf(const RecordSource& store, std::map<std::string, Embedded> embedded, int64_t now,
                StandIns* standIns) {
    Json graphJson;
    std::unordered_map<std::string, const Json*> propsOfId;
    PropertiesOf props;
    if (standIns == nullptr) {
        graphJson = envelopeGraphNow(store);
        propsOfId.reserve(graphJson["nodes"].size());
        for (const Json& node : graphJson["nodes"]) {
            propsOfId.emplace(node["id"].get<std::string>(), &node["properties"]);
        }
        props = [&](const std::string& id) {
            const auto found = propsOfId.find(id);
            return found == propsOfId.end() ? Json() : *found->second;
        };
    } else {
        standIns->nodes = liveGraphNodes(store);
        standIns->edges = liveGraphEdges(store);
        Json nodes = Json::array();
        nodes.get_ref<Json::array_t&>().reserve(standIns->nodes.size());
        standIns->nodeOfId.reserve(standIns->nodes.size());
        for (size_t i = 0; i < standIns->nodes.size(); ++i) {
            nodes.push_back(standIn(StandIn::NodeEntry, i));
            standIns->nodeOfId.emplace(standIns->nodes[i]->id, i);
        }
        Json edges = Json::array();
        edges.get_ref<Json::array_t&>().reserve(standIns->edges.size());
        for (size_t i = 0; i < standIns->edges.size(); ++i) {
            edges.push_back(standIn(StandIn::EdgeEntry, i));
        }
        graphJson = Json{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
        props = [standIns](const std::string& id) { return standIns->propertiesOf(id); };
    }
    const GraphNode* systemNode = store.systemNode();
    Builder b(store, props, std::move(embedded), systemNode ? systemNode->id : "system");
    const std::string& systemId = b.systemId();

    Json notes = Json::array();
    b.journalSpaceNotes(notes);

    Json systems = Json::array();
    for (const GraphNode* system : store.nodesOfType(NodeType::System)) {
        const GraphNode& node = *system;
        Json r = b.recordBase(node);
        const Json* name = node.properties.find("name");
        if (name == nullptr || !name->is_string()) name = node.properties.find("username");
        r["name"] = name != nullptr && name->is_string() ? *name : Json("System");
        r["description"] = descriptionOf(node);
        r["avatar_asset_id"] = b.assetRef(node, "avatarUrl");
        systems.push_back(std::move(r));
    }
    Json members = Json::array();
    for (const GraphNode* member : store.nodesOfType(NodeType::Member)) {
        const GraphNode& node = *member;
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
    for (const GraphNode* tag : store.nodesOfType(NodeType::Tag)) {
        const GraphNode& node = *tag;
        Json r = b.recordBase(node);
        r["system_id"] = systemId;
        // A tag keeps its name as its label; a tag written with a "name" keeps that.
        r["name"] = orNull(node.properties.find("label"));
        if (!r["name"].is_string() || r["name"].get_ref<const std::string&>().empty()) {
            r["name"] = orNull(node.properties.find("name"));
        }
        if (r["name"].is_null()) r["name"] = "";
        r["description"] = orNull(node.properties.find("description"));
        r["color"] = orNull(node.properties.find("color"));
        groups.push_back(std::move(r));
    }
    Json memberships = Json::array();
    store.forEachEdge([&](const GraphEdge& edge) {
        if (edge.type != EdgeType::TaggedWith || !store.isEdgeLive(edge)) return;
        memberships.push_back({{"id", edge.id}, {"member_id", edge.from}, {"group_id", edge.to}});
    });
    for (const GraphNode* entry : store.nodesOfType(NodeType::JournalEntry)) {
        const GraphNode& node = *entry;
        Json r = b.recordBase(node);
        r["system_id"] = systemId;
        r["title"] = orNull(node.properties.find("title"));
        r["body"] = orNull(node.properties.find("content"));
        r["created_at"] = timeOrNull(node.properties.find("createdAt"));
        r["updated_at"] = timeOrNull(node.properties.find("updatedAt"));
        notes.push_back(std::move(r));
    }
    // The periods are many: made by several threads, their warnings kept in record order. In
    // a skeleton each is a stand-in, made as it is written; its warnings are found here.
    const std::vector<const GraphNode*> frontEvents = store.nodesOfType(NodeType::FrontEvent);
    std::vector<std::vector<Json>> periodWarnings(frontEvents.size());
    Json periods;
    if (standIns == nullptr) {
        periods = Json(mappedInOrder(frontEvents.size(), [&](size_t i) {
            return Builder::frontPeriodOf(*frontEvents[i], systemId, props(frontEvents[i]->id),
                                          periodWarnings[i]);
        }));
    } else {
        (void)mappedInOrder(frontEvents.size(), [&](size_t i) {
            (void)Builder::sourceRefsOf(*frontEvents[i], periodWarnings[i]);
            return Json();
        });
        periods = Json::array();
        periods.get_ref<Json::array_t&>().reserve(frontEvents.size());
        for (size_t i = 0; i < frontEvents.size(); ++i) {
            periods.push_back(standIn(StandIn::FrontPeriod, i));
        }
        standIns->periods = frontEvents;
        standIns->systemId = systemId;
    }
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
    return document;
}

}  // namespace

}  // namespace tambrel::exporting
