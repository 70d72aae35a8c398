/*
 * Gives decoded graph changes their keys, checks their shape and sorts fetched entries into
 * changes to apply, held entries and counted failures. openSealedPayload checks an envelope's
 * header and yields the plaintext to decode; the outcome then goes to applyFetched, which files it
 * in the pass record, while holdBackFrontChange moves front data to the held entries. The property
 * helpers work on a node's JSON map and its per-field stamps. What outlasts a pass sits in two
 * per-store tables: the discovery time and the queue that runs a store's syncs one after another.
 */
#include "fronts/sync_pass.h"

#include <algorithm>
#include <cstdio>

#include "core/async/serial_queue.h"
#include "core/errors.h"
#include "core/secret_buffer.h"
#include "graph/field_stamps.h"
#include "graph/graph_node.h"
#include "graph/hlc.h"

namespace tambrel::fronts {

using graph::EdgeType;
using graph::NodeType;

namespace {

// A separator keeps paths such as {"ab", "c"} and {"a", "bc"} from sharing a key.
constexpr char kPathSeparator = '\0';
constexpr char kChangeKeySeparator = '\x01';

bool isEdgePath(const std::vector<std::string>& path) { return !path.empty() && path[0] == "e"; }
bool isNodePath(const std::vector<std::string>& path) { return !path.empty() && path[0] == "n"; }

bool isFrontEdgeType(EdgeType type) {
    return type == EdgeType::FrontedBy || type == EdgeType::OccurredAfter;
}

}  // namespace

// ---- Graph changes ------------------------------------------------------------------------------

GraphChange::GraphChange(std::vector<std::string> path, std::string stamp,
                         std::optional<Json> value, std::string canonicalJson)
    : m_path(std::move(path)), m_stamp(std::move(stamp)), m_value(std::move(value)) {
    // Reads the member because the parameter has already been moved from. The cap keeps a large
    // counter inside its own millisecond: 2 ms with counter 1500 gives 2999, not 3500. Counters
    // from 999 up therefore tie within a millisecond.
    if (auto hlc = graph::HLC::parse(m_stamp)) {
        m_timeMicros = hlc->ms * 1000 + std::min<int64_t>(hlc->counter, 999);
    }
    for (size_t i = 0; i < m_path.size(); ++i) {
        if (i > 0) m_pathKey.push_back(kPathSeparator);
        m_pathKey += m_path[i];
    }
    m_changeKey = m_pathKey;
    m_changeKey.push_back(kChangeKeySeparator);
    m_changeKey += canonicalJson;
}

std::optional<graph::EdgeType> edgeTypeByName(std::string_view name) {
    return graph::edgeTypeFromName(name);
}

std::optional<graph::NodeType> nodeTypeByName(std::string_view name) {
    return graph::nodeTypeFromName(name);
}

std::optional<EdgeValue> parseEdgeValue(const Json& value) {
    // With exactly three members and all three names found below, no other name can be present.
    if (!value.is_object() || value.size() != 3) return std::nullopt;
    const auto from = value.find("from");
    const auto to = value.find("to");
    const auto type = value.find("type");
    if (from == value.end() || to == value.end() || type == value.end()) return std::nullopt;
    if (!from->is_string() || !to->is_string() || !type->is_string()) return std::nullopt;
    const auto kind = edgeTypeByName(type->get_ref<const std::string&>());
    if (!kind) return std::nullopt;
    return EdgeValue{from->get<std::string>(), to->get<std::string>(), *kind};
}

bool isValidGraphChange(const GraphChange& change) {
    const auto& path = change.path();
    const auto& value = change.value();
    if (isNodePath(path)) {
        if (path.size() == 2) return !value.has_value();
        if (path.size() != 3) return false;
        if (path[2] == "__type") {
            // Unlike a user field, a kind cannot be removed, so a missing value is refused here.
            // The test for a value also guards the dereferences after it.
            return value && value->is_string() &&
                   nodeTypeByName(value->get_ref<const std::string&>()).has_value();
        }
        // The value is not looked at: a user field takes any JSON, or none for a removal.
        return graph::isUserField(path[2]);
    }
    if (isEdgePath(path)) {
        if (path.size() != 2) return false;
        return !value || parseEdgeValue(*value).has_value();
    }
    return false;
}

bool isForeignChangeKey(std::string_view name) { return name != "t" && name != "v"; }

bool isValidChangePayload(const Json& payload) {
    if (!payload.is_object()) return false;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        if (isForeignChangeKey(it.key())) return false;
    }
    const auto t = payload.find("t");
    if (t == payload.end() || !t->is_string()) return false;
    const auto v = payload.find("v");
    return v == payload.end() || !v->is_null();
}

bool isNodeDeletion(const GraphChange& change) {
    return change.path().size() == 2 && change.path()[0] == "n";
}

// ---- The pass's bookkeeping
// ----------------------------------------------------------------------

void HeldEntries::hold(const WillowEntry& entry) {
    const willow::WillowPath& path = entry.path();
    m_entries.insert_or_assign(path, entry);
    // This length only ever falls. Replacing an entry keeps its path and so its length, and
    // erase() does not raise it again, so after an erase it is a lower bound rather than the exact
    // minimum.
    m_shortestPath = m_shortestPath ? std::min(*m_shortestPath, path.size()) : path.size();
}

// The pointer leads into the map: holding other paths leaves it valid, holding the same path again
// changes what it shows, and erasing the path ends it.
const WillowEntry* HeldEntries::find(const willow::WillowPath& path) const {
    const auto it = m_entries.find(path);
    return it == m_entries.end() ? nullptr : &it->second;
}

void GraphSyncPass::recordFailure(const std::string& reason, int64_t n) {
    failed += n;
    failuresByReason[reason] += n;
}

void GraphSyncPass::recordLatestChange(const GraphChange& change, const WillowEntry& entry) {
    // The last change recorded under a key wins; timestamps are not compared, so the order of
    // calls decides.
    latest.insert_or_assign(change.changeKey(),
                            LatestChange{entry.payloadDigest(), entry.timestamp()});
}

void GraphSyncPass::applyFetched(const WillowEntry& entry, FetchOutcome outcome) {
    // Tested first, so an outcome with a reason is only counted, and its path stays out of
    // fetchedPaths.
    if (outcome.failureReason) {
        recordFailure(*outcome.failureReason);
        return;
    }
    fetchedPaths.insert(entry.path());
    if (!outcome.change) {
        held.hold(entry);
        return;
    }
    // Must come before the move into fetched, which would leave the change without the key that is
    // read here.
    recordLatestChange(*outcome.change, entry);
    fetched.emplace_back(entry, std::move(*outcome.change));
}

// Looks at the new value first, since the record may not be stored yet, then at the stored record.
// An edge stored as frontedBy thus stays front data even when the change would turn it into
// hasMember, and a deletion, which has no value, is judged by the store alone.
bool isFrontDerivedChange(const InMemoryGraphStore& store, const GraphChange& change) {
    const auto& path = change.path();
    if (path.size() < 2) return false;
    const bool edge = isEdgePath(path);
    if (edge && change.value()) {
        // A value that does not parse reads as hasMember: not front data.
        const auto parsed = parseEdgeValue(*change.value());
        if (parsed && isFrontEdgeType(parsed->type)) return true;
    }
    if (!edge && path.size() == 3 && path[2] == "__type" && change.value()) {
        const Json& v = *change.value();
        const auto type =
            v.is_string() ? nodeTypeByName(v.get_ref<const std::string&>()) : std::nullopt;
        // An unknown or non-text kind reads as Member, so it falls through to the stored record.
        if (type.value_or(NodeType::Member) == NodeType::FrontEvent) return true;
    }
    if (edge) {
        const graph::GraphEdge* stored = store.findEdge(path[1]);
        return stored && isFrontEdgeType(stored->type);
    }
    // Any root other than "e" is looked up as a node id; isValidGraphChange is the check that
    // refuses roots other than "n" and "e".
    const GraphNode* stored = store.findNode(path[1]);
    return stored && stored->type == NodeType::FrontEvent;
}

bool holdBackFrontChange(const InMemoryGraphStore& store, HeldEntries& held,
                         const WillowEntry& entry, const GraphChange& change) {
    if (!isFrontDerivedChange(store, change)) return false;
    held.hold(entry);
    return true;
}

// ---- Field changes against a stored node
// ---------------------------------------------------------

Json stampedPropertiesOf(const std::optional<GraphNode>& node) {
    if (!node) return Json::object();
    Json props = node->properties.copy();
    const auto record = props.find(graph::kNodeStampKey);
    if (record == props.end() || !record->is_string()) return props;
    // Taken out as a copy, because props gains keys below while this text is still in use.
    const std::string stamp = record->get<std::string>();
    auto putMissing = [&](const std::string& key, const std::string& value) {
        if (!props.contains(key)) props[key] = value;
    };
    // A tombstoned node gets the deletion stamp and no type stamp, so unless it already had one,
    // hasUnstampedField still answers true for the result.
    if (graph::isTombstonedProps(props)) {
        putMissing(std::string(graph::kDeletedStampKey), stamp);
    } else {
        putMissing(std::string(graph::kTypeStampKey), graph::typeStampOf(props).value_or(stamp));
    }
    // The names are gathered first because putMissing adds keys to the very map being walked. Null
    // fields are passed over and stay without a stamp.
    std::vector<std::string> fields;
    for (auto it = props.begin(); it != props.end(); ++it) {
        if (graph::isUserField(it.key()) && !it->is_null()) fields.push_back(it.key());
    }
    for (const std::string& field : fields) putMissing(graph::stampKeyOf(field), stamp);
    return props;
}

void clearField(Json& properties, std::string_view field) {
    if (!properties.is_object()) return;
    // The kind itself is the node's type member and not a property, so only its stamp is dropped
    // here.
    if (field == "__type") {
        properties.erase(std::string(graph::kTypeStampKey));
        return;
    }
    properties.erase(std::string(field));
    properties.erase(graph::stampKeyOf(field));
    properties.erase(graph::conflictKeyOf(field));
}

// The field need not be present: a missing or null field without a stamp also counts, whereas
// hasUnstampedField passes over nulls.
bool isUnstampedUserField(const Json& properties, std::string_view field) {
    return graph::isUserField(field) && !properties.contains(graph::stampKeyOf(field));
}

bool hasUnstampedField(const Json& properties) {
    if (!properties.contains(graph::kTypeStampKey)) return true;
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (graph::isUserField(it.key()) && !it->is_null() &&
            !properties.contains(graph::stampKeyOf(it.key()))) {
            return true;
        }
    }
    return false;
}

// ---- Sealed payloads
// -----------------------------------------------------------------------------

bool hasEnvelopeMagic(base::ByteView bytes) {
    return bytes.size() >= 3 && bytes[0] == 'T' && bytes[1] == 'E' && bytes[2] == 'P';
}

std::string envelopeVersionText(uint8_t version) {
    if (version >= '0' && version <= '9') return std::string("v") + char(version);
    // The longest text, "0xff", takes five bytes with its terminator.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%x", unsigned(version));
    return buf;
}

// The order matters: the length check makes reading byte 3 valid, and the magic check comes before
// the version so that foreign bytes are reported as no envelope rather than as one of another
// version.
void checkEnvelopeHeader(base::ByteView envelope, uint8_t expectedVersion) {
    if (envelope.size() < kMinEnvelopeSize) throw PayloadCipherException("envelope too short");
    if (!hasEnvelopeMagic(envelope)) {
        throw PayloadCipherException("bad magic (not an TEP envelope)");
    }
    if (envelope[3] != expectedVersion) {
        throw PayloadCipherException("wrong TEP version: got " + envelopeVersionText(envelope[3]) +
                                     ", expected " + envelopeVersionText(expectedVersion));
    }
}

QCoro::Task<std::vector<uint8_t>> openSealedPayload(PayloadEnvelopeOpener& opener,
                                                    const SecretBuffer& contentKey,
                                                    std::vector<uint8_t> payload) {
    // This runs inside the coroutine, so a bad header reaches the caller as an exception when the
    // task is awaited. It must also come before the payload is moved away.
    checkEnvelopeHeader(payload, kGraphEnvelopeVersion);
    auto opening =
        opener.openPayloadEnvelope({}, std::move(payload), kGraphEnvelopeVersion, contentKey);
    std::vector<uint8_t> plain = co_await std::move(opening);
    co_return std::vector<uint8_t>(plain);
}

// ---- Resumable payload fetches
// -------------------------------------------------------------------

uint64_t payloadChunkCount(uint64_t payloadSize) {
    // Adding 1023 before dividing rounds up: 2500 bytes give 3523 / 1024 = 3 chunks. Size 0 gives
    // 1023 / 1024 = 0, which max lifts to 1.
    return std::max<uint64_t>(1, (payloadSize + kPayloadChunkSize - 1) / kPayloadChunkSize);
}

// ---- After a pass
// --------------------------------------------------------------------------------

namespace {

const drop::StoreTable<int64_t> kDiscoveredAt("RemoteWtpSync._discoveredAt");
const drop::StoreTable<std::shared_ptr<SerialQueue>> kRemoteSyncTurns("RemoteGraphSync._turns");

}  // namespace

const drop::StoreTable<int64_t>& discoveredAtTable() { return kDiscoveredAt; }

void forgetDiscoveredAt(const InMemoryGraphStore& store) { discoveredAtTable().erase(store); }

namespace detail {

std::shared_ptr<SerialQueue> remoteSyncTurns(const StoreRef& store) {
    // The slot is a reference into the table and starts out null, so filling it here gives later
    // calls for this store the same queue. Callers get a shared pointer, which keeps the queue
    // alive while their work is on it.
    std::shared_ptr<SerialQueue>& slot = kRemoteSyncTurns.getOrCreate(store);
    if (!slot) slot = std::make_shared<SerialQueue>();
    return slot;
}

}  // namespace detail

}  // namespace tambrel::fronts
