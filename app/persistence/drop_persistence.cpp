#include "persistence/drop_persistence.h"

#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "core/errors.h"
#include "core/log.h"
#include "graph/field_stamps.h"
#include "graph/node_type.h"
#include "graph/provenance_atoms.h"
#include "persistence/yield_budget.h"
#include "sync/drop_errors.h"
#include "sync/drop_parallel.h"
#include "sync/drop_reader.h"
#include "sync/legacy_bridge_state.h"

namespace tambrel::persistence {

namespace {

using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

willow::WillowPath makePath(std::vector<std::string> components) {
    return sync::valueOrThrow(willow::WillowPath::create(std::move(components)));
}

bool isSwitchAtom(NodeType type) {
    return type == NodeType::PkSwitchAtom || type == NodeType::SpFrontAtom ||
           type == NodeType::TambrelSwitchAtom || type == NodeType::AmpersandSwitchAtom;
}

// Parses a record's JSON and hands its properties map to the record without a deep copy. The
// checks are those of GraphNode::fromJson / GraphEdge::fromJson; properties that are present,
// not null and not a map fail in PropertyMap as they would there.
Json takeProperties(Json& json) {
    Json props;
    if (json.is_object()) {
        const auto it = json.find("properties");
        if (it != json.end()) {
            props = std::move(*it);
            *it = nullptr;
        }
    }
    return props;
}

GraphNode parseNode(std::string_view text) {
    Json json = Json::parse(text);
    Json props = takeProperties(json);
    GraphNode node = GraphNode::fromJson(json);
    return node.withData(graph::PropertyMap(std::move(props)));
}

GraphEdge parseEdge(std::string_view text) {
    Json json = Json::parse(text);
    Json props = takeProperties(json);
    GraphEdge edge = GraphEdge::fromJson(json);
    return edge.withData(graph::PropertyMap(std::move(props)));
}

bool atomKindMatches(std::string_view kind, NodeType type) {
    if (kind == "front") return isSwitchAtom(type);
    if (kind == "field") return type == NodeType::FieldAtom;
    if (kind == "edge") return type == NodeType::EdgeAtom;
    return false;
}

// Records per slice for the work spread over the cores.
constexpr size_t kPrepareSlice = 2048;

bool isBookkeeping(const std::vector<std::string>& c) {
    return (c.size() == 2 && c[0] == "m" && c[1] == "frontEventsDerivedFrom") ||
           (c.size() == 3 && c[0] == "m" && c[1] == "legacyBridge");
}

}  // namespace

willow::WillowPath dropPathForNode(const GraphNode& node) {
    if (isSwitchAtom(node.type)) return makePath({"a", "front", node.id});
    if (node.type == NodeType::FieldAtom) return makePath({"a", "field", node.id});
    if (node.type == NodeType::EdgeAtom) return makePath({"a", "edge", node.id});
    return makePath({"n", node.id});
}

willow::WillowPath dropPathForEdge(const GraphEdge& edge) { return makePath({"e", edge.id}); }

std::string addressStateKey(const WillowAddress& address) {
    return address.namespaceHex() + ":" + base::toHex(address.subspaceId);
}

std::string nodePayloadText(const GraphNode& node) {
    std::string text = "{\"id\":";
    text += Json(node.id).dump();
    text += ",\"type\":";
    text += Json(std::string(graph::nodeTypeName(node.type))).dump();
    text += ",\"properties\":";
    text += node.properties.json().dump();
    text += '}';
    return text;
}

std::string edgePayloadText(const GraphEdge& edge) {
    std::string text = "{\"id\":";
    text += Json(edge.id).dump();
    text += ",\"from\":";
    text += Json(edge.from).dump();
    text += ",\"to\":";
    text += Json(edge.to).dump();
    text += ",\"type\":";
    text += Json(std::string(graph::edgeTypeName(edge.type))).dump();
    text += ",\"properties\":";
    text += edge.properties.json().dump();
    text += '}';
    return text;
}

// ---- Encoding ---------------------------------------------------------------------------------

std::vector<GraphSnapshotItem> snapshotGraph(const graph::InMemoryGraphStore& store) {
    std::vector<GraphSnapshotItem> items;
    items.reserve(store.nodeCount() + store.edgeCount() + 2);
    store.forEachNode([&](const GraphNode& node) {
        items.push_back(GraphSnapshotItem{node, store.nodeVersion(node.id).value_or(0)});
    });
    store.forEachEdge([&](const GraphEdge& edge) {
        items.push_back(GraphSnapshotItem{edge, store.edgeVersion(edge.id).value_or(0)});
    });
    if (const std::string* fingerprint = frontEventsDerivedFrom().find(store)) {
        items.push_back(GraphSnapshotItem{
            BookkeepingPayload{makePath({"m", "frontEventsDerivedFrom"}), *fingerprint}, 0});
    }
    for (auto& [text, key] : sync::encodeLegacyBridgeScopes(store)) {
        items.push_back(GraphSnapshotItem{
            BookkeepingPayload{makePath({"m", "legacyBridge", key}), std::move(text)}, 0});
    }
    return items;
}

namespace {

// Per item of an encoding: where its payload comes from.
struct PreparedItem {
    willow::WillowPath path;
    std::string cacheKey;                          // empty for bookkeeping
    std::shared_ptr<const CachedPayload> payload;  // reused, or rendered into `rendered`
    std::string rendered;
    bool inOldCache = false;
    bool reused = false;
};

}  // namespace

GraphEncodeResult encodeGraphSnapshot(const GraphEncodeJob& job) {
    const size_t count = job.items.size();
    static const DropPayloadCache kNoCache;
    const DropPayloadCache& oldCache = job.payloadCache ? *job.payloadCache : kNoCache;

    std::vector<PreparedItem> prepared(count);
    sync::forEachSlice(count, kPrepareSlice, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const GraphSnapshotItem& item = job.items[i];
            PreparedItem& out = prepared[i];
            if (const auto* book = std::get_if<BookkeepingPayload>(&item.record)) {
                out.path = book->path;
                out.rendered = book->text;
                continue;
            }
            const auto* node = std::get_if<GraphNode>(&item.record);
            const auto* edge = std::get_if<GraphEdge>(&item.record);
            out.cacheKey = node ? "n:" + node->id : "e:" + edge->id;
            out.path = node ? dropPathForNode(*node) : dropPathForEdge(*edge);
            const auto hit = oldCache.find(out.cacheKey);
            out.inOldCache = hit != oldCache.end();
            if (out.inOldCache && hit->second.version == item.version) {
                out.payload = hit->second.payload;
                out.reused = true;
            } else {
                out.rendered = node ? nodePayloadText(*node) : edgePayloadText(*edge);
            }
        }
    });

    sync::DropBuildInput input;
    input.namespaceId = job.namespaceId;
    input.subspaceId = job.subspaceId;
    input.seed = job.seed;
    input.previous = job.previousState;
    input.startMicros = job.startMicros;
    input.items.reserve(count);
    size_t reused = 0;
    size_t records = 0;
    for (PreparedItem& item : prepared) {
        sync::DropBuildItem build{std::move(item.path), {}, std::nullopt};
        if (item.reused) {
            build.payload = base::asBytes(item.payload->bytes);
            build.digest = item.payload->digest;
            ++reused;
        } else {
            build.payload = base::asBytes(item.rendered);
        }
        records += !item.cacheKey.empty();
        input.items.push_back(std::move(build));
    }

    sync::DropBuildOutput built = sync::buildSignedDrop(std::move(input));

    GraphEncodeResult result;
    // The new payload cache: the old one when every record was reused and no record went; a
    // copy of it with the new payloads written over when only payloads changed or records came;
    // else built afresh so that records that went drop out.
    if (job.payloadCache && reused == records && records == oldCache.size()) {
        result.payloadCache = job.payloadCache;
    } else {
        size_t oldKeysKept = 0;
        for (const PreparedItem& item : prepared) oldKeysKept += item.inOldCache;
        auto cache = oldKeysKept == oldCache.size() ? std::make_shared<DropPayloadCache>(oldCache)
                                                    : std::make_shared<DropPayloadCache>();
        const bool patch = !cache->empty();
        if (!patch) cache->reserve(records);
        for (size_t i = 0; i < count; ++i) {
            PreparedItem& item = prepared[i];
            if (item.cacheKey.empty() || (patch && item.reused)) continue;
            auto payload = item.reused ? item.payload
                                       : std::make_shared<const CachedPayload>(CachedPayload{
                                             std::move(item.rendered), built.digests[i]});
            cache->insert_or_assign(std::move(item.cacheKey),
                                    PayloadCacheEntry{std::move(payload), job.items[i].version});
        }
        result.payloadCache = std::move(cache);
    }
    result.bytes = std::move(built.bytes);
    result.state = std::move(built.cache);
    result.signedEntries = built.signedEntries;
    return result;
}

DropEncoder backgroundDropEncoder() {
    return [](GraphEncodeJob job) -> QCoro::Task<GraphEncodeResult> {
        struct Outcome {
            std::shared_ptr<GraphEncodeResult> result;
            std::exception_ptr error;
        };
        QFuture<Outcome> future = QtConcurrent::run([job = std::move(job)] {
            Outcome outcome;
            try {
                outcome.result = std::make_shared<GraphEncodeResult>(encodeGraphSnapshot(job));
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        });
        const Outcome outcome = co_await future;
        if (outcome.error) std::rethrow_exception(outcome.error);
        co_return GraphEncodeResult(std::move(*outcome.result));
    };
}

// ---- Decoding ---------------------------------------------------------------------------------

sync::VerifiedDrop readVerifiedDropPayloads(base::ByteView bytes, const WillowAddress& address) {
    return sync::verifyDropEntries(bytes, address.namespaceId, address.subspaceId);
}

namespace {

// What one entry of the file becomes: a node or edge operation, a bookkeeping item, or nothing
// (an "a" entry of the wrong kind, an unknown path). Throws when the payload does not map.
std::optional<DecodedItem> mapEntry(const willow::WillowPath& path, std::string& text,
                                    graph::StampParseCache& stamps) {
    const std::vector<std::string>& c = path.components();
    if (c[0] == "n" || c[0] == "a") {
        if (c[0] == "a" && c.size() < 3) return std::nullopt;
        GraphNode node = parseNode(text);
        if (c[0] == "a" && !atomKindMatches(c[1], node.type)) return std::nullopt;
        std::optional<graph::HLC> stamp = graph::newestStampIn(node.properties.json(), &stamps);
        return DecodedItem(graph::NodeOp{std::move(node), std::move(stamp)});
    }
    if (c[0] == "e") {
        GraphEdge edge = parseEdge(text);
        std::optional<graph::HLC> stamp = graph::newestStampIn(edge.properties.json(), &stamps);
        return DecodedItem(graph::EdgeOp{std::move(edge), std::move(stamp)});
    }
    if (isBookkeeping(c)) return DecodedItem(BookkeepingItem{path, std::move(text)});
    return std::nullopt;
}

std::string corruptEntryLine(const willow::WillowPath& path, const std::exception& e) {
    return "corrupt entry " + sync::pathListText(path) + ": " + e.what();
}

}  // namespace

DecodedGraph decodeGraphDrop(base::ByteView bytes, const WillowAddress& address) {
    sync::VerifiedDrop verified = readVerifiedDropPayloads(bytes, address);
    DecodedGraph decoded;
    decoded.logLines = std::move(verified.logLines);
    decoded.items.reserve(verified.payloads.size());
    std::vector<const GraphNode*> nodes;
    std::vector<const GraphEdge*> edges;
    graph::StampParseCache stamps;
    for (sync::VerifiedPayload& payload : verified.payloads) {
        try {
            std::optional<DecodedItem> item = mapEntry(payload.path, payload.text, stamps);
            if (item) decoded.items.push_back(std::move(*item));
        } catch (const std::exception& e) {
            decoded.logLines.emplace_back("DropPersistence", corruptEntryLine(payload.path, e));
        }
    }
    for (const DecodedItem& item : decoded.items) {
        if (const auto* op = std::get_if<graph::NodeOp>(&item)) nodes.push_back(&op->node);
        if (const auto* op = std::get_if<graph::EdgeOp>(&item)) edges.push_back(&op->edge);
    }
    decoded.backfillVerdict = computeLegacyAtomBackfillVerdict(edges, nodes);
    decoded.nodes = nodes.size();
    decoded.edges = edges.size();
    return decoded;
}

bool computeLegacyAtomBackfillVerdict(const std::vector<const GraphEdge*>& edges,
                                      const std::vector<const GraphNode*>& nodes) {
    try {
        // By id, the last record of an id winning; the maps point into the caller's records.
        std::unordered_map<std::string_view, const GraphNode*> nodesById;
        nodesById.reserve(nodes.size());
        for (const GraphNode* n : nodes) nodesById.insert_or_assign(n->id, n);
        std::unordered_map<std::string_view, const GraphEdge*> edgesById;
        edgesById.reserve(edges.size());
        for (const GraphEdge* e : edges) edgesById.insert_or_assign(e->id, e);

        std::vector<GraphNode> fieldAtoms;
        std::vector<GraphNode> edgeAtoms;
        // Kinds first: the tombstone test searches the properties.
        for (const auto& [id, node] : nodesById) {
            if (node->type == NodeType::FieldAtom && !node->isTombstoned())
                fieldAtoms.push_back(*node);
            if (node->type == NodeType::EdgeAtom && !node->isTombstoned())
                edgeAtoms.push_back(*node);
        }
        const auto fieldKeys = graph::fieldAtomKeySet(fieldAtoms);
        for (const auto& [id, node] : nodesById) {
            if (node->type != NodeType::Member && node->type != NodeType::System &&
                node->type != NodeType::Tag && node->type != NodeType::CustomFront) {
                continue;
            }
            if (node->isTombstoned()) continue;
            const graph::TrackedFields* tracked = graph::trackedAtomFields(node->type);
            if (tracked == nullptr) continue;
            bool any = false;
            for (std::string_view field : tracked->fields) {
                if (fieldKeys.count({node->id, std::string(field)}) != 0) {
                    any = true;
                    break;
                }
            }
            if (!any) return true;
        }

        const auto edgeKeys = graph::edgeAtomKeySet(edgeAtoms);
        auto endIsTombstoned = [&](const std::string& id) {
            const auto it = nodesById.find(id);
            return it != nodesById.end() && it->second->isTombstoned();
        };
        for (const auto& [id, edge] : edgesById) {
            using graph::EdgeType;
            if (edge->type != EdgeType::TaggedWith && edge->type != EdgeType::PrimaryTag &&
                edge->type != EdgeType::HasMember && edge->type != EdgeType::ChildOf) {
                continue;
            }
            if (edge->isTombstoned() || endIsTombstoned(edge->from) || endIsTombstoned(edge->to)) {
                continue;
            }
            if (edgeKeys.count(
                    {std::string(graph::edgeTypeName(edge->type)), edge->from, edge->to}) == 0) {
                return true;
            }
        }
        return false;
    } catch (...) {
        return true;
    }
}

bool computeLegacyAtomBackfillVerdict(const graph::InMemoryGraphStore& store) {
    try {
        // Through the store's kind index: only the kinds the verdict looks at are visited.
        auto liveOfType = [&](NodeType type) {
            std::vector<const GraphNode*> out;
            for (const std::string& id : store.nodeIdsOfType(type)) {
                const GraphNode* node = store.findNode(id);
                if (node != nullptr && !node->isTombstoned()) out.push_back(node);
            }
            return out;
        };
        std::vector<GraphNode> fieldAtoms;
        for (const GraphNode* n : liveOfType(NodeType::FieldAtom)) fieldAtoms.push_back(*n);
        std::vector<GraphNode> edgeAtoms;
        for (const GraphNode* n : liveOfType(NodeType::EdgeAtom)) edgeAtoms.push_back(*n);
        const auto fieldKeys = graph::fieldAtomKeySet(fieldAtoms);
        for (NodeType type :
             {NodeType::Member, NodeType::System, NodeType::Tag, NodeType::CustomFront}) {
            const graph::TrackedFields* tracked = graph::trackedAtomFields(type);
            if (tracked == nullptr) continue;
            for (const GraphNode* node : liveOfType(type)) {
                bool any = false;
                for (std::string_view field : tracked->fields) {
                    if (fieldKeys.count({node->id, std::string(field)}) != 0) {
                        any = true;
                        break;
                    }
                }
                if (!any) return true;
            }
        }
        const auto edgeKeys = graph::edgeAtomKeySet(edgeAtoms);
        auto endIsTombstoned = [&](const std::string& id) {
            const GraphNode* node = store.findNode(id);
            return node != nullptr && node->isTombstoned();
        };
        bool missing = false;
        store.forEachEdge([&](const GraphEdge& edge) {
            using graph::EdgeType;
            if (missing) return;
            if (edge.type != EdgeType::TaggedWith && edge.type != EdgeType::PrimaryTag &&
                edge.type != EdgeType::HasMember && edge.type != EdgeType::ChildOf) {
                return;
            }
            if (edge.isTombstoned() || endIsTombstoned(edge.from) || endIsTombstoned(edge.to)) {
                return;
            }
            missing = edgeKeys.count({std::string(graph::edgeTypeName(edge.type)), edge.from,
                                      edge.to}) == 0;
        });
        return missing;
    } catch (...) {
        return true;
    }
}

QCoro::Task<std::shared_ptr<graph::InMemoryGraphStore>> storeFromDecodedGraph(
    DecodedGraph decoded, WillowAddress address) {
    for (const auto& [tag, message] : decoded.logLines) log(tag, message);
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->reserve(decoded.nodes, decoded.edges);
    YieldBudget budget;
    for (DecodedItem& item : decoded.items) {
        if (auto* node = std::get_if<graph::NodeOp>(&item)) {
            store->applyNodeOp(std::move(*node));
        } else if (auto* edge = std::get_if<graph::EdgeOp>(&item)) {
            store->applyEdgeOp(std::move(*edge));
        } else {
            auto& book = std::get<BookkeepingItem>(item);
            try {
                if (book.path[1] == "frontEventsDerivedFrom") {
                    frontEventsDerivedFrom().set(store, book.text);
                } else {
                    sync::restoreLegacyBridgeState(store, book.text, address.namespaceId);
                }
            } catch (const std::exception& e) {
                log("DropPersistence",
                    "corrupt entry " + sync::pathListText(book.path) + ": " + e.what());
            }
        }
        if (budget.exhausted()) co_await budget.yieldNow();
    }
    recordLegacyAtomBackfillVerdict(store, decoded.backfillVerdict);
    co_return store;
}

// ---- Loading on the cores ---------------------------------------------------------------------

namespace {

using Stopwatch = std::chrono::steady_clock;

double msSince(Stopwatch::time_point start) {
    return std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
}

// One chunk of the kept entries, worked out by whichever thread claimed it. `done` is guarded by
// the pipeline's mutex; everything else is written by the claiming thread before `done` is set
// and read by the inserting thread after it has seen it.
struct LoadChunk {
    std::vector<DecodedItem> items;
    std::vector<std::string> digestLines;
    std::vector<std::string> corruptLines;
    // The first payload of the chunk that matched its digest but is not UTF-8: the load fails.
    std::string utf8Error;
    std::exception_ptr error;
    double digestMs = 0;
    double parseMs = 0;
    bool done = false;
};

// Joins the helper threads on every way out, after telling them to claim no more chunks.
class Helpers {
public:
    explicit Helpers(std::atomic<bool>& stop) : m_stop(stop) {}
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    ~Helpers() { joinAll(); }
    template <typename Fn>
    void start(size_t count, Fn fn) {
        m_threads.reserve(count);
        for (size_t i = 0; i < count; ++i) m_threads.emplace_back(fn);
    }
    void joinAll() {
        m_stop = true;
        for (auto& t : m_threads) {
            if (t.joinable()) t.join();
        }
    }
    [[nodiscard]] size_t size() const { return m_threads.size(); }

private:
    std::atomic<bool>& m_stop;
    std::vector<std::thread> m_threads;
};

}  // namespace

LoadedGraph loadGraphDrop(base::ByteView bytes, const WillowAddress& address, size_t chunkSize,
                          GraphLoadTimings* timings) {
    const auto started = Stopwatch::now();
    GraphLoadTimings spent;

    // The structure is one pass: each entry's path and ids are relative to the previous entry.
    std::vector<sync::DropEntry> entries = sync::DropReader::read(bytes);
    sync::DropScreen screen =
        sync::screenDropEntries(entries, address.namespaceId, address.subspaceId);
    std::vector<size_t> kept;
    kept.reserve(entries.size());
    size_t nodeHint = 0;
    size_t edgeHint = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const sync::DropEntry& e = entries[i];
        if (screen.foreign[i] || !e.payload || e.entry.path().empty()) continue;
        kept.push_back(i);
        ++(e.entry.path()[0] == "e" ? edgeHint : nodeHint);
    }
    spent.containerMs = msSince(started);

    chunkSize = std::max<size_t>(1, chunkSize);
    const size_t chunkCount = (kept.size() + chunkSize - 1) / chunkSize;
    std::vector<LoadChunk> chunks(chunkCount);
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ready;

    // Hashes, checks and parses chunk k. A thread keeps its stamp parse cache across chunks; the
    // cache only saves parsing a stamp text twice.
    auto work = [&](size_t k, graph::StampParseCache& stamps) {
        LoadChunk& chunk = chunks[k];
        try {
            const size_t begin = k * chunkSize;
            const size_t end = std::min(kept.size(), begin + chunkSize);
            const auto hashStart = Stopwatch::now();
            std::vector<uint8_t> matched(end - begin, 0);
            for (size_t i = begin; i < end; ++i) {
                const sync::DropEntry& e = entries[kept[i]];
                if (!sync::payloadMatchesDigest(e)) {
                    chunk.digestLines.push_back("bad digest " + sync::pathListText(e.entry.path()));
                    continue;
                }
                chunk.utf8Error = sync::payloadUtf8Error(e);
                if (!chunk.utf8Error.empty()) break;  // the load fails; later entries are moot
                matched[i - begin] = 1;
            }
            chunk.digestMs = msSince(hashStart);
            if (chunk.utf8Error.empty()) {
                const auto parseStart = Stopwatch::now();
                chunk.items.reserve(end - begin);
                for (size_t i = begin; i < end; ++i) {
                    if (!matched[i - begin]) continue;
                    sync::DropEntry& e = entries[kept[i]];
                    const willow::WillowPath& path = e.entry.path();
                    try {
                        std::optional<DecodedItem> item = mapEntry(path, *e.payload, stamps);
                        if (item) chunk.items.push_back(std::move(*item));
                    } catch (const std::exception& error) {
                        chunk.corruptLines.push_back(corruptEntryLine(path, error));
                    }
                    e.payload.reset();
                }
                chunk.parseMs = msSince(parseStart);
            }
        } catch (...) {
            chunk.error = std::current_exception();
            stop = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            chunk.done = true;
        }
        ready.notify_all();
    };

    // Half the cores parse: that keeps ahead of the one inserting thread, whose store tables
    // then stay in the shared cache (more parsing threads only slow the insertion down).
    Helpers helpers(stop);
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t helperCount =
        std::min(std::max<size_t>(1, cores / 2), chunkCount > 0 ? chunkCount - 1 : 0);
    helpers.start(helperCount, [&] {
        graph::StampParseCache stamps;
        while (!stop) {
            const size_t k = next.fetch_add(1);
            if (k >= chunkCount) return;
            work(k, stamps);
        }
    });
    spent.threads = helpers.size() + 1;

    LoadedGraph loaded;
    loaded.logLines = std::move(screen.logLines);
    auto store = std::make_shared<graph::InMemoryGraphStore>();
    store->reserve(nodeHint, edgeHint);
    std::vector<std::string> corrupt;
    std::string utf8Error;
    std::exception_ptr error;
    graph::StampParseCache ownStamps;
    auto takeNewest = [&](std::optional<graph::HLC>& stamp) {
        if (stamp && (!loaded.newestStamp || *loaded.newestStamp < *stamp)) {
            loaded.newestStamp = std::move(stamp);
        }
        stamp.reset();
    };

    // Chunks go into the store strictly in file order. This thread works out only the chunk it
    // needs next, and only when no helper has claimed it yet: the insertion is the longest step,
    // so parsing a later chunk here would only hold it up.
    for (size_t k = 0; k < chunkCount; ++k) {
        LoadChunk& chunk = chunks[k];
        const auto waitStart = Stopwatch::now();
        double helped = 0;
        size_t unclaimed = k;
        if (next.compare_exchange_strong(unclaimed, k + 1)) {
            const auto helpStart = Stopwatch::now();
            work(k, ownStamps);
            helped = msSince(helpStart);
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return chunk.done; });
        }
        spent.waitMs += msSince(waitStart) - helped;
        spent.digestMs += chunk.digestMs;
        spent.parseMs += chunk.parseMs;
        if (chunk.error) {
            error = chunk.error;
            break;
        }
        for (std::string& line : chunk.digestLines) {
            loaded.logLines.emplace_back("Drop", std::move(line));
        }
        if (!chunk.utf8Error.empty()) {
            utf8Error = std::move(chunk.utf8Error);
            break;
        }
        const auto insertStart = Stopwatch::now();
        for (DecodedItem& item : chunk.items) {
            if (auto* node = std::get_if<graph::NodeOp>(&item)) {
                takeNewest(node->stamp);
                store->applyNodeOp(std::move(*node));
            } else if (auto* edge = std::get_if<graph::EdgeOp>(&item)) {
                takeNewest(edge->stamp);
                store->applyEdgeOp(std::move(*edge));
            } else {
                loaded.bookkeeping.push_back(std::move(std::get<BookkeepingItem>(item)));
            }
        }
        for (std::string& line : chunk.corruptLines) corrupt.push_back(std::move(line));
        std::vector<DecodedItem>().swap(chunk.items);
        spent.insertMs += msSince(insertStart);
    }
    helpers.joinAll();
    if (error) std::rethrow_exception(error);
    if (!utf8Error.empty()) throw FormatError(utf8Error);
    for (std::string& line : corrupt) {
        loaded.logLines.emplace_back("DropPersistence", std::move(line));
    }

    // The store holds the last record of every id, which is what the verdict looks at.
    const auto verdictStart = Stopwatch::now();
    loaded.backfillVerdict = computeLegacyAtomBackfillVerdict(*store);
    spent.verdictMs = msSince(verdictStart);

    loaded.store = std::move(store);
    spent.totalMs = msSince(started);
    if (timings) *timings = spent;
    return loaded;
}

std::shared_ptr<graph::InMemoryGraphStore> adoptLoadedGraph(LoadedGraph loaded,
                                                            const WillowAddress& address) {
    for (const auto& [tag, message] : loaded.logLines) log(tag, message);
    std::shared_ptr<graph::InMemoryGraphStore> store = std::move(loaded.store);
    if (loaded.newestStamp) store->clock().receive(*loaded.newestStamp);
    for (BookkeepingItem& book : loaded.bookkeeping) {
        try {
            if (book.path[1] == "frontEventsDerivedFrom") {
                frontEventsDerivedFrom().set(store, book.text);
            } else {
                sync::restoreLegacyBridgeState(store, book.text, address.namespaceId);
            }
        } catch (const std::exception& e) {
            log("DropPersistence",
                "corrupt entry " + sync::pathListText(book.path) + ": " + e.what());
        }
    }
    recordLegacyAtomBackfillVerdict(store, loaded.backfillVerdict);
    return store;
}

// ---- Other writers ----------------------------------------------------------------------------

willow::WillowEntry entryWithMonotonicTime(
    const willow::Id32& namespaceId, const willow::Id32& subspaceId, const willow::WillowPath& path,
    int64_t payloadLength, const willow::PayloadDigest& digest,
    const std::unordered_map<std::string, int64_t>& lastTimestamps, int64_t nowMicros) {
    int64_t t = nowMicros;
    const auto it = lastTimestamps.find(path.textKey());
    if (it != lastTimestamps.end() && it->second >= t) t = it->second + 1;
    return sync::valueOrThrow(
        willow::WillowEntry::create(namespaceId, subspaceId, path, t, payloadLength, digest));
}

}  // namespace tambrel::persistence
