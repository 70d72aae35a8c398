#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/async/serial_queue.h"
#include "core/json.h"
#include "drop/verified_stream.h"
#include "fronts/front_derivation.h"
#include "graph/drop_store_table.h"
#include "graph/node_type.h"
#include "willow/payload_digest.h"
#include "willow/willow_entry.h"

namespace tambrel {
class SecretBuffer;
}

// The graph model's side of a remote graph sync pass: what a decoded graph change may look like,
// the pass's bookkeeping of fetched changes, held entries and failures, holding back front data
// that every device derives for itself, the property-map steps used when field changes meet a
// stored node, opening sealed payloads, and the chunk arithmetic of resumable payload fetches.
// The pass itself (sessions, fetching, applying) is the sync client's; it reaches this file
// through the small interfaces below.
//
// Everything here runs on the UI thread, as the stores do, unless a function says it is pure.

namespace tambrel::fronts {

using willow::PayloadDigest;
using willow::WillowEntry;

// ---- Graph changes ------------------------------------------------------------------------------

// The decoded payload of one graph entry: the path of what it changes, the HLC stamp text ("t"),
// the value ("v"; none means deletion) and the canonical JSON text of "t" and "v" as the
// decoder checked it against the received bytes. The two keys are derived once, when the change
// is made. An immutable value.
class GraphChange {
public:
    GraphChange(std::vector<std::string> path, std::string stamp, std::optional<Json> value,
                std::string canonicalJson);

    [[nodiscard]] const std::vector<std::string>& path() const { return m_path; }
    [[nodiscard]] const std::string& stamp() const { return m_stamp; }
    [[nodiscard]] const std::optional<Json>& value() const { return m_value; }
    // Microseconds: the stamp's milliseconds × 1000 plus its counter capped at 999 (0 when the
    // stamp does not parse).
    [[nodiscard]] int64_t timeMicros() const { return m_timeMicros; }
    // The path's texts joined with U+0000.
    [[nodiscard]] const std::string& pathKey() const { return m_pathKey; }
    // pathKey + U+0001 + the canonical JSON text.
    [[nodiscard]] const std::string& changeKey() const { return m_changeKey; }

private:
    std::vector<std::string> m_path;
    std::string m_stamp;
    std::optional<Json> m_value;
    int64_t m_timeMicros = 0;
    std::string m_pathKey;
    std::string m_changeKey;
};

// The shapes a change may take: a node deletion ("n", id; no value), a node's kind ("n", id,
// "__type"; a node kind's name), one user field ("n", id, field; any value or none), an edge
// deletion ("e", id; no value) and an edge ("e", id; exactly "from", "to" and "type").
[[nodiscard]] bool isValidGraphChange(const GraphChange& change);
// Every member name of a decoded payload other than "t" and "v".
[[nodiscard]] bool isForeignChangeKey(std::string_view name);
// A decoded payload object: a text "t", no foreign member, and a "v" that is not null when
// present (a deletion omits it).
[[nodiscard]] bool isValidChangePayload(const Json& payload);

struct EdgeValue {
    std::string from;
    std::string to;
    graph::EdgeType type = graph::EdgeType::HasMember;
};
// An edge change's value: a map of exactly "from" (text), "to" (text) and "type" (an edge kind's
// name); none otherwise.
[[nodiscard]] std::optional<EdgeValue> parseEdgeValue(const Json& value);
[[nodiscard]] std::optional<graph::EdgeType> edgeTypeByName(std::string_view name);
[[nodiscard]] std::optional<graph::NodeType> nodeTypeByName(std::string_view name);

// A change whose path is exactly "n" and a node id (a node deletion).
[[nodiscard]] bool isNodeDeletion(const GraphChange& change);

// ---- The pass's bookkeeping
// ----------------------------------------------------------------------

// Entries that were fetched but not applied (unreadable, invalid, or front data from a peer),
// one per path: a later entry for the same path replaces the earlier.
class HeldEntries {
public:
    void hold(const WillowEntry& entry);
    [[nodiscard]] size_t count() const { return m_entries.size(); }
    // The smallest number of path components among the held entries; none while nothing is held.
    [[nodiscard]] std::optional<size_t> shortestPath() const { return m_shortestPath; }
    [[nodiscard]] const WillowEntry* find(const willow::WillowPath& path) const;
    // Lets go of the entry at `path`; the shortest length stays as it was.
    void erase(const willow::WillowPath& path) { m_entries.erase(path); }
    [[nodiscard]] const std::map<willow::WillowPath, WillowEntry>& entries() const {
        return m_entries;
    }

private:
    std::map<willow::WillowPath, WillowEntry> m_entries;
    std::optional<size_t> m_shortestPath;
};

// How one fetched entry turned out: a failure reason (counted), or a decoded change, or neither
// (unreadable: held, not counted).
struct FetchOutcome {
    std::optional<GraphChange> change;
    std::optional<std::string> failureReason;
};

// The payload digest and time of the newest entry seen for one change key.
struct LatestChange {
    PayloadDigest digest;
    int64_t timeMicros = 0;
};

// One pass's record of what it fetched. Lives for one pass.
struct GraphSyncPass {
    std::vector<std::pair<WillowEntry, GraphChange>> fetched;  // arrival order
    std::set<willow::WillowPath> fetchedPaths;
    std::map<std::string, int64_t> failuresByReason;
    int64_t failed = 0;
    bool sessionLost = false;
    std::unordered_map<std::string, LatestChange> latest;  // by change key
    HeldEntries held;

    // failed += n; failuresByReason[reason] += n.
    void recordFailure(const std::string& reason, int64_t n = 1);
    // Files one fetched entry: a failure is counted; otherwise its path is noted and it is either
    // held (nothing decoded) or recorded as the latest of its change and appended to fetched.
    void applyFetched(const WillowEntry& entry, FetchOutcome outcome);
    void recordLatestChange(const GraphChange& change, const WillowEntry& entry);
};

// What applying a list of changes did (the sync client's application loop).
struct AppliedGraphChanges {
    int64_t applied = 0;
    std::set<std::string> changedNodeIds;
    std::set<std::string> changedEdgeIds;
};

// Whether a change would write front-derived data: an edge value of kind frontedBy or
// occurredAfter, a node kind of frontEvent, or a change to a record the store already holds as
// one of those.
[[nodiscard]] bool isFrontDerivedChange(const InMemoryGraphStore& store, const GraphChange& change);

// Holds back a fetched front-derived change (each device derives its own front events from the
// synced switch atoms): its entry goes to `held`, and the answer is true. Any other change is
// the caller's to apply: false, `held` unchanged.
[[nodiscard]] bool holdBackFrontChange(const InMemoryGraphStore& store, HeldEntries& held,
                                       const WillowEntry& entry, const GraphChange& change);

// ---- Field changes against a stored node
// ---------------------------------------------------------

// A copy of the node's properties in which every field carries its own stamp: a node with a
// record stamp gets "__hlc.__deleted" (tombstoned) or "__hlc.__type", and each user field with
// a value "__hlc." + field, each from the record stamp and only where missing. No node: {}.
[[nodiscard]] Json stampedPropertiesOf(const std::optional<GraphNode>& node);
// "__type" drops the type stamp; any other field drops its value, stamp and conflict list.
void clearField(Json& properties, std::string_view field);
// The type stamp is missing, or a user field with a value has no stamp.
[[nodiscard]] bool hasUnstampedField(const Json& properties);
// The field is a user field and has no stamp.
[[nodiscard]] bool isUnstampedUserField(const Json& properties, std::string_view field);

// ---- Sealed payloads
// -----------------------------------------------------------------------------

// The version byte of graph payload envelopes: the ASCII digit "1".
inline constexpr uint8_t kGraphEnvelopeVersion = 49;
// Magic, version byte, 24-byte nonce and 16-byte tag: no envelope is shorter.
inline constexpr size_t kMinEnvelopeSize = 44;

// A payload envelope that is not one, or not of the expected version, or a padded plaintext
// whose length prefix does not fit.
// An envelope that is not ours, of another version, or damaged; what() is
// "PayloadCipherException: " and the message.
class PayloadCipherException : public Error {
    TAMBREL_ERROR_CLASS(PayloadCipherException)
public:
    explicit PayloadCipherException(const std::string& message)
        : Error("PayloadCipherException: " + message), m_message(message) {}
    [[nodiscard]] const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

// The sync client's envelope opener (its cipher): opens an envelope of the expected version
// under the content key and associated data and returns the unpadded plaintext.
class PayloadEnvelopeOpener {
public:
    virtual ~PayloadEnvelopeOpener() = default;
    virtual QCoro::Task<std::vector<uint8_t>> openPayloadEnvelope(
        std::vector<uint8_t> associatedData, std::vector<uint8_t> envelope, uint8_t expectedVersion,
        const SecretBuffer& contentKey) = 0;
};

// At least 3 bytes, the first three "TEP".
[[nodiscard]] bool hasEnvelopeMagic(base::ByteView bytes);
// 48..57 → "v" + the digit; any other byte "0x" + lower-case hex without leading zeros.
[[nodiscard]] std::string envelopeVersionText(uint8_t version);
// Throws PayloadCipherException "envelope too short", "bad magic (not an TEP envelope)" or
// "wrong TEP version: got " + text + ", expected " + text.
void checkEnvelopeHeader(base::ByteView envelope, uint8_t expectedVersion);
// Opens a graph payload: version 49, no associated data, the pass's content key. The header is
// checked first, so a damaged envelope never reaches the cipher. The content key must outlive
// the returned task.
[[nodiscard]] QCoro::Task<std::vector<uint8_t>> openSealedPayload(PayloadEnvelopeOpener& opener,
                                                                  const SecretBuffer& contentKey,
                                                                  std::vector<uint8_t> payload);

// ---- Resumable payload fetches
// -------------------------------------------------------------------

inline constexpr uint64_t kPayloadChunkSize = 1024;

// Chunk count ceil(size / 1024), at least 1 (an empty payload has one chunk).
[[nodiscard]] uint64_t payloadChunkCount(uint64_t payloadSize);

// ---- After a pass
// --------------------------------------------------------------------------------

// The entries last projected for one record and its revision (−1 once learned from a fetch).
struct ProjectedRecord {
    std::vector<WillowEntry> entries;
    int64_t revision = 0;
};
// Record key ("n" or "e", U+0000, record id) → its record. Records are shared and never changed
// in place, so "the same record" is the same pointer.
using ProjectionCacheMap = std::map<std::string, std::shared_ptr<const ProjectedRecord>>;

// "RemoteWtpSync._discoveredAt": store → when the remote entry sync discovered it (epoch ms).
[[nodiscard]] const drop::StoreTable<int64_t>& discoveredAtTable();
// Forgets the store's discovery time (after a pass that applied at least one change).
void forgetDiscoveredAt(const InMemoryGraphStore& store);

// ---- The per-store remote sync queue
// --------------------------------------------------------------

namespace detail {
[[nodiscard]] std::shared_ptr<SerialQueue> remoteSyncTurns(const StoreRef& store);
}

// Runs `work` on the store's remote graph sync queue ("RemoteGraphSync._turns"): after every
// step queued before it has finished, successfully or not; the caller sees the work's own
// result or failure.
template <typename T>
QCoro::Task<T> runSerialPerKey(StoreRef store, std::function<QCoro::Task<T>()> work) {
    std::shared_ptr<SerialQueue> queue = detail::remoteSyncTurns(store);
    auto task = queue->run(std::move(work));
    co_return co_await std::move(task);
}

}  // namespace tambrel::fronts
