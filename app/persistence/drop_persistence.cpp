#include "persistence/drop_persistence.h"

#include <qcoro/qcorofuture.h>
#include <sys/resource.h>

#include <QtConcurrent/QtConcurrent>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <tuple>
#include <unordered_set>

#include "core/errors.h"
#include "core/log.h"
#include "drop/drop_errors.h"
#include "drop/drop_format.h"
#include "drop/drop_parallel.h"
#include "drop/drop_reader.h"
#include "drop/drop_walk.h"
#include "drop/drop_writer.h"
#include "drop/legacy_bridge_state.h"
#include "graph/field_stamps.h"
#include "graph/node_type.h"
#include "graph/provenance_atoms.h"
#include "graph/store_records.h"
#include "graph/store_release.h"
#include "persistence/file_buffer_pool.h"
#include "persistence/payload_scan.h"
#include "persistence/yield_budget.h"
#include "willow/ed25519_strict.h"
#include "willow/mc_capability.h"
#include "willow/willow_path.h"

namespace tambrel::persistence {

namespace {

using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

willow::WillowPath makePath(std::vector<std::string> components) {
    return drop::valueOrThrow(willow::WillowPath::create(std::move(components)));
}

bool isSwitchAtom(NodeType type) {
    return type == NodeType::PkSwitchAtom || type == NodeType::SpFrontAtom ||
           type == NodeType::TambrelSwitchAtom || type == NodeType::AmpersandSwitchAtom;
}

// Parses a record's JSON and hands its properties map to the record without a
// deep copy. The checks are those of GraphNode::fromJson / GraphEdge::fromJson;
// properties that are present, not null and not a map fail in PropertyMap as
// they would there.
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
    Json json = parseJson(text);
    Json props = takeProperties(json);
    GraphNode node = GraphNode::fromJson(json);
    return node.withData(graph::PropertyMap(std::move(props)));
}

GraphEdge parseEdge(std::string_view text) {
    Json json = parseJson(text);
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

bool isBookkeeping(std::span<const std::string_view> c) {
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
    return address.namespace_hex() + ":" + base::to_hex(address.subspaceId);
}

namespace {

// A map nobody has read yet is written as the text it was read from (the text this writer gave
// it, or the save that held it as text), which leaves it undecoded: a save of a large system
// would otherwise build a tree for every atom it holds as text, and keep them all.
void appendProperties(std::string& out, const graph::PropertyMap& properties) {
    if (properties.readUndecodedText([&out](std::string_view text) { out += text; })) return;
    out += properties.json().dump();
}

}  // namespace

std::string nodePayloadText(const GraphNode& node) {
    std::string text = "{\"id\":";
    text += Json(node.id).dump();
    text += ",\"type\":";
    text += Json(std::string(graph::nodeTypeName(node.type))).dump();
    text += ",\"properties\":";
    appendProperties(text, node.properties);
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
    appendProperties(text, edge.properties);
    text += '}';
    return text;
}

// ---- Encoding
// ---------------------------------------------------------------------------------

std::vector<BookkeepingPayload> snapshotBookkeeping(const graph::InMemoryGraphStore& store) {
    std::vector<BookkeepingPayload> bookkeeping;
    if (const std::string* fingerprint = frontEventsDerivedFrom().find(store)) {
        bookkeeping.push_back(
            BookkeepingPayload{makePath({"m", "frontEventsDerivedFrom"}), *fingerprint});
    }
    for (auto& [text, key] : drop::encodeLegacyBridgeScopes(store)) {
        bookkeeping.push_back(
            BookkeepingPayload{makePath({"m", "legacyBridge", key}), std::move(text)});
    }
    return bookkeeping;
}

GraphSnapshot snapshotGraph(const graph::InMemoryGraphStore& store) {
    GraphSnapshot snapshot;
    snapshot.records = store.records();
    snapshot.bookkeeping = snapshotBookkeeping(store);
    return snapshot;
}

namespace {

// The path's kind as dropPathForNode / dropPathForEdge choose it.
enum class PathKind : uint8_t { Node, FrontAtom, FieldAtom, EdgeAtom, Edge };

PathKind pathKindOf(const GraphNode& node) {
    if (isSwitchAtom(node.type)) return PathKind::FrontAtom;
    if (node.type == NodeType::FieldAtom) return PathKind::FieldAtom;
    if (node.type == NodeType::EdgeAtom) return PathKind::EdgeAtom;
    return PathKind::Node;
}

uint64_t pathHashOf(PathKind kind, std::string_view id) {
    uint64_t h = std::hash<std::string_view>{}(id) + static_cast<uint64_t>(kind) + 1;
    // splitmix64's finaliser: the kind reaches every bit.
    h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
    h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
    return h ^ (h >> 31);
}

EncodedRecord recordOf(const graph::StoreRecords& records, size_t i) {
    const size_t nodes = records.nodeCount();
    if (i < nodes) {
        const GraphNode& node = records.node(i);
        return {records.nodeVersion(i), pathHashOf(pathKindOf(node), node.id)};
    }
    return {records.edgeVersion(i - nodes), pathHashOf(PathKind::Edge, records.edge(i - nodes).id)};
}

// Records per slice for the work spread over the cores.
constexpr size_t kRecordSlice = 8192;
// Bytes per copy task of the output.
constexpr size_t kCopyPiece = size_t{1} << 20;

// The signing state a full build starts from: every entry of an earlier encoding by path.
std::shared_ptr<const drop::DropSignatureCache> signatureStateOf(const EncodedGraph* previous) {
    if (previous == nullptr) return nullptr;
    auto state = std::make_shared<drop::DropSignatureCache>();
    state->reserve(previous->entries.size());
    drop::DropWalker walker(*previous->file, false);
    std::string key;
    while (!walker.atEnd()) {
        const drop::DropEntryView& v = walker.next();
        key.clear();
        for (size_t c = 0; c < v.path.size(); ++c) {
            if (c > 0) key += '\0';
            key += v.path[c];
        }
        drop::DropSignatureRecord record;
        record.digest = willow::PayloadDigest(v.digest);
        std::copy_n(v.signature, record.signature.size(), record.signature.begin());
        record.timestamp = v.timestamp;
        state->insert_or_assign(key, record);
    }
    return state;
}

// A path's hash for FileEntrySignature: FNV-1a over each component's length and bytes.
template <typename Components>
uint64_t graphPathHash(const Components& components) {
    uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
    for (const auto& component : components) {
        uint64_t n = component.size();
        for (int k = 0; k < 8; ++k, n >>= 8) mix(static_cast<uint8_t>(n));
        for (const char c : component) mix(static_cast<uint8_t>(c));
    }
    return h;
}

std::vector<EncodedRecord> marksOf(const graph::StoreRecords& records, size_t begin, size_t end) {
    std::vector<EncodedRecord> marks(end - begin);
    drop::forEachSlice(marks.size(), kRecordSlice, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) marks[i] = recordOf(records, begin + i);
    });
    return marks;
}

willow::WillowPath pathOfItem(const GraphSnapshot& items, size_t i) {
    const graph::StoreRecords& records = items.records;
    const size_t nodes = records.nodeCount();
    const size_t all = nodes + records.edgeCount();
    if (i < nodes) return dropPathForNode(records.node(i));
    if (i < all) return dropPathForEdge(records.edge(i - nodes));
    return items.bookkeeping[i - all].path;
}

std::string payloadOfItem(const GraphSnapshot& items, size_t i) {
    const graph::StoreRecords& records = items.records;
    const size_t nodes = records.nodeCount();
    const size_t all = nodes + records.edgeCount();
    if (i < nodes) return nodePayloadText(records.node(i));
    if (i < all) return edgePayloadText(records.edge(i - nodes));
    return items.bookkeeping[i - all].text;
}

std::shared_ptr<const base::Bytes> shareFileBuffer(const GraphEncodeJob& job, base::Bytes bytes) {
    if (job.fileBuffers) return job.fileBuffers->share(std::move(bytes));
    return std::make_shared<const base::Bytes>(std::move(bytes));
}

bool isZero(const willow::Id32& id) {
    return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

// The result of a fresh encoding: the file, where each item's entry lies in it, and the marks
// a later encoding compares against.
GraphEncodeResult freshResult(const GraphEncodeJob& job, base::Bytes file,
                              std::vector<drop::V4EntryExtent> layout, size_t signedEntries) {
    const GraphSnapshot& items = job.items;
    const size_t records = items.records.nodeCount() + items.records.edgeCount();
    auto encoded = std::make_shared<EncodedGraph>();
    encoded->file = shareFileBuffer(job, std::move(file));
    encoded->entries = std::move(layout);
    encoded->nodes = marksOf(items.records, 0, items.records.nodeCount());
    encoded->edges = marksOf(items.records, items.records.nodeCount(), records);
    encoded->bookkeeping = items.bookkeeping;
    encoded->namespaceId = job.namespaceId;
    encoded->subspaceId = job.subspaceId;
    GraphEncodeResult result;
    result.bytes = encoded->file;
    result.signedEntries = signedEntries;
    result.state = encoded;
    result.payloadCache = std::move(encoded);
    return result;
}

// The entries of a fresh encoding whose timestamp and signature stay: those of the address's
// last encoding, else those of the graph file the run loaded. An item's entry in the file is
// found at the item's own position when the store still holds the file's records in file order,
// else through a table of the file's paths, made only when some item is not at its position.
class KeptSignatures {
public:
    KeptSignatures(std::shared_ptr<const drop::DropSignatureCache> previous,
                   const FileSignatures* file)
        : m_previous(std::move(previous)), m_file(m_previous ? nullptr : file) {}

    // What item i at `path` had; null when nothing is known of it.
    const drop::DropSignatureRecord* find(size_t i, const willow::WillowPath& path) {
        if (m_previous) {
            const auto hit = m_previous->find(path.textKey());
            return hit != m_previous->end() ? &hit->second : nullptr;
        }
        return m_file != nullptr ? fromFile(i, path) : nullptr;
    }

private:
    const drop::DropSignatureRecord* fromFile(size_t i, const willow::WillowPath& path) {
        const FileSignatures& file = *m_file;
        const uint64_t h = graphPathHash(path.components());
        size_t at = SIZE_MAX;
        if (i < file.size() && file[i].pathHash == h) {
            at = i;
        } else {
            if (m_byHash.empty()) {
                m_byHash.reserve(file.size());
                for (size_t j = 0; j < file.size(); ++j) m_byHash.emplace(file[j].pathHash, j);
            }
            if (const auto it = m_byHash.find(h); it != m_byHash.end()) at = it->second;
        }
        if (at == SIZE_MAX) return nullptr;
        const FileEntrySignature& e = file[at];
        m_record =
            drop::DropSignatureRecord{willow::PayloadDigest(e.digest), e.signature, e.timestamp};
        return &m_record;
    }

    std::shared_ptr<const drop::DropSignatureCache> m_previous;
    const FileSignatures* m_file;
    std::unordered_map<uint64_t, size_t> m_byHash;
    drop::DropSignatureRecord m_record;
};

// Every item's path and payload rendered again and built by the windowed builder, so that a
// large system's payload texts (nearly the size of its file) are never all held at once.
GraphEncodeResult encodeAfresh(const GraphEncodeJob& job) {
    const GraphSnapshot& items = job.items;
    KeptSignatures keptSignatures(signatureStateOf(job.previousState.get()),
                                  job.fileSignatures.get());
    drop::WindowedDropInput input;
    input.count = items.records.nodeCount() + items.records.edgeCount() + items.bookkeeping.size();
    input.namespaceId = job.namespaceId;
    input.subspaceId = job.subspaceId;
    input.seed = job.seed;
    input.startMicros = job.startMicros;
    input.render = [&items](size_t i, drop::DropWindowItem& item) {
        item.text = payloadOfItem(items, i);
        item.path = pathOfItem(items, i);
        item.payload = base::as_bytes(item.text);
    };
    input.previous = [&keptSignatures](size_t i, const willow::WillowPath& path) {
        return keptSignatures.find(i, path);
    };
    drop::WindowedDropOutput output = drop::buildWindowedDrop(input);
    return freshResult(job, std::move(output.bytes), std::move(output.layout),
                       output.signedEntries);
}

// What an item of the new encoding shares with the last one.
enum class Match : uint8_t {
    Same,      // entry `from` has its path and payload: its body bytes stay
    SamePath,  // entry `from` has its path, the payload may differ
    New,       // no entry has its path
};

constexpr int64_t kNone = -1;

// The encoding from the store's last one, which is also the address's: none when the last one
// does not fit (another store's, other ids) or a path it holds moved to another position.
std::optional<GraphEncodeResult> encodeFromPrevious(const GraphEncodeJob& job) {
    const EncodedGraph* prev = job.payloadCache.get();
    if (prev == nullptr || job.previousState != job.payloadCache ||
        prev->namespaceId != job.namespaceId || prev->subspaceId != job.subspaceId ||
        isZero(job.namespaceId) || isZero(job.subspaceId)) {
        return std::nullopt;
    }
    if (!job.seed || job.seed->size() != 32) throw ArgumentError("Seed must have 32 bytes");
    const GraphSnapshot& items = job.items;
    const graph::StoreRecords& records = items.records;
    const size_t nodes = records.nodeCount();
    const size_t recordCount = nodes + records.edgeCount();
    const size_t count = recordCount + items.bookkeeping.size();
    const size_t prevNodes = prev->nodes.size();
    const size_t prevRecords = prevNodes + prev->edges.size();
    const size_t prevCount = prev->entries.size();

    // Records: the same position in the last encoding, when it held the same path.
    std::vector<EncodedRecord> marks(recordCount);
    std::vector<int64_t> from(count, kNone);
    std::vector<Match> match(count, Match::New);
    drop::forEachSlice(recordCount, kRecordSlice, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            marks[i] = recordOf(records, i);
            const bool isNode = i < nodes;
            const size_t position = isNode ? i : i - nodes;
            const std::vector<EncodedRecord>& old = isNode ? prev->nodes : prev->edges;
            if (position >= old.size() || old[position].pathHash != marks[i].pathHash) continue;
            from[i] = static_cast<int64_t>(isNode ? position : prevNodes + position);
            match[i] = old[position].version == marks[i].version ? Match::Same : Match::SamePath;
        }
    });
    // A path that is not at its own position must not be anywhere else in the last encoding:
    // a store's records keep their positions, so only a store given other contents has one.
    // Records past the last encoding's end need no look: while every earlier position holds its
    // old path, an old path elsewhere would be a second record of the same id.
    {
        bool anyNew = false;
        for (size_t i = 0; i < recordCount && !anyNew; ++i) {
            const size_t position = i < nodes ? i : i - nodes;
            const size_t held = i < nodes ? prevNodes : prev->edges.size();
            anyNew = from[i] == kNone && position < held;
        }
        if (anyNew) {
            std::unordered_set<uint64_t> held;
            held.reserve(prevRecords);
            for (const EncodedRecord& r : prev->nodes) held.insert(r.pathHash);
            for (const EncodedRecord& r : prev->edges) held.insert(r.pathHash);
            for (size_t i = 0; i < recordCount; ++i) {
                if (from[i] == kNone && held.count(marks[i].pathHash) != 0) return std::nullopt;
            }
        }
    }
    for (size_t k = 0; k < items.bookkeeping.size(); ++k) {
        const BookkeepingPayload& book = items.bookkeeping[k];
        for (size_t q = 0; q < prev->bookkeeping.size(); ++q) {
            if (prev->bookkeeping[q].path != book.path) continue;
            from[recordCount + k] = static_cast<int64_t>(prevRecords + q);
            match[recordCount + k] =
                prev->bookkeeping[q].text == book.text ? Match::Same : Match::SamePath;
            break;
        }
    }

    // The items whose body is built: paths, payloads and digests.
    std::vector<size_t> changed;
    for (size_t i = 0; i < count; ++i) {
        if (match[i] != Match::Same) changed.push_back(i);
    }
    struct Built {
        willow::WillowPath path;
        std::string payload;
        willow::PayloadDigest digest;
        int64_t timestamp = 0;
        willow::Signature64 signature{};
        bool sign = true;
    };
    std::vector<Built> built(changed.size());
    drop::forEachSlice(changed.size(), 256, [&](size_t begin, size_t end) {
        for (size_t c = begin; c < end; ++c) {
            built[c].path = pathOfItem(items, changed[c]);
            built[c].payload = payloadOfItem(items, changed[c]);
            if (!built[c].path.within_limits()) {
                throw ArgumentError("path " + built[c].path.toString() +
                                    " exceeds the path limits");
            }
        }
    });
    {
        std::vector<base::ByteView> views;
        views.reserve(built.size());
        for (const Built& b : built) views.push_back(base::as_bytes(b.payload));
        const std::vector<willow::PayloadDigest> digests = drop::batchPayloadDigests(views);
        for (size_t c = 0; c < built.size(); ++c) built[c].digest = digests[c];
    }
    const base::Bytes& prevFile = *prev->file;
    auto bodyOf = [&](size_t j) {
        const drop::V4EntryExtent& e = prev->entries[j];
        return base::ByteView(prevFile).subspan(e.body, prev->entryEnd(j) - e.body);
    };
    int64_t t = job.startMicros;
    std::vector<size_t> toSign;
    for (size_t c = 0; c < built.size(); ++c) {
        const size_t i = changed[c];
        if (match[i] == Match::SamePath) {
            const auto j = static_cast<size_t>(from[i]);
            const drop::V4EntryBody old =
                drop::readV4EntryBody(prevFile[prev->entries[j].start], bodyOf(j));
            if (old.digest == built[c].digest.bytes()) {
                built[c].timestamp = old.timestamp;
                built[c].signature = old.signature;
                built[c].sign = false;
                continue;
            }
        }
        built[c].timestamp = t++;
        toSign.push_back(c);
    }
    std::vector<willow::WillowEntry> entries;
    entries.reserve(built.size());
    for (Built& b : built) {
        entries.push_back(drop::valueOrThrow(
            willow::WillowEntry::create(job.namespaceId, job.subspaceId, b.path, b.timestamp,
                                        static_cast<int64_t>(b.payload.size()), b.digest)));
    }
    if (!toSign.empty()) {
        std::vector<base::Bytes> messages;
        messages.reserve(toSign.size());
        for (size_t c : toSign) messages.push_back(entries[c].encodeCompact());
        const std::vector<willow::Signature64> signatures =
            drop::signEntryMessages(*job.seed, messages);
        for (size_t k = 0; k < toSign.size(); ++k) built[toSign[k]].signature = signatures[k];
    }

    // Which entries keep their whole record: the same body with the same neighbours.
    auto keepsRecord = [&](size_t i) {
        if (match[i] != Match::Same) return false;
        const auto j = static_cast<size_t>(from[i]);
        return (i == 0) == (j == 0) && (i + 1 == count) == (j + 1 == prevCount) &&
               (i == 0 || from[i - 1] == static_cast<int64_t>(j) - 1);
    };
    bool unchanged = count == prevCount;
    for (size_t i = 0; i < count && unchanged; ++i) {
        unchanged = keepsRecord(i) && from[i] == static_cast<int64_t>(i);
    }
    if (unchanged) {
        GraphEncodeResult result;
        result.bytes = prev->file;
        result.state = job.previousState;
        result.payloadCache = job.payloadCache;
        return result;
    }

    // Records built here whole, or heads put before a body of the last file.
    struct Own {
        base::Bytes bytes;
        size_t headSize = 0;
        bool whole = false;
    };
    std::vector<Own> scratch;
    std::vector<size_t> scratchOf(count, SIZE_MAX);
    const base::Bytes capability =
        drop::valueOrThrow(willow::McCapability::namespaceWrite(job.namespaceId).encode());
    std::vector<size_t> builtAt(count, SIZE_MAX);
    for (size_t c = 0; c < changed.size(); ++c) builtAt[changed[c]] = c;
    const willow::WillowPath emptyPath;
    std::optional<willow::WillowPath> previousPath;  // of item i - 1, when worked out
    for (size_t i = 0; i < count; ++i) {
        if (keepsRecord(i)) {
            previousPath.reset();
            continue;
        }
        if (!previousPath) previousPath = i == 0 ? emptyPath : pathOfItem(items, i - 1);
        Own own;
        const bool last = i + 1 == count;
        if (builtAt[i] != SIZE_MAX) {
            const Built& b = built[builtAt[i]];
            const willow::WillowEntry& entry = entries[builtAt[i]];
            drop::appendV4EntryHead(own.bytes, drop::v4OwnFlags(entry, !b.payload.empty()),
                                    job.namespaceId, job.subspaceId, b.path, i == 0, last,
                                    *previousPath);
            own.headSize = own.bytes.size();
            own.whole = true;
            drop::appendV4EntryBody(own.bytes, entry, capability, b.signature,
                                    base::as_bytes(b.payload));
            previousPath = b.path;
        } else {
            const auto j = static_cast<size_t>(from[i]);
            willow::WillowPath path = pathOfItem(items, i);
            drop::appendV4EntryHead(own.bytes, prevFile[prev->entries[j].start] & drop::kV4OwnFlags,
                                    job.namespaceId, job.subspaceId, path, i == 0, last,
                                    *previousPath);
            own.headSize = own.bytes.size();
            previousPath = std::move(path);
        }
        scratchOf[i] = scratch.size();
        scratch.push_back(std::move(own));
    }

    // The pieces of the new file in order (runs of the last file, bytes built here) and where
    // each entry and its body start in it.
    struct Piece {
        const uint8_t* data;
        size_t size;
        size_t at;
    };
    std::vector<Piece> pieces;
    auto encoded = std::make_shared<EncodedGraph>();
    encoded->entries.resize(count);
    size_t at = drop::format::kHeaderSize;
    const uint8_t* fileBegin = prevFile.data();
    const uint8_t* fileEnd = fileBegin + prevFile.size();
    auto addPiece = [&](const uint8_t* data, size_t size) {
        // Runs of the last file that follow each other there are one copy.
        const bool inFile = data >= fileBegin && data < fileEnd;
        if (inFile && !pieces.empty() && pieces.back().data + pieces.back().size == data &&
            pieces.back().data >= fileBegin && pieces.back().data < fileEnd) {
            pieces.back().size += size;
        } else {
            pieces.push_back(Piece{data, size, at});
        }
        at += size;
    };
    for (size_t i = 0; i < count; ++i) {
        const size_t start = at;
        if (scratchOf[i] == SIZE_MAX) {
            const auto j = static_cast<size_t>(from[i]);
            const drop::V4EntryExtent& e = prev->entries[j];
            addPiece(prevFile.data() + e.start, prev->entryEnd(j) - e.start);
            encoded->entries[i] = drop::V4EntryExtent{start, start + (e.body - e.start)};
            continue;
        }
        const Own& own = scratch[scratchOf[i]];
        addPiece(own.bytes.data(), own.bytes.size());
        encoded->entries[i] = drop::V4EntryExtent{start, start + own.headSize};
        if (!own.whole) {
            const auto j = static_cast<size_t>(from[i]);
            const drop::V4EntryExtent& e = prev->entries[j];
            addPiece(prevFile.data() + e.body, prev->entryEnd(j) - e.body);
        }
    }

    // Long runs are copied in pieces over the cores.
    std::vector<Piece> tasks;
    for (const Piece& p : pieces) {
        for (size_t off = 0; off < p.size; off += kCopyPiece) {
            tasks.push_back(Piece{p.data + off, std::min(kCopyPiece, p.size - off), p.at + off});
        }
    }
    // A kept buffer holds an older file: every byte of it is written below (the header, then
    // pieces that follow each other up to `at`).
    base::Bytes file = job.fileBuffers ? job.fileBuffers->take(at) : base::Bytes(at);
    std::copy(drop::format::kMagic.begin(), drop::format::kMagic.end(), file.begin());
    file[drop::format::kMagic.size()] = drop::format::kVersion4;
    drop::forEachSlice(tasks.size(), 8, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            std::memcpy(file.data() + tasks[k].at, tasks[k].data, tasks[k].size);
        }
    });

    encoded->file = shareFileBuffer(job, std::move(file));
    encoded->nodes.assign(marks.begin(), marks.begin() + static_cast<ptrdiff_t>(nodes));
    encoded->edges.assign(marks.begin() + static_cast<ptrdiff_t>(nodes), marks.end());
    encoded->bookkeeping = items.bookkeeping;
    encoded->namespaceId = job.namespaceId;
    encoded->subspaceId = job.subspaceId;
    GraphEncodeResult result;
    result.bytes = encoded->file;
    result.signedEntries = toSign.size();
    result.state = encoded;
    result.payloadCache = std::move(encoded);
    return result;
}

}  // namespace

GraphEncodeResult encodeGraphSnapshot(const GraphEncodeJob& job) {
    if (std::optional<GraphEncodeResult> result = encodeFromPrevious(job)) {
        return std::move(*result);
    }
    return encodeAfresh(job);
}

std::shared_ptr<const FileSignatures> signaturesOfGraphFile(base::ByteView file,
                                                            const WillowAddress& address) {
    try {
        auto entries = std::make_shared<FileSignatures>();
        drop::DropWalker walker(file, false);
        // The signatures of entries 0, 1, 3, 7, 15, … are checked: a few dozen at most, spread
        // over the whole file.
        for (size_t i = 0, next = 0; !walker.atEnd(); ++i) {
            const drop::DropEntryView& v = walker.next();
            FileEntrySignature& e = entries->emplace_back();
            e.pathHash = graphPathHash(v.path);
            e.digest = v.digest;
            std::copy_n(v.signature, e.signature.size(), e.signature.begin());
            e.timestamp = v.timestamp;
            if (i != next) continue;
            next = 2 * next + 1;
            base::Result<willow::WillowPath> path =
                willow::WillowPath::create(std::vector<std::string>(v.path.begin(), v.path.end()));
            if (!path.ok()) return nullptr;
            const base::Result<willow::WillowEntry> entry = willow::WillowEntry::create(
                address.namespaceId, address.subspaceId, std::move(*path), v.timestamp,
                static_cast<int64_t>(v.payloadLength), willow::PayloadDigest(v.digest));
            if (!entry.ok() ||
                !willow::verify_ed25519_strict(address.namespaceId, entry->encodeCompact(),
                                               base::ByteView(v.signature, 64))) {
                return nullptr;
            }
        }
        // Kept until the first save of the run, which may be never: the room the walk's growth
        // left (up to as much again, tens of megabytes on a large system) is given back.
        entries->shrink_to_fit();
        return entries;
    } catch (const std::exception&) {
        return nullptr;
    }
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

// ---- Decoding
// ---------------------------------------------------------------------------------

drop::VerifiedDrop readVerifiedDropPayloads(base::ByteView bytes, const WillowAddress& address) {
    return drop::verifyDropEntries(bytes, address.namespaceId, address.subspaceId);
}

namespace {

// The newest stamp among the scanned stamp texts, as newestStampIn gives it for
// the decoded map. The texts are parsed here rather than looked up in a
// StampParseCache: records of a file rarely share a stamp, so such a cache only
// grows by one entry per record, and filling it costs more than parsing (it
// doubled the scan's time on a large file).
std::optional<graph::HLC> newestScannedStamp(const ScannedPayload& scanned) {
    std::optional<graph::HLC> best;
    std::string_view last;
    bool any = false;
    for (const ScannedStamp& s : scanned.stamps) {
        if (!s.isText) continue;
        // Most stamps of one record share one text: parse it once.
        if (any && s.text == last) continue;
        last = s.text;
        any = true;
        std::optional<graph::HLC> parsed = graph::HLC::parse(s.text);
        if (parsed && (!best || parsed->compareTo(*best) > 0)) best = std::move(parsed);
    }
    return best;
}

// Copies of the properties texts of a loader's records, packed into shared blocks:
// one allocation for many maps rather than one each. A block goes once every map
// in it has been read. A map may be read only once its block is complete, so a
// chunk of the load packs into blocks of its own, which it lets go when it ends.
class TextBlocks {
public:
    struct Placed {
        std::shared_ptr<const std::string> block;
        size_t offset = 0;
    };
    Placed add(std::string_view text) {
        if (text.size() > kBlockSize / 4) return {std::make_shared<const std::string>(text), 0};
        if (!m_block || m_block->capacity() - m_block->size() < text.size()) {
            m_block = std::make_shared<std::string>();
            m_block->reserve(kBlockSize);
        }
        const size_t offset = m_block->size();
        m_block->append(text);
        return {m_block, offset};
    }

private:
    static constexpr size_t kBlockSize = 16 * 1024;
    std::shared_ptr<std::string> m_block;
};

// The record's map from the scanned payload, decoded on the first read. An owned
// payload text moves into the map whole; a payload that lies in the file gives the
// map a copy of the properties' text only, in `blocks` when given.
graph::PropertyMap scannedProperties(std::string_view text, std::string* owned, TextBlocks* blocks,
                                     const ScannedPayload& scanned) {
    if (scanned.propertiesLength == 0) return graph::PropertyMap();
    if (owned != nullptr) {
        return graph::PropertyMap::fromText(std::move(*owned), scanned.propertiesOffset,
                                            scanned.propertiesLength, scanned.tombstoned);
    }
    if (blocks != nullptr) {
        TextBlocks::Placed placed =
            blocks->add(text.substr(scanned.propertiesOffset, scanned.propertiesLength));
        return graph::PropertyMap::fromSharedText(std::move(placed.block), placed.offset,
                                                  scanned.propertiesLength, scanned.tombstoned);
    }
    return graph::PropertyMap::fromText(
        std::string(text.substr(scanned.propertiesOffset, scanned.propertiesLength)), 0,
        scanned.propertiesLength, scanned.tombstoned);
}

// What one entry of the file becomes: a node or edge operation, a bookkeeping
// item, or nothing (an "a" entry of the wrong kind, an unknown path). Throws
// when the payload does not map. `text` is the payload; `owned`, when given, is
// the string that holds it, which the item may take.
//
// A record payload is scanned once; the full parse runs only when the scan is
// not sure of it (see payload_scan.h), and it alone words the errors.
std::optional<DecodedItem> mapEntry(std::span<const std::string_view> c, std::string_view text,
                                    std::string* owned, graph::StampParseCache& stamps,
                                    std::chrono::steady_clock::time_point* parsedAt = nullptr,
                                    TextBlocks* blocks = nullptr) {
    // When given, parsedAt gets the time the text has been read, before the record is built.
    auto parsed = [parsedAt] {
        if (parsedAt != nullptr) *parsedAt = std::chrono::steady_clock::now();
    };
    if (c[0] == "n" || c[0] == "a") {
        if (c[0] == "a" && c.size() < 3) return std::nullopt;
        const auto scanned = scanRecordPayload(text, RecordShape::Node);
        parsed();
        if (scanned) {
            if (const auto type = graph::nodeTypeFromName(scanned->type)) {
                if (c[0] == "a" && !atomKindMatches(c[1], *type)) return std::nullopt;
                std::optional<graph::HLC> stamp = newestScannedStamp(*scanned);
                std::string id(scanned->id);
                graph::PropertyMap props = scannedProperties(text, owned, blocks, *scanned);
                return DecodedItem(graph::NodeOp{GraphNode(std::move(id), *type, std::move(props)),
                                                 std::move(stamp)});
            }
        }
        GraphNode node = parseNode(text);
        parsed();
        if (c[0] == "a" && !atomKindMatches(c[1], node.type)) return std::nullopt;
        std::optional<graph::HLC> stamp = graph::newestStampIn(node.properties.json(), &stamps);
        return DecodedItem(graph::NodeOp{std::move(node), std::move(stamp)});
    }
    if (c[0] == "e") {
        const auto scanned = scanRecordPayload(text, RecordShape::Edge);
        parsed();
        if (scanned) {
            if (const auto type = graph::edgeTypeFromName(scanned->type)) {
                std::optional<graph::HLC> stamp = newestScannedStamp(*scanned);
                std::string id(scanned->id);
                std::string from(scanned->from);
                std::string to(scanned->to);
                graph::PropertyMap props = scannedProperties(text, owned, blocks, *scanned);
                return DecodedItem(graph::EdgeOp{GraphEdge(std::move(id), std::move(from),
                                                           std::move(to), *type, std::move(props)),
                                                 std::move(stamp)});
            }
        }
        GraphEdge edge = parseEdge(text);
        parsed();
        std::optional<graph::HLC> stamp = graph::newestStampIn(edge.properties.json(), &stamps);
        return DecodedItem(graph::EdgeOp{std::move(edge), std::move(stamp)});
    }
    parsed();
    if (isBookkeeping(c)) {
        willow::WillowPath path = makePath(std::vector<std::string>(c.begin(), c.end()));
        return DecodedItem(
            BookkeepingItem{std::move(path), owned ? std::move(*owned) : std::string(text)});
    }
    return std::nullopt;
}

std::string corruptEntryLine(std::span<const std::string_view> path, const std::exception& e) {
    return "corrupt entry " + drop::pathListText(path) + ": " + e.what();
}

}  // namespace

DecodedGraph decodeGraphDrop(base::ByteView bytes, const WillowAddress& address) {
    drop::VerifiedDrop verified = readVerifiedDropPayloads(bytes, address);
    DecodedGraph decoded;
    decoded.logLines = std::move(verified.logLines);
    decoded.items.reserve(verified.payloads.size());
    std::vector<const GraphNode*> nodes;
    std::vector<const GraphEdge*> edges;
    graph::StampParseCache stamps;
    std::vector<std::string_view> path;
    for (drop::VerifiedPayload& payload : verified.payloads) {
        const auto c = payload.path.components();
        path.assign(c.begin(), c.end());
        try {
            std::optional<DecodedItem> item = mapEntry(path, payload.text, &payload.text, stamps);
            if (item) decoded.items.push_back(std::move(*item));
        } catch (const std::exception& e) {
            decoded.logLines.emplace_back("DropPersistence", corruptEntryLine(path, e));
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

namespace {

// The verdict over any set of records, one per id, seen through `records`:
//   records.liveNodesOfType(type) -> the live nodes of one kind;
//   records.isTombstonedNode(id)  -> whether a node of that id exists and is tombstoned;
//   records.forEachEdge(fn)       -> every edge, until fn answers false.
// Any error makes it true.
template <typename Records>
bool backfillVerdictOver(const Records& records) {
    try {
        auto copies = [&](NodeType type) {
            std::vector<GraphNode> out;
            for (const GraphNode* n : records.liveNodesOfType(type)) out.push_back(*n);
            return out;
        };
        const auto fieldKeys = graph::fieldAtomKeySet(copies(NodeType::FieldAtom));
        for (NodeType type :
             {NodeType::Member, NodeType::System, NodeType::Tag, NodeType::CustomFront}) {
            const graph::TrackedFields* tracked = graph::trackedAtomFields(type);
            if (tracked == nullptr) continue;
            for (const GraphNode* node : records.liveNodesOfType(type)) {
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
        const auto edgeKeys = graph::edgeAtomKeySet(copies(NodeType::EdgeAtom));
        bool missing = false;
        records.forEachEdge([&](const GraphEdge& edge) {
            using graph::EdgeType;
            if (edge.type != EdgeType::TaggedWith && edge.type != EdgeType::PrimaryTag &&
                edge.type != EdgeType::HasMember && edge.type != EdgeType::ChildOf) {
                return true;
            }
            if (edge.isTombstoned() || records.isTombstonedNode(edge.from) ||
                records.isTombstonedNode(edge.to)) {
                return true;
            }
            missing = edgeKeys.count(
                          {std::string(graph::edgeTypeName(edge.type)), edge.from, edge.to}) == 0;
            return !missing;
        });
        return missing;
    } catch (...) {
        return true;
    }
}

// Decoded records in file order; of several records with one id the last counts. The maps point
// into the caller's records.
class DecodedRecords {
public:
    DecodedRecords(const std::vector<const GraphEdge*>& edges,
                   const std::vector<const GraphNode*>& nodes) {
        m_nodes.reserve(nodes.size());
        for (const GraphNode* n : nodes) m_nodes.insert_or_assign(n->id, n);
        m_edges.reserve(edges.size());
        for (const GraphEdge* e : edges) m_edges.insert_or_assign(e->id, e);
        for (const auto& [id, node] : m_nodes) {
            if (!node->isTombstoned()) m_live[graph::indexOf(node->type)].push_back(node);
        }
    }
    [[nodiscard]] const std::vector<const GraphNode*>& liveNodesOfType(NodeType type) const {
        return m_live[graph::indexOf(type)];
    }
    [[nodiscard]] bool isTombstonedNode(const std::string& id) const {
        const auto it = m_nodes.find(id);
        return it != m_nodes.end() && it->second->isTombstoned();
    }
    template <typename Fn>
    void forEachEdge(Fn fn) const {
        for (const auto& [id, edge] : m_edges) {
            if (!fn(*edge)) return;
        }
    }

private:
    std::unordered_map<std::string_view, const GraphNode*> m_nodes;
    std::unordered_map<std::string_view, const GraphEdge*> m_edges;
    std::array<std::vector<const GraphNode*>, graph::kNodeTypeCount> m_live;
};

// A store's records, through its kind index: only the kinds the verdict looks at are visited.
class StoreRecordsView {
public:
    explicit StoreRecordsView(const graph::InMemoryGraphStore& store) : m_store(store) {}
    [[nodiscard]] std::vector<const GraphNode*> liveNodesOfType(NodeType type) const {
        std::vector<const GraphNode*> out;
        for (const std::string& id : m_store.nodeIdsOfType(type)) {
            const GraphNode* node = m_store.findNode(id);
            if (node != nullptr && !node->isTombstoned()) out.push_back(node);
        }
        return out;
    }
    [[nodiscard]] bool isTombstonedNode(const std::string& id) const {
        const GraphNode* node = m_store.findNode(id);
        return node != nullptr && node->isTombstoned();
    }
    template <typename Fn>
    void forEachEdge(Fn fn) const {
        bool going = true;
        m_store.forEachEdge([&](const GraphEdge& edge) {
            if (going) going = fn(edge);
        });
    }

private:
    const graph::InMemoryGraphStore& m_store;
};

}  // namespace

bool computeLegacyAtomBackfillVerdict(const std::vector<const GraphEdge*>& edges,
                                      const std::vector<const GraphNode*>& nodes) {
    try {
        return backfillVerdictOver(DecodedRecords(edges, nodes));
    } catch (...) {
        return true;
    }
}

bool computeLegacyAtomBackfillVerdict(const graph::InMemoryGraphStore& store) {
    return backfillVerdictOver(StoreRecordsView(store));
}

namespace {

// Puts one bookkeeping entry of a graph file into the store's tables: the front-event fingerprint,
// or a legacy bridge scope. An entry that does not parse is logged as corrupt and skipped.
void applyBookkeeping(const std::shared_ptr<graph::InMemoryGraphStore>& store,
                      const BookkeepingItem& book, const WillowAddress& address) {
    try {
        if (book.path[1] == "frontEventsDerivedFrom") {
            frontEventsDerivedFrom().set(store, book.text);
        } else {
            drop::restoreLegacyBridgeState(store, book.text, address.namespaceId);
        }
    } catch (const std::exception& e) {
        log("DropPersistence", "corrupt entry " + drop::pathListText(book.path) + ": " + e.what());
    }
}

}  // namespace

QCoro::Task<std::shared_ptr<graph::InMemoryGraphStore>> storeFromDecodedGraph(
    DecodedGraph decoded, WillowAddress address) {
    for (const auto& [tag, message] : decoded.logLines) log(tag, message);
    auto store = graph::makeSystemStore();
    store->reserve(decoded.nodes, decoded.edges);
    YieldBudget budget;
    for (DecodedItem& item : decoded.items) {
        if (auto* node = std::get_if<graph::NodeOp>(&item)) {
            store->applyNodeOp(std::move(*node));
        } else if (auto* edge = std::get_if<graph::EdgeOp>(&item)) {
            store->applyEdgeOp(std::move(*edge));
        } else {
            applyBookkeeping(store, std::get<BookkeepingItem>(item), address);
        }
        if (budget.exhausted()) co_await budget.yieldNow();
    }
    recordLegacyAtomBackfillVerdict(store, decoded.backfillVerdict);
    co_return store;
}

// ---- Loading on the cores
// ---------------------------------------------------------------------

namespace {

using Stopwatch = std::chrono::steady_clock;

// The structure walk of a load is split into parts of this many bytes per record of a chunk
// (8 MB for the usual chunks: a few dozen parts for a large file).
constexpr size_t kPartBytesPerRecord = 4096;

// Threads that put the records into the store at most.
constexpr size_t kInsertThreads = 8;

// CPU time of the calling thread in milliseconds: the per-chunk steps run on a
// shared machine, where a thread's wall time would also count the time it
// waited for a core.
double threadCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double msSince(Stopwatch::time_point start) {
    return std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
}

// One chunk of the file's entries, worked out by whichever thread claimed it.
// `done` is guarded by the pipeline's mutex; everything else is written by the
// claiming thread before `done` is set and read by the inserting thread after
// it has seen it.
struct LoadChunk {
    // The records, with their ids' hashes, and the bookkeeping items, each in
    // file order.
    std::vector<graph::PreparedOp> ops;
    std::vector<BookkeepingItem> bookkeeping;
    std::vector<std::string> foreignLines;
    std::vector<std::string> digestLines;
    std::vector<std::string> corruptLines;
    // The first payload of the chunk that matched its digest but is not UTF-8:
    // the load fails.
    std::string utf8Error;
    std::exception_ptr error;
    // The newest stamp of the chunk's records; the records themselves carry none
    // any more.
    std::optional<graph::HLC> newestStamp;
    size_t own = 0;  // entries in the address
    double walkMs = 0;
    double digestMs = 0;
    double parseMs = 0;
    double buildMs = 0;
    bool done = false;
};

// The entries of a graph file as the load's chunks see them. A version 4 file is walked over its
// structure in place, in parts of about `partBytes` walked side by side (walkPart(), on any
// thread), and each chunk walks its own entries again from the point where that walk saw it
// start: the chunks start as soon as their entries are known, so the walk overlaps the hashing
// and the insertion. The rare older files are read whole first.
//
// An entry's encoding refers to the one before it (namespace, subspace, path), but where it ends
// does not depend on those, nor does any check the walk makes. So a part starts at the first
// place in its bytes from which a few entries walk without a fault, with stand-ins for what the
// entries before it hold: marks for the path's components, nothing for the ids. The parts are
// then linked in file order: a part whose start is where the walk of the one before ended holds
// real entries, and its points get the real ids and path in place of the stand-ins; a part that
// started where no entry does (a payload that looks like entries) is walked again from where
// the one before ended. The structure so found is exactly that one walk from the start gives.
//
// The walk checks all that DropReader::read checks; the chunks screen the entries as
// screenDropEntries does (foreign entries are logged in file order and left out). The walk's
// failure, or a screen's refusal, decides the load's error (finish() throws it) over anything a
// chunk found, as reading the whole file first would. Thread-safe.
class EntrySource {
public:
    EntrySource(base::ByteView bytes, const WillowAddress& address, size_t chunkSize,
                size_t partBytes)
        : m_bytes(bytes), m_address(address), m_chunkSize(chunkSize) {
        m_walked = drop::checkDropHeader(bytes) == drop::format::kVersion4;
        if (!m_walked) {
            readLegacy();
            return;
        }
        partBytes = std::max<size_t>(partBytes, 1);
        const size_t body = bytes.size() - drop::format::kHeaderSize;
        const size_t parts = std::max<size_t>(1, (body + partBytes - 1) / partBytes);
        m_parts = std::vector<Part>(parts);
        for (size_t p = 0; p < parts; ++p)
            m_parts[p].begin = drop::format::kHeaderSize + p * partBytes;
        m_parts[0].start = drop::format::kHeaderSize;
        m_parts[0].searched = true;
        // Every entry takes more than 100 bytes: room for every chunk at once, however the
        // parts cut the entries.
        m_chunks.reserve(bytes.size() / kMinEntryBytes / chunkSize + parts + 1);
        m_link.position = drop::format::kHeaderSize;
    }

    // No file has more chunks than this.
    [[nodiscard]] size_t chunkBound() const {
        if (!m_walked) return (m_count + m_chunkSize - 1) / m_chunkSize;
        return m_chunks.capacity();
    }

    // Walks the next part nobody has claimed yet; false when none is left (or the walk has
    // ended). Links the parts that can be linked once it is done.
    bool walkPart() {
        if (!m_walked) return false;
        const size_t p = m_nextPart.fetch_add(1);
        if (p >= m_parts.size()) return false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_done) return false;
        }
        Part& part = m_parts[p];
        const size_t start = startOf(p);
        if (start != kNowhere) {
            drop::DropWalkPoint from{start, 0, {}, {}, marks(), false};
            walkFrom(part, std::move(from), stopOf(p));
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        part.walked = true;
        link(lock);
        return true;
    }

    // Waits until chunk k's entries are known; false when there is no such chunk (the file has
    // fewer entries, or the walk failed before it).
    bool waitForChunk(size_t k) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done || m_published > k; });
        return m_published > k;
    }

    // Wall time from the first part's walk to the end of the walk.
    [[nodiscard]] double walkMs() const { return m_walkMs; }

    // Requires: the walk has ended, and every chunk the walk gave has been screened (its
    // forEachKept has run) or the load fails. `own`: how many of the screened entries were in
    // the address; `screenedAll`: no chunk failed before its screen was counted (a chunk that
    // failed, say for want of memory, counted none of its entries, and says nothing of whose
    // they are). Throws the walk's or the screen's error.
    void finish(size_t own, bool screenedAll) {
        if (m_failure) std::rethrow_exception(m_failure);
        if (!m_walked) return;
        if (m_count > 0 && m_firstNamespace != m_address.namespaceId) {
            drop::throwNamespaceMismatch(m_firstNamespace, m_address.namespaceId);
        }
        if (screenedAll && m_count > 0 && own == 0)
            drop::throwSubspaceMismatch(m_firstSubspace, m_address.subspaceId);
    }
    // The screen's log lines of an older file.
    std::vector<std::pair<std::string, std::string>> legacyLines() { return std::move(m_logLines); }

    // Calls fn(view) for every entry of chunk k that the load keeps (in the address, with a
    // payload and a path), in file order, and foreign(view) for every entry of another writer.
    // Requires: waitForChunk(k) gave true.
    template <typename Fn, typename Foreign>
    size_t forEachKept(size_t k, Fn&& fn, Foreign&& foreign) {
        size_t own = 0;
        if (!m_walked) {
            // The screen has logged the foreign entries already.
            const size_t begin = k * m_chunkSize;
            const size_t end = std::min(begin + m_chunkSize, m_count);
            std::vector<std::string_view> path;
            for (size_t i = begin; i < end; ++i) {
                const drop::DropEntryView view = drop::viewOf(m_legacy[i], path);
                if (m_legacyForeign[i]) continue;
                ++own;
                if (keeps(view)) fn(view);
            }
            return own;
        }
        Chunk chunk;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            chunk = m_chunks[k];
        }
        drop::DropWalker walker(m_bytes, std::move(chunk.point), true);
        for (size_t i = 0; i < chunk.count && !walker.atEnd(); ++i) {
            const drop::DropEntryView& view = walker.next();
            if (!inAddress(view)) {
                foreign(view);
                continue;
            }
            ++own;
            if (keeps(view)) fn(view);
        }
        return own;
    }

private:
    static constexpr size_t kMinEntryBytes = 100;
    static constexpr size_t kNowhere = SIZE_MAX;
    // A part starts where this many entries (or all up to the end) walk without a fault...
    static constexpr size_t kProbeEntries = 8;
    // ...within this many bytes of its beginning; else it has no start of its own, and the part
    // before it walks on through it.
    static constexpr size_t kSearchBytes = 8192;

    // The walk of one part, from its start up to where the next part starts.
    struct Part {
        size_t begin = 0;  // its bytes begin here
        // Set once, guarded by m_searchMutex: where its walk starts (kNowhere: it has none).
        bool searched = false;
        size_t start = kNowhere;
        // The rest is written by the walking thread before `walked` is set (under m_mutex) and
        // read by the linking one after it has seen it.
        bool walked = false;
        // Every chunkSize entries from the start, the point there (index counted from the
        // start) and whether an entry of the part before it carried its own namespace or
        // subspace.
        struct Mark {
            drop::DropWalkPoint point;
            bool ownNamespace = false;
            bool ownSubspace = false;
        };
        std::vector<Mark> points;
        size_t count = 0;
        size_t stop = kNowhere;   // where its walk was to stop
        Mark last;                // after the last entry walked
        size_t leadingMarks = 0;  // stand-ins leading the first entry's path
        willow::Id32 firstNamespace{};
        willow::Id32 firstSubspace{};
        bool ended = false;  // the file ends after its last entry, or that entry was marked last
        std::exception_ptr failure;
    };

    struct Chunk {
        drop::DropWalkPoint point;
        size_t count = 0;
    };

    // The stand-ins for the path before a part's first entry: as many components as a path
    // may have, each an empty view at an address of its own in kMarkBytes.
    static const std::vector<std::string_view>& marks() {
        static const std::vector<std::string_view> list = [] {
            std::vector<std::string_view> out;
            out.reserve(kMarkCount);
            for (size_t i = 0; i < kMarkCount; ++i) out.emplace_back(kMarkBytes.data() + i, 0);
            return out;
        }();
        return list;
    }
    static bool isMark(std::string_view c) {
        return c.data() >= kMarkBytes.data() && c.data() < kMarkBytes.data() + kMarkCount;
    }
    static size_t leadingMarksOf(std::span<const std::string_view> path) {
        size_t n = 0;
        while (n < path.size() && isMark(path[n])) ++n;
        return n;
    }
    static constexpr size_t kMarkCount = static_cast<size_t>(willow::kMaxPathComponents);
    static constexpr std::array<char, kMarkCount> kMarkBytes{};

    // Where part p's walk starts: the first place from its beginning on from which a few
    // entries walk without a fault.
    size_t startOf(size_t p) {
        Part& part = m_parts[p];
        {
            std::lock_guard<std::mutex> lock(m_searchMutex);
            if (part.searched) return part.start;
        }
        const size_t limit =
            std::min({m_bytes.size(), part.begin + kSearchBytes,
                      p + 1 < m_parts.size() ? m_parts[p + 1].begin : m_bytes.size()});
        size_t found = kNowhere;
        for (size_t at = part.begin; at < limit; ++at) {
            if (startsEntries(at)) {
                found = at;
                break;
            }
        }
        std::lock_guard<std::mutex> lock(m_searchMutex);
        part.searched = true;
        part.start = found;
        return found;
    }

    bool startsEntries(size_t at) const {
        if ((m_bytes[at] & drop::format::kV4Marker) != 0) return false;
        try {
            drop::DropWalker walker(m_bytes, drop::DropWalkPoint{at, 0, {}, {}, {}, false}, false);
            for (size_t i = 0; i < kProbeEntries && !walker.atEnd(); ++i) (void)walker.next();
            return true;
        } catch (...) {
            return false;
        }
    }

    // Where the walk of part p stops: the start of the next part that has one (kNowhere: the
    // end of the file).
    size_t stopOf(size_t p) {
        for (size_t q = p + 1; q < m_parts.size(); ++q) {
            const size_t start = startOf(q);
            if (start != kNowhere) return start;
        }
        return kNowhere;
    }

    // The position after the entry `view` that started at `at`: where its payload ends when
    // that surely is where the entry ends, else the walker's own position.
    size_t endOf(const drop::DropEntryView& view, size_t at, const drop::DropWalker& walker) const {
        const uint8_t form = m_bytes[at] & drop::format::kV4FormMask;
        const uint8_t* base = m_bytes.data();
        if (form == drop::format::kFormNone) {
            return static_cast<size_t>(view.signature - base) +
                   std::tuple_size_v<willow::Signature64>;
        }
        if (form != drop::format::kFormSlices && !view.payloadGathered &&
            view.payload.size() == view.payloadLength && view.payload.data() != nullptr) {
            return static_cast<size_t>(reinterpret_cast<const uint8_t*>(view.payload.data()) -
                                       base) +
                   view.payload.size();
        }
        return walker.point().position;
    }

    // Walks from `from` until the position `stop` is reached or passed, or the file ends.
    void walkFrom(Part& part, drop::DropWalkPoint from, size_t stop) {
        part.stop = stop;
        try {
            size_t at = from.position;
            drop::DropWalker walker(m_bytes, std::move(from), false);
            bool ownNamespace = false;
            bool ownSubspace = false;
            while (at < stop && !walker.atEnd()) {
                if (part.count % m_chunkSize == 0) {
                    part.points.push_back({walker.point(), ownNamespace, ownSubspace});
                }
                const uint8_t flags = m_bytes[at];
                const drop::DropEntryView& v = walker.next();
                ownNamespace = ownNamespace || (flags & drop::format::kV4Namespace) != 0;
                ownSubspace = ownSubspace || (flags & drop::format::kV4Subspace) != 0;
                if (part.count == 0) {
                    part.leadingMarks = leadingMarksOf(v.path);
                    part.firstNamespace = v.namespaceId;
                    part.firstSubspace = v.subspaceId;
                }
                ++part.count;
                at = endOf(v, at, walker);
            }
            part.last = {walker.point(), ownNamespace, ownSubspace};
            part.ended = walker.atEnd();
        } catch (...) {
            part.failure = std::current_exception();
        }
    }

    // `mark` with what the walk up to m_link (m_entries entries) gives in place of the
    // stand-ins. Requires: m_mutex.
    drop::DropWalkPoint resolved(Part::Mark mark) const {
        drop::DropWalkPoint point = std::move(mark.point);
        point.index += m_entries;
        if (!mark.ownNamespace) point.namespaceId = m_link.namespaceId;
        if (!mark.ownSubspace) point.subspaceId = m_link.subspaceId;
        const size_t lead = leadingMarksOf(point.path);
        if (lead >= kMarkCount) {
            // Before the part's first entry: the path so far itself.
            point.path = m_link.path;
        } else if (lead > 0) {
            std::vector<std::string_view> path(
                m_link.path.begin(),
                m_link.path.begin() + static_cast<ptrdiff_t>(std::min(lead, m_link.path.size())));
            path.insert(path.end(), point.path.begin() + static_cast<ptrdiff_t>(lead),
                        point.path.end());
            point.path = std::move(path);
        }
        return point;
    }

    // Links the walked parts in file order, as far as they are walked. One thread links at a
    // time; the others leave it to that one. Requires: `lock` holds m_mutex.
    void link(std::unique_lock<std::mutex>& lock) {
        if (m_linking) return;
        m_linking = true;
        bool changed = false;
        while (!m_done) {
            // Parts without a start, or whose start lies inside entries already walked, are
            // passed over; a part not yet walked is waited for (its walker links it).
            size_t q = m_linked;
            while (q < m_parts.size() && m_parts[q].walked &&
                   (m_parts[q].start == kNowhere || m_parts[q].start < m_link.position)) {
                ++q;
            }
            m_linked = q;
            if (q < m_parts.size() && !m_parts[q].walked) break;
            changed = true;
            if (q < m_parts.size() && m_parts[q].start == m_link.position &&
                (m_parts[q].count == 0 || (m_parts[q].leadingMarks <= m_link.path.size() &&
                                           m_parts[q].leadingMarks < kMarkCount))) {
                ++m_linked;
                accept(m_parts[q]);
                continue;
            }
            // No part starts where the walk so far ended (the last one went past the next
            // one's start), or the first path of the one that does keeps more components than
            // the walk so far holds: walked again from there, up to the next part's start.
            size_t stop = kNowhere;
            if (q < m_parts.size()) {
                stop = m_parts[q].start > m_link.position ? m_parts[q].start : m_parts[q].stop;
                if (m_parts[q].start == m_link.position) ++m_linked;
            }
            drop::DropWalkPoint from = m_link;
            Part again;
            lock.unlock();
            walkFrom(again, std::move(from), stop);
            lock.lock();
            accept(again);
        }
        m_linking = false;
        if (changed) {
            lock.unlock();
            m_changed.notify_all();
            lock.lock();
        }
    }

    // Publishes the chunks of a part that starts where the walk so far ended. Requires: m_mutex.
    void accept(Part& part) {
        if (m_entries == 0 && part.count > 0) {
            // The first entry's ids are its own or the zeros the walk starts from.
            m_firstNamespace = part.firstNamespace;
            m_firstSubspace = part.firstSubspace;
        }
        for (size_t c = 0; c < part.points.size(); ++c) {
            if (m_chunks.size() == m_chunks.capacity()) {
                // The load has room for chunkBound() chunks only: a file that held more would
                // lose its last entries, so it fails instead.
                end(std::make_exception_ptr(
                    StateError(QStringLiteral("Drop holds more entries than its size allows"))));
                return;
            }
            const size_t count = std::min(m_chunkSize, part.count - c * m_chunkSize);
            m_chunks.push_back(Chunk{resolved(std::move(part.points[c])), count});
        }
        m_published = m_chunks.size();
        m_link = resolved(std::move(part.last));
        m_entries += part.count;
        if (part.failure) {
            end(part.failure);
        } else if (part.ended) {
            end(nullptr);
        }
    }

    void end(std::exception_ptr failure) {
        m_failure = std::move(failure);
        m_count = m_entries;
        m_done = true;
        m_walkMs = msSince(m_started);
    }

    [[nodiscard]] bool inAddress(const drop::DropEntryView& v) const {
        return v.namespaceId == m_address.namespaceId && v.subspaceId == m_address.subspaceId;
    }
    [[nodiscard]] static bool keeps(const drop::DropEntryView& v) {
        return v.hasPayload && !v.path.empty();
    }

    void readLegacy() {
        m_legacy = drop::DropReader::read(m_bytes);
        drop::DropScreen screen =
            drop::screenDropEntries(m_legacy, m_address.namespaceId, m_address.subspaceId);
        m_logLines = std::move(screen.logLines);
        m_legacyForeign = std::move(screen.foreign);
        m_count = m_legacy.size();
        m_published = chunkBound();
        m_done = true;
    }

    base::ByteView m_bytes;
    const WillowAddress& m_address;
    size_t m_chunkSize;
    bool m_walked = false;
    Stopwatch::time_point m_started = Stopwatch::now();
    std::vector<drop::DropEntry> m_legacy;
    std::vector<bool> m_legacyForeign;
    std::vector<std::pair<std::string, std::string>> m_logLines;

    std::vector<Part> m_parts;
    std::atomic<size_t> m_nextPart{0};
    std::mutex m_searchMutex;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex.
    bool m_linking = false;
    size_t m_linked = 0;         // parts linked or passed over
    drop::DropWalkPoint m_link;  // where the walk so far ended
    size_t m_entries = 0;        // entries walked so far
    std::vector<Chunk> m_chunks;
    size_t m_published = 0;
    willow::Id32 m_firstNamespace{};
    willow::Id32 m_firstSubspace{};
    size_t m_count = 0;
    bool m_done = false;
    double m_walkMs = 0;
    std::exception_ptr m_failure;
};

// Splits the time from `start` to its end between reading an entry's text (up to
// `parsedAt`, or all of it while that is unset) and building its record (the
// rest), when it goes out of scope.
struct ParseTimer {
    Stopwatch::duration& parsing;
    Stopwatch::duration& building;
    Stopwatch::time_point start;
    bool timed;
    Stopwatch::time_point parsedAt{};
    ParseTimer(Stopwatch::duration& parse, Stopwatch::duration& build, Stopwatch::time_point from,
               bool on)
        : parsing(parse), building(build), start(from), timed(on) {}
    ParseTimer(const ParseTimer&) = delete;
    ParseTimer& operator=(const ParseTimer&) = delete;
    ~ParseTimer() {
        if (!timed) return;
        const auto end = Stopwatch::now();
        if (parsedAt == Stopwatch::time_point{}) parsedAt = end;
        parsing += parsedAt - start;
        building += end - parsedAt;
    }
};

// Moves a record's stamp into `newest` when it is later.
void takeNewer(std::optional<graph::HLC>& newest, std::optional<graph::HLC>& stamp) {
    if (stamp && (!newest || *newest < *stamp)) newest = std::move(stamp);
    stamp.reset();
}

// Lets `value` go on a thread of the global pool. What a load leaves over (the walk's points,
// the chunks, the emptied runs of writes) is not cheap to free: the first large free in an arena
// makes malloc merge the small blocks that earlier frees (a store let go before this load) left
// in its fast lists, which took up to a tenth of a second after a large system had been let go.
// Nothing of the loaded graph waits for that.
template <typename T>
void freeOnPool(T value) {
    auto held = std::make_shared<T>(std::move(value));
    QThreadPool::globalInstance()->start([held = std::move(held)]() mutable { held.reset(); });
}

// Joins the helper threads on every way out, after telling them to claim no
// more chunks.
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

    chunkSize = std::max<size_t>(1, chunkSize);
    // On the heap, so that a load that succeeds can let it go on the pool with its other
    // leftovers (see freeOnPool).
    auto walked =
        std::make_unique<EntrySource>(bytes, address, chunkSize, chunkSize * kPartBytesPerRecord);
    EntrySource& source = *walked;
    // Room for as many chunks as the file can hold; those past its end stay unused.
    std::vector<LoadChunk> chunks(source.chunkBound());
    const size_t chunkBound = chunks.size();
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ready;

    // Walks, hashes, checks and parses chunk k, one entry after another while its
    // payload is in the cache. Requires: waitForChunk(k) gave true. A thread
    // keeps its stamp parse cache across chunks; the cache only saves parsing a
    // stamp text twice.
    //
    // The split of the chunk's CPU time between the steps is that of its wall
    // time, taken per step: a thread's CPU clock costs a system call per read.
    // The steps are timed only when the caller asks for the timings: the clock
    // reads alone cost a few per cent of the load.
    struct Scratch {
        graph::StampParseCache stamps;
    };
    const bool timed = timings != nullptr;
    auto entryClock = [timed] { return timed ? Stopwatch::now() : Stopwatch::time_point{}; };
    auto work = [&](size_t k, Scratch& scratch) {
        LoadChunk& chunk = chunks[k];
        try {
            const double cpuStart = threadCpuMs();
            const auto chunkStart = Stopwatch::now();
            Stopwatch::duration hashing{};
            Stopwatch::duration parsing{};
            Stopwatch::duration building{};
            chunk.ops.reserve(chunkSize);
            TextBlocks texts;
            chunk.own = source.forEachKept(
                k,
                [&](const drop::DropEntryView& v) {
                    // After a payload that is not UTF-8 the load fails: later entries
                    // are moot.
                    if (!chunk.utf8Error.empty()) return;
                    const auto hashStart = entryClock();
                    const bool matches = drop::payloadMatchesDigest(v.payload, v.digest);
                    const auto parseStart = entryClock();
                    hashing += parseStart - hashStart;
                    if (!matches) {
                        chunk.digestLines.push_back("bad digest " + drop::pathListText(v.path));
                        return;
                    }
                    ParseTimer timer{parsing, building, parseStart, timed};
                    chunk.utf8Error = drop::payloadUtf8Error(v.path, v.payload);
                    if (!chunk.utf8Error.empty()) return;
                    try {
                        std::optional<DecodedItem> item =
                            mapEntry(v.path, v.payload, nullptr, scratch.stamps,
                                     timed ? &timer.parsedAt : nullptr, &texts);
                        if (!item) return;
                        if (auto* node = std::get_if<graph::NodeOp>(&*item)) {
                            takeNewer(chunk.newestStamp, node->stamp);
                            chunk.ops.push_back(graph::PreparedOp::of(std::move(*node)));
                        } else if (auto* edge = std::get_if<graph::EdgeOp>(&*item)) {
                            takeNewer(chunk.newestStamp, edge->stamp);
                            chunk.ops.push_back(graph::PreparedOp::of(std::move(*edge)));
                        } else {
                            chunk.bookkeeping.push_back(
                                std::move(std::get<BookkeepingItem>(*item)));
                        }
                    } catch (const std::exception& error) {
                        chunk.corruptLines.push_back(corruptEntryLine(v.path, error));
                    }
                },
                [&](const drop::DropEntryView& v) {
                    chunk.foreignLines.push_back("foreign entry " + drop::pathListText(v.path));
                });
            const double cpu = threadCpuMs() - cpuStart;
            const double wall =
                std::chrono::duration<double>(Stopwatch::now() - chunkStart).count();
            if (wall > 0) {
                chunk.digestMs = cpu * std::chrono::duration<double>(hashing).count() / wall;
                chunk.parseMs = cpu * std::chrono::duration<double>(parsing).count() / wall;
                chunk.buildMs = cpu * std::chrono::duration<double>(building).count() / wall;
            }
            chunk.walkMs = std::max(0.0, cpu - chunk.digestMs - chunk.parseMs - chunk.buildMs);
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

    // Every core walks parts of the structure, then hashes and parses chunks, the calling
    // thread too; then the records go into the store in bulk, in file order, over a few
    // threads (more than about eight only fight over the store's tables).
    Helpers helpers(stop);
    const size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t helperCount = std::min(cores - 1, chunkBound);
    const size_t insertThreads = std::min<size_t>(cores, kInsertThreads);
    helpers.start(helperCount, [&] {
        while (source.walkPart()) {
        }
        Scratch scratch;
        while (!stop) {
            const size_t k = next.fetch_add(1);
            // Past the file's last chunk (or its walk failed): nothing more to do.
            if (k >= chunkBound || !source.waitForChunk(k)) return;
            work(k, scratch);
        }
    });
    spent.threads = helpers.size() + 1;

    LoadedGraph loaded;
    auto store = graph::makeSystemStore();
    std::vector<std::string> foreign;
    std::vector<std::string> digestLines;
    std::vector<std::string> corrupt;
    std::string utf8Error;
    std::exception_ptr error;
    size_t own = 0;
    std::vector<std::vector<graph::PreparedOp>> runs;
    {
        Scratch scratch;
        while (source.walkPart()) {
        }
        while (!stop) {
            const size_t k = next.fetch_add(1);
            if (k >= chunkBound || !source.waitForChunk(k)) break;
            work(k, scratch);
        }
    }

    // What the chunks found, in file order: the first chunk that failed decides.
    for (size_t k = 0; k < chunkBound; ++k) {
        const auto waitStart = Stopwatch::now();
        if (!source.waitForChunk(k)) break;
        LoadChunk& chunk = chunks[k];
        {
            std::unique_lock<std::mutex> lock(mutex);
            ready.wait(lock, [&] { return chunk.done; });
        }
        spent.waitMs += msSince(waitStart);
        spent.walkMs += chunk.walkMs;
        spent.digestMs += chunk.digestMs;
        spent.parseMs += chunk.parseMs;
        spent.buildMs += chunk.buildMs;
        if (chunk.error) {
            error = chunk.error;
            break;
        }
        own += chunk.own;
        for (std::string& line : chunk.foreignLines) foreign.push_back(std::move(line));
        for (std::string& line : chunk.digestLines) digestLines.push_back(std::move(line));
        if (!chunk.utf8Error.empty()) {
            utf8Error = std::move(chunk.utf8Error);
            break;
        }
        takeNewer(loaded.newestStamp, chunk.newestStamp);
        runs.push_back(std::move(chunk.ops));
        for (BookkeepingItem& book : chunk.bookkeeping) {
            loaded.bookkeeping.push_back(std::move(book));
        }
        for (std::string& line : chunk.corruptLines) corrupt.push_back(std::move(line));
    }
    // The walk always runs to the end of the file: a fault of the structure or a
    // screen refusal anywhere decides over what the chunks found.
    helpers.joinAll();
    spent.containerMs = source.walkMs();
    source.finish(own, !error);
    if (!error && utf8Error.empty()) {
        const auto insertStart = Stopwatch::now();
        store->applyPreparedInBulk(runs, insertThreads);
        spent.insertMs = msSince(insertStart);
    }
    loaded.logLines = source.legacyLines();
    for (std::string& line : foreign) loaded.logLines.emplace_back("Drop", std::move(line));
    if (error) std::rethrow_exception(error);
    if (!utf8Error.empty()) throw FormatError(utf8Error);
    for (std::string& line : digestLines) loaded.logLines.emplace_back("Drop", std::move(line));
    for (std::string& line : corrupt) {
        loaded.logLines.emplace_back("DropPersistence", std::move(line));
    }

    // The store holds the last record of every id, which is what the verdict
    // looks at.
    const auto verdictStart = Stopwatch::now();
    loaded.backfillVerdict = computeLegacyAtomBackfillVerdict(*store);
    spent.verdictMs = msSince(verdictStart);

    loaded.store = std::move(store);
    // The helpers have been joined and the records are in the store: what is left of the walk,
    // the chunks and their emptied runs of writes goes on the pool. Nothing reads them below.
    freeOnPool(std::make_tuple(std::move(runs), std::move(chunks), std::move(walked)));
    spent.totalMs = msSince(started);
    if (timings) *timings = spent;
    return loaded;
}

std::shared_ptr<graph::InMemoryGraphStore> adoptLoadedGraph(LoadedGraph loaded,
                                                            const WillowAddress& address) {
    for (const auto& [tag, message] : loaded.logLines) log(tag, message);
    std::shared_ptr<graph::InMemoryGraphStore> store = std::move(loaded.store);
    if (loaded.newestStamp) store->clock().receive(*loaded.newestStamp);
    for (const BookkeepingItem& book : loaded.bookkeeping) applyBookkeeping(store, book, address);
    recordLegacyAtomBackfillVerdict(store, loaded.backfillVerdict);
    if (store->nodeCount() + store->edgeCount() >= kBackgroundDecodeMinRecords) {
        // The decoding tasks are started from the pool, not from here: each start woke a pool
        // thread that took a core at once, and on a busy machine the calling (UI) thread then
        // waited tens of milliseconds for one to go on.
        const size_t threads = std::max<size_t>(
            1, static_cast<size_t>(QThreadPool::globalInstance()->maxThreadCount()) / 2);
        QThreadPool::globalInstance()->start(
            [records = store->records(), threads,
             owner = std::weak_ptr<const graph::InMemoryGraphStore>(store)] {
                (void)decodePropertiesInBackground(records, threads, owner);
            });
    }
    return store;
}

namespace {

// How many maps a background decoding task decodes between two looks at its store.
constexpr size_t kDecodeRunBetweenChecks = 256;

// Field and edge atoms say where a value or a link came from: written once, read seldom and one
// at a time. They stay as text until a read needs one, so a large system's provenance does not
// hold a tree per atom for as long as it is open.
bool keptAsText(NodeType type) { return type == NodeType::FieldAtom || type == NodeType::EdgeAtom; }

std::vector<QFuture<void>> decodeInBackground(
    graph::StoreRecords records, size_t threads,
    std::optional<std::weak_ptr<const graph::InMemoryGraphStore>> store) {
    const size_t nodes = records.nodeCount();
    const size_t total = nodes + records.edgeCount();
    threads = std::max<size_t>(1, std::min(threads, total));
    std::vector<QFuture<void>> futures;
    if (total == 0) return futures;
    futures.reserve(threads);
    const size_t run = (total + threads - 1) / threads;
    for (size_t begin = 0; begin < total; begin += run) {
        const size_t end = std::min(total, begin + run);
        // Each task holds the snapshot: its chunks stay alive and unchanged while
        // the store goes on writing.
        futures.push_back(QtConcurrent::run([records, begin, end, nodes, store] {
            for (size_t i = begin; i < end; ++i) {
                if (store && (i - begin) % kDecodeRunBetweenChecks == 0 && store->expired()) {
                    return;
                }
                if (i < nodes && keptAsText(records.node(i).type)) continue;
                const graph::PropertyMap& map =
                    i < nodes ? records.node(i).properties : records.edge(i - nodes).properties;
                if (!map.isDecoded()) (void)map.json();
            }
        }));
    }
    return futures;
}

}  // namespace

std::vector<QFuture<void>> decodePropertiesInBackground(graph::StoreRecords records,
                                                        size_t threads) {
    return decodeInBackground(std::move(records), threads, std::nullopt);
}

std::vector<QFuture<void>> decodePropertiesInBackground(
    graph::StoreRecords records, size_t threads,
    std::weak_ptr<const graph::InMemoryGraphStore> store) {
    return decodeInBackground(std::move(records), threads, std::move(store));
}

}  // namespace tambrel::persistence
