#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QFuture>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/secret_bytes.h"
#include "drop/drop_builder.h"
#include "graph/graph_node.h"
#include "graph/hlc.h"
#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"
#include "persistence/file_buffer_pool.h"
#include "persistence/store_tables.h"
#include "willow/willow_address.h"
#include "willow/willow_entry.h"
#include "willow/willow_path.h"

// What a system's graph file holds and how a store becomes its bytes and back.
//
// The file is a version-4 Drop (sync/drop_format.h) whose entries all carry the
// system's namespace and subspace, the namespace-write capability and the
// namespace key's signature over the compact entry encoding. In this order:
//   1. one entry per node, tombstones included, in store order: path
//   dropPathForNode, payload the
//      node's JSON {"id", "type", "properties"};
//   2. one entry per edge, tombstones included, in store order: path ["e", id],
//   payload the
//      edge's JSON {"id", "from", "to", "type", "properties"};
//   3. when the store has a front-event fingerprint: ["m",
//   "frontEventsDerivedFrom"] with it;
//   4. one entry per legacy bridge scope: ["m", "legacyBridge", scope key] with
//   its stored form.

namespace tambrel::persistence {

using willow::WillowAddress;

// ["a", "front", id] for the four switch-atom kinds, ["a", "field", id] for
// field atoms,
// ["a", "edge", id] for edge atoms, ["n", id] for every other kind.
[[nodiscard]] willow::WillowPath dropPathForNode(const graph::GraphNode& node);
// ["e", id].
[[nodiscard]] willow::WillowPath dropPathForEdge(const graph::GraphEdge& edge);

// Namespace hex + ":" + subspace hex.
[[nodiscard]] std::string addressStateKey(const WillowAddress& address);

// The payload of a record: exactly the compact JSON text of its toJson(),
// written without copying the properties.
[[nodiscard]] std::string nodePayloadText(const graph::GraphNode& node);
[[nodiscard]] std::string edgePayloadText(const graph::GraphEdge& edge);

// ---- Encoding
// -------------------------------------------------------------------------------

// A bookkeeping entry of a snapshot: its path and payload text.
struct BookkeepingPayload {
    willow::WillowPath path;
    std::string text;

    bool operator==(const BookkeepingPayload&) const = default;
};

// What a store's graph file holds, taken on the UI thread: its records with
// their versions (a snapshot that shares the store's record chunks), then the
// fingerprint and the legacy bridge scopes. The snapshot stays as it was while
// the store changes on; paths, payloads and digests are worked out from it on
// the worker.
struct GraphSnapshot {
    graph::StoreRecords records;
    std::vector<BookkeepingPayload> bookkeeping;  // file order, after the records
};

[[nodiscard]] GraphSnapshot snapshotGraph(const graph::InMemoryGraphStore& store);
// The bookkeeping part of snapshotGraph alone (a few small texts).
[[nodiscard]] std::vector<BookkeepingPayload> snapshotBookkeeping(
    const graph::InMemoryGraphStore& store);

// A record's place in an encoding: its version and a hash of its path (kind and id), which
// tells the same record at the same position from one that took its place.
struct EncodedRecord {
    uint64_t version = 0;
    uint64_t pathHash = 0;
};

// One encoding of a store: the file it gave, where each entry lies in it, and what each entry
// was made from. It is both the store's payload cache (records whose version is unchanged keep
// their entry bytes) and the address's signing state (every entry's digest, timestamp and
// signature are in its bytes). Immutable once made; shared between threads.
struct EncodedGraph {
    std::shared_ptr<const base::Bytes> file;
    std::vector<drop::V4EntryExtent> entries;  // file order: nodes, edges, bookkeeping
    std::vector<EncodedRecord> nodes;          // by node position
    std::vector<EncodedRecord> edges;          // by edge position
    std::vector<BookkeepingPayload> bookkeeping;
    willow::Id32 namespaceId{};
    willow::Id32 subspaceId{};

    // Where entry j's record ends.
    [[nodiscard]] uint64_t entryEnd(size_t j) const {
        return j + 1 < entries.size() ? entries[j + 1].start : file->size();
    }
};

// What a graph file held for one entry: a hash of its path (graphPathHash), its digest, timestamp
// and signature.
struct FileEntrySignature {
    uint64_t pathHash = 0;
    willow::Id32 digest{};
    willow::Signature64 signature{};
    int64_t timestamp = 0;
};
// The entries of a graph file, in file order.
using FileSignatures = std::vector<FileEntrySignature>;

struct GraphEncodeJob {
    GraphSnapshot items;
    // The store's last encoding (null when none).
    std::shared_ptr<const EncodedGraph> payloadCache;
    willow::Id32 namespaceId{};
    willow::Id32 subspaceId{};
    std::shared_ptr<const base::SecretBytes> seed;
    // The address's last encoding, whichever store it was of (null when none): an entry whose
    // path and digest it holds keeps its timestamp and signature.
    std::shared_ptr<const EncodedGraph> previousState;
    // With no previous state: the entries of the graph file this run loaded for the address
    // (signaturesOfGraphFile), so that a first save after a start signs only what changed
    // since. Null when none.
    std::shared_ptr<const FileSignatures> fileSignatures;
    int64_t startMicros = 0;
    // Where the new file's buffer is taken from and goes back to once nothing holds it (the
    // saving persistence's own, so that its buffers go with it). Null: a fresh buffer, freed
    // with its last holder.
    std::shared_ptr<FileBufferPool> fileBuffers;
};

struct GraphEncodeResult {
    std::shared_ptr<const base::Bytes> bytes;
    // This encoding: the store's new payload cache and the address's new signing state (the
    // previous one itself when nothing changed).
    std::shared_ptr<const EncodedGraph> state;
    std::shared_ptr<const EncodedGraph> payloadCache;
    size_t signedEntries = 0;
};

// The bytes drop::buildSignedDrop gives for every item's path and payload, with the previous
// state's entries as its signing state. When the store's last encoding is also the address's,
// only the entries of records whose version changed (and the heads of the entries around them)
// are built; runs of unchanged entries are copied from the last file. Pure; runs on a
// background worker and spreads the per-record work over the processor's cores. Throws the
// builder's errors.
[[nodiscard]] GraphEncodeResult encodeGraphSnapshot(const GraphEncodeJob& job);

// What a graph file of the address gives the first encoding of a run: each entry's path hash,
// digest, timestamp and signature, in file order. The file must have passed the load check
// (namespace, subspace and digest of every entry). A spread sample of its signatures is checked
// against the namespace key first: when one fails (a file signed with another key or over other
// bytes), or the file does not walk, the answer is null and every entry is signed afresh.
[[nodiscard]] std::shared_ptr<const FileSignatures> signaturesOfGraphFile(
    base::ByteView file, const WillowAddress& address);

// How GraphPersistence runs one encoding; the default runs encodeGraphSnapshot
// on a background worker and completes on the calling thread.
using DropEncoder = std::function<QCoro::Task<GraphEncodeResult>(GraphEncodeJob)>;
[[nodiscard]] DropEncoder backgroundDropEncoder();

// ---- Decoding
// -------------------------------------------------------------------------------

// An entry of the file that is not a record.
struct BookkeepingItem {
    willow::WillowPath path;
    std::string text;
};
using DecodedItem = std::variant<graph::NodeOp, graph::EdgeOp, BookkeepingItem>;

struct DecodedGraph {
    std::vector<DecodedItem> items;  // file order
    size_t nodes = 0;
    size_t edges = 0;
    bool backfillVerdict = true;
    // (tag, message) for the global sink, written by the caller on the UI thread.
    std::vector<std::pair<std::string, std::string>> logLines;
};

// (path, payload text) of the entries of the address that pass the load check
// (see drop::verifyDropEntries: first-entry namespace, every entry's namespace
// and subspace, digests, UTF-8). Signatures and capabilities are not checked.
[[nodiscard]] drop::VerifiedDrop readVerifiedDropPayloads(base::ByteView bytes,
                                                          const WillowAddress& address);

// The records and bookkeeping items of a graph file: "n" entries as nodes, "a"
// entries as atoms of the kind their second component names (other "a" entries
// are dropped without a word), "e" entries as edges, ["m",
// "frontEventsDerivedFrom"] and ["m", "legacyBridge", key] as bookkeeping;
// anything else is ignored. An entry that does not map is logged as
// "[DropPersistence] corrupt entry " + path + ": " + error and skipped. Pure,
// one entry after another (the digests in one batch over the cores);
// loadGraphDrop is the same load spread over the cores, and gives the same
// store. Throws the load check's errors.
[[nodiscard]] DecodedGraph decodeGraphDrop(base::ByteView bytes, const WillowAddress& address);

// Whether the boot-time backfill of provenance atoms has work to do on the
// decoded records (given in file order; of several records with one id the last
// counts): true when a live member, system, tag or custom front has a field
// atom for none of its tracked fields, or a live tracked edge (taggedWith,
// primaryTag, hasMember, childOf, whose ends are not tombstoned among the
// decoded nodes) has no edge atom; any error makes it true.
[[nodiscard]] bool computeLegacyAtomBackfillVerdict(
    const std::vector<const graph::GraphEdge*>& edges,
    const std::vector<const graph::GraphNode*>& nodes);

// The same verdict over a store that holds the decoded records (the last record
// of each id), through its kind index.
[[nodiscard]] bool computeLegacyAtomBackfillVerdict(const graph::InMemoryGraphStore& store);

// A new store from decoded items, applied in file order on the UI thread
// (yielding to the event loop every 4 ms): records with their stamps, the
// fingerprint into frontEventsDerivedFrom, the legacy bridge scopes into the
// store's bridge state (a scope that does not parse is logged as a corrupt
// entry and skipped); then the backfill verdict is recorded.
[[nodiscard]] QCoro::Task<std::shared_ptr<graph::InMemoryGraphStore>> storeFromDecodedGraph(
    DecodedGraph decoded, WillowAddress address);

// ---- Loading on the cores
// -------------------------------------------------------------------

// Where the time of one loadGraphDrop went, in milliseconds. The per-chunk
// steps are the CPU time of the threads that ran them, summed; the others are
// wall time of the thread that ran them. A load times its steps only when it
// is asked for these.
struct GraphLoadTimings {
    double containerMs = 0;  // checking the Drop's structure (its parts walked side by side
                             // and linked in file order), until the walk has ended
    double walkMs = 0;       // the chunks walking their entries again, in place
    double digestMs = 0;     // payload digests
    double parseMs = 0;      // the UTF-8 check and scanning the records' JSON (or parsing it)
    double buildMs = 0;      // building the records and their writes from what was read
    double insertMs = 0;     // records into the store, in bulk over several threads
    double waitMs = 0;       // the calling thread waiting for the chunks, in file order, once
                             // it has none left to claim
    double verdictMs = 0;    // the backfill verdict (calling thread)
    double totalMs = 0;
    size_t threads = 0;  // threads that hashed and parsed, the calling thread included
};

// A store built off the UI thread from a graph file, with what only the UI
// thread may do left to adoptLoadedGraph.
struct LoadedGraph {
    // Holds every record of the file in file order, as applyNodeOp / applyEdgeOp
    // leave them, except that no stamp has reached the store's clock yet.
    std::shared_ptr<graph::InMemoryGraphStore> store;
    // The newest stamp of all records, for the clock.
    std::optional<graph::HLC> newestStamp;
    std::vector<BookkeepingItem> bookkeeping;  // file order
    bool backfillVerdict = true;
    std::vector<std::pair<std::string, std::string>> logLines;
};

// Records per chunk of the load.
inline constexpr size_t kLoadChunk = 2048;

// decodeGraphDrop and the store apply spread over the cores: every thread, the calling one
// included, first walks parts of the Drop's structure in place (nothing is built or copied;
// the parts are linked in file order and cut into chunks of `chunkSize` entries), then walks
// chunks again, hashes, checks and parses them in any order as soon as the walk has passed
// them; once every chunk is parsed the records go into a new store in bulk over several threads
// (InMemoryGraphStore::applyPreparedInBulk), in file order. The store, the log lines (in the
// same order) and the verdict are those of the one-by-one load (decodeGraphDrop, then
// storeFromDecodedGraph). Pure; runs on a background worker; the store it gives has not been
// seen by any other thread. Throws the load check's errors: the first entry that fails it in
// file order decides. A fault of the structure or a screen refusal anywhere in the file decides
// over what the chunks found, as reading the whole structure first would.
// `timings`, when given, receives the split.
[[nodiscard]] LoadedGraph loadGraphDrop(base::ByteView bytes, const WillowAddress& address,
                                        size_t chunkSize = kLoadChunk,
                                        GraphLoadTimings* timings = nullptr);

// The UI thread's part of a load: writes the log lines, lets the store's clock
// receive the newest stamp (after which the clock is past every stamp of the
// file, as after receiving each), applies the bookkeeping items in file order
// (a legacy bridge scope that does not parse is logged as a corrupt entry and
// skipped) and records the backfill verdict.
[[nodiscard]] std::shared_ptr<graph::InMemoryGraphStore> adoptLoadedGraph(
    LoadedGraph loaded, const WillowAddress& address);

// A loaded store of at least this many records has its property maps decoded in
// the background as soon as it is adopted.
inline constexpr size_t kBackgroundDecodeMinRecords = 4096;

// Decodes every property map of `records` that is still held as its text, on
// `threads` tasks of the global thread pool, each over one run of records. A
// load leaves the maps as text so that it is bound by the digests; this takes
// their decoding off the first reads, which are often on the UI thread (the
// front queries read every front event). Field and edge atoms stay as text:
// they are read seldom and one at a time. Reads of the same maps meanwhile are
// safe: each map decodes once, on whichever thread reads it first. The futures
// finish when every other map of their run is decoded.
std::vector<QFuture<void>> decodePropertiesInBackground(graph::StoreRecords records,
                                                        size_t threads);
// The same for the records of `store`, whose tasks stop once the store is gone:
// nobody reads its maps then, and the program's end, which waits for the thread
// pool, does not wait for them (they run for seconds on a large system).
std::vector<QFuture<void>> decodePropertiesInBackground(
    graph::StoreRecords records, size_t threads,
    std::weak_ptr<const graph::InMemoryGraphStore> store);

}  // namespace tambrel::persistence
