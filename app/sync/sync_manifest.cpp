/*
 * Turns a graph store into the list of Willow entries to sync, and keeps the record of entries
 * known to the legacy bridge. buildManifest walks nodes and edges, reuses the cards whose revision
 * is unchanged since the last build, seals the others on a worker thread and joins both in walk
 * order. The results of sealing are matched by position alone, so walk, sealing and joining must
 * keep the same order. The bridge functions below work on a state held per store, grouped into one
 * scope per subspace, whose revision tells that something changed.
 */
#include "sync/sync_manifest.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QElapsedTimer>
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "graph/drop_store_table.h"
#include "persistence/drop_persistence.h"
#include "sync/dripdrop_listing.h"
#include "sync/path_encryption.h"
#include "sync/sealed_payload.h"
#include "william3/william3.h"

namespace tambrel::sync {

namespace {

constexpr const char* kTag = "RemoteWtpSync";

// The zero byte between components keeps different splits apart: "a", "bc" and "ab", "c" would
// otherwise give the same key. This holds as long as no component contains a zero byte itself.
std::string joinKey(const std::vector<std::string>& components) {
    std::string key;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0) key.push_back('\0');
        key += components[i];
    }
    return key;
}

// Nothing is returned when the store has no version for the card; buildManifest then seals it
// again on every build.
std::optional<int64_t> revisionOf(const graph::InMemoryGraphStore& store, const CardSource& s) {
    std::optional<uint64_t> version;
    if (const auto* node = std::get_if<graph::GraphNode>(&s)) {
        version = store.nodeVersion(node->id);
    } else {
        version = store.edgeVersion(std::get<graph::GraphEdge>(s).id);
    }
    if (!version) return std::nullopt;
    return static_cast<int64_t>(*version);
}

// The digest of the two keys, so that a record sealed under other keys is never reused. The
// concatenation lives in guarded memory and is wiped with it.
willow::Id32 keyFingerprint(const GraphSyncKeys& keys) {
    SecretBuffer both(keys.contentKey.size() + keys.pathKey.size());
    std::memcpy(both.data(), keys.contentKey.data(), keys.contentKey.size());
    std::memcpy(both.data() + keys.contentKey.size(), keys.pathKey.data(), keys.pathKey.size());
    return william3::william3_digest(both.view());
}

// A revision of -1 stands for a card that had no version when it was sealed.
struct CachedCard {
    willow::WillowEntry entry;
    int64_t revision = -1;
};

// What the last build of a store sealed, kept beside that store object: a store that is gone
// takes its record with it, and a copy of a store starts without one.
struct ResealRecord {
    // Address and fingerprint must both match before any item is reused, because the cached
    // entries contain the namespace, the subspace and a path and digest made with those keys.
    std::string addressKey;
    willow::Id32 keyFingerprint{};
    std::unordered_map<std::string, CachedCard> items;  // by plain path key
};

const drop::StoreTable<ResealRecord> kResealRecords("manifest reseal cache");

std::string manifestAddressKey(const willow::WillowAddress& address) {
    return address.namespace_hex() + "/" + base::to_hex(address.subspaceId);
}

}  // namespace

// The path is still unencrypted here. It serves both as the input of path encryption and, joined,
// as the key of the reseal cache.
std::vector<std::string> manifestPathFor(const CardSource& source) {
    if (const auto* node = std::get_if<graph::GraphNode>(&source)) {
        return persistence::dropPathForNode(*node).components().toVector();
    }
    return persistence::dropPathForEdge(std::get<graph::GraphEdge>(source)).components().toVector();
}

// These bytes are what gets sealed, so any change in the text, even of its formatting, changes the
// digest of a card.
base::Bytes manifestPayloadFor(const CardSource& source) {
    const std::string text = std::holds_alternative<graph::GraphNode>(source)
                                 ? persistence::nodePayloadText(std::get<graph::GraphNode>(source))
                                 : persistence::edgePayloadText(std::get<graph::GraphEdge>(source));
    return base::Bytes(text.begin(), text.end());
}

// Decides by shape: two components starting with "n" or "e", or three starting with "a" and one of
// the listed kinds. So "a", "front", "x" matches, while "a", "front" alone does not.
bool isLegacyCardPath(const std::vector<std::string>& path) {
    if (path.size() == 2) return path[0] == "n" || path[0] == "e";
    if (path.size() == 3 && path[0] == "a") {
        return path[1] == "front" || path[1] == "field" || path[1] == "edge";
    }
    return false;
}

std::vector<SealedCard> sealManifestItemsInApp(const GraphSyncKeys& keys,
                                               const std::vector<CardToSeal>& items,
                                               bool keepSealed) {
    // Built without a native object, so all sealing stays on the calling thread and the UI-thread
    // client is never touched.
    const OwnedPayloadCipher cipher(keys.contentKey.clone());
    std::vector<SealedCard> out;
    out.reserve(items.size());
    for (const CardToSeal& item : items) {
        // The path has to be encrypted first, because its text is the nonce context of the
        // payload. Equal payloads at two paths therefore seal to different envelopes.
        willow::WillowPath encrypted = encryptPathComponentsInApp(item.plainPath, keys.pathKey);
        const std::string context = encrypted.textKey();
        const base::Bytes plaintext = manifestPayloadFor(item.source);
        SealedDigest sealed =
            cipher.encryptWithDigestInApp(plaintext, base::as_bytes(context), keepSealed);
        // One result is added for each item, in the order of the input; buildManifest depends on
        // that.
        out.push_back(
            {sealed.digest, sealed.length, std::move(sealed.envelope), std::move(encrypted)});
    }
    return out;
}

QCoro::Task<std::vector<SealedCard>> sealManifestItems(GraphSyncKeys keys,
                                                       std::vector<CardToSeal> items,
                                                       bool keepSealed) {
    // With nothing to seal no worker is started.
    if (items.empty()) co_return std::vector<SealedCard>{};
    // The worker gets its own copies: nothing it touches is shared with the UI thread.
    auto job = std::make_shared<std::pair<GraphSyncKeys, std::vector<CardToSeal>>>(
        std::move(keys), std::move(items));
    // The lambda shares ownership of the job, so keys and items live until the worker is done with
    // them, even if the awaiting task is gone by then.
    auto future = QtConcurrent::run(
        [job, keepSealed] { return sealManifestItemsInApp(job->first, job->second, keepSealed); });
    co_return co_await std::move(future);
}

QCoro::Task<SyncManifest> buildManifest(std::shared_ptr<const graph::InMemoryGraphStore> store,
                                        willow::WillowAddress address, const GraphSyncKeys& keys,
                                        Clock& clock) {
    QElapsedTimer stopwatch;
    stopwatch.start();
    const std::string addressKey = manifestAddressKey(address);
    const willow::Id32 fingerprint = keyFingerprint(keys);

    std::unordered_map<std::string, CachedCard> previous;
    if (const ResealRecord* record = kResealRecords.find(*store);
        record != nullptr && record->addressKey == addressKey &&
        record->keyFingerprint == fingerprint) {
        // A copy, not a pointer into the table: this coroutine suspends while sealing, and another
        // build of the same store may replace the record in the meantime.
        previous = record->items;
    }

    struct Walked {
        CardSource source;
        std::string plainKey;
        std::optional<int64_t> revision;
        bool reused = false;
    };
    std::vector<Walked> walked;
    walked.reserve(store->nodeCount() + store->edgeCount());
    std::vector<CardToSeal> toSeal;
    // A card is reused only if it has a version now and the record holds the same one. Recorded at
    // 7 and still at 7 it is reused; at 8, or with no record, it is sealed.
    auto visit = [&](CardSource source) {
        std::vector<std::string> plain = manifestPathFor(source);
        std::string plainKey = joinKey(plain);
        const std::optional<int64_t> revision = revisionOf(*store, source);
        const auto hit = previous.find(plainKey);
        const bool reused = hit != previous.end() && revision && hit->second.revision == *revision;
        // The source is copied here and moved in the next statement, so these two must stay in
        // this order.
        if (!reused) toSeal.push_back({std::move(plain), source});
        walked.push_back({std::move(source), std::move(plainKey), revision, reused});
    };
    // Nodes come before edges, which fixes the order of the entries and of the new timestamps.
    store->forEachNode([&](const graph::GraphNode& node) { visit(node); });
    store->forEachEdge([&](const graph::GraphEdge& edge) { visit(edge); });

    // Taken before the vector is moved away, as it is needed afterwards for the check and the log.
    const size_t sealedCount = toSeal.size();
    // The keys are cloned before the suspension and not read after it. The clock is used
    // afterwards, so it must outlive the task. The envelopes are not kept because an entry needs
    // only digest and length.
    auto sealing = sealManifestItems(keys.clone(), std::move(toSeal), /*keepSealed=*/false);
    std::vector<SealedCard> sealed = co_await std::move(sealing);
    // The loop below indexes the results without a bounds check, so the counts must agree first.
    if (sealed.size() != sealedCount) throw StateError("manifest sealing lost items");

    SyncManifest manifest;
    manifest.entries.reserve(walked.size());
    manifest.byPath.reserve(walked.size());
    manifest.resealed = sealedCount;
    std::unordered_map<std::string, CachedCard> items;
    items.reserve(walked.size());
    // The clock is read once and counted up for each sealed card: from 1000, three new cards get
    // 1000, 1001 and 1002. A reused card keeps its earlier timestamp.
    int64_t t = clock.nowMicros();
    size_t next = 0;
    for (Walked& w : walked) {
        // Takes the next sealed result, so it must run exactly once for each card that was not
        // reused, in walk order.
        auto fresh = [&]() -> CachedCard {
            SealedCard& s = sealed[next++];
            auto entry = willow::WillowEntry::create(address.namespaceId, address.subspaceId,
                                                     std::move(s.encryptedPath), t++,
                                                     static_cast<int64_t>(s.length), s.digest);
            if (!entry) throw ArgumentError(entry.error().text);
            return {std::move(entry).value(), w.revision.value_or(-1)};
        };
        CachedCard card = w.reused ? previous.at(w.plainKey) : fresh();
        manifest.entries.push_back(card.entry);
        manifest.byPath.insert_or_assign(card.entry.path().textKey(),
                                         ManifestItem{card.entry, std::move(w.source)});
        // The plain key is moved last because the lookup of a reused card above still needs it.
        items.insert_or_assign(std::move(w.plainKey), std::move(card));
    }
    // The new record replaces the old one and holds only the cards of this walk, so deleted cards
    // drop out. If anything above throws, the previous record stays.
    kResealRecords.set(store, ResealRecord{addressKey, fingerprint, std::move(items)});

    log(kTag, "Sync manifest: entries=" + std::to_string(manifest.entries.size()) +
                  " resealed=" + std::to_string(sealedCount) +
                  " cached=" + std::to_string(manifest.entries.size() - sealedCount) +
                  " durationMs=" + std::to_string(stopwatch.elapsed()));
    co_return manifest;
}

// ---- Legacy bridge state ---------------------------------------------------------------------

std::string bridgeEntryKey(const willow::WillowEntry& entry) { return payloadKey(entry); }

// Orders unsigned bytes from the front; when one input is the start of the other, the shorter
// comes first. So 1, 2 sorts before 1, 2, 0, and 0x7f before 0x80.
int compareBytes(base::ByteView a, base::ByteView b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

drop::LegacyBridgeState& legacyBridgeStateFor(
    const std::shared_ptr<const graph::InMemoryGraphStore>& store) {
    return drop::legacyBridgeStates().getOrCreate(store);
}

// Only the payload digest at the path counts. A different timestamp or length does not make an
// entry unknown.
bool knowsSameDigest(drop::LegacyBridgeState& state, const willow::WillowEntry& entry) {
    const drop::LegacyBridgeScope* scope =
        state.find(drop::legacyBridgeScopeKey(entry.subspaceId()));
    if (scope == nullptr) return false;
    const willow::WillowEntry* known = scope->find(entry.path().textKey());
    return known != nullptr && known->payloadDigest().bytes() == entry.payloadDigest().bytes();
}

void rememberEntry(drop::LegacyBridgeState& state, const willow::WillowEntry& entry) {
    // An entry already known leaves the state as it was, including its revision.
    if (knowsSameDigest(state, entry)) return;
    // The copy is stored with timestamp 0, so the recorded entry does not carry the time of the
    // one passed in.
    auto stored = willow::WillowEntry::create(entry.namespaceId(), entry.subspaceId(), entry.path(),
                                              0, entry.payloadLength(), entry.payloadDigest());
    if (!stored) throw ArgumentError(stored.error().text);
    const std::string key = drop::legacyBridgeScopeKey(entry.subspaceId());
    if (drop::LegacyBridgeScope* scope = state.find(key)) {
        scope->put(std::move(stored).value());
        // The scope was changed through a pointer, behind the back of the state, so the revision
        // has to be raised here.
        state.bump();
        return;
    }
    drop::LegacyBridgeScope scope(entry.subspaceId());
    scope.put(std::move(stored).value());
    state.put(std::move(scope));
}

void forgetEntries(const std::shared_ptr<const graph::InMemoryGraphStore>& store,
                   const std::vector<willow::WillowEntry>& entries) {
    drop::LegacyBridgeState& state = legacyBridgeStateFor(store);
    // The scope type keeps entries in order and has no removal: the scopes that lose entries
    // are rebuilt once each, the others are carried over with their cached encodings.
    std::unordered_map<std::string, std::unordered_map<std::string, willow::Id32>> gone;
    for (const willow::WillowEntry& entry : entries) {
        // An entry is forgotten only while the state holds the same digest for it. If the path has
        // since been recorded with other content, that newer record stays.
        if (!knowsSameDigest(state, entry)) continue;
        gone[drop::legacyBridgeScopeKey(entry.subspaceId())].emplace(entry.path().textKey(),
                                                                     entry.subspaceId());
    }
    if (gone.empty()) return;
    // The rebuilt state counts its revision from its own start, so it is raised until it passes
    // this value. If the old state was at 5, the new one ends above 5 and the change can be
    // noticed.
    const uint64_t before = state.revision();
    drop::LegacyBridgeState rebuilt;
    for (const auto& [key, scope] : state.scopes()) {
        const auto hit = gone.find(key);
        if (hit == gone.end()) {
            rebuilt.put(scope);
            continue;
        }
        drop::LegacyBridgeScope kept(scope.subspaceId());
        for (const willow::WillowEntry& e : scope.entries()) {
            if (hit->second.count(e.path().textKey()) == 0) kept.put(e);
        }
        // A scope that lost its last entry is left out altogether.
        if (!kept.entries().empty()) rebuilt.put(std::move(kept));
    }
    while (rebuilt.revision() <= before) rebuilt.bump();
    // The state is a reference to the one held for the store, so this replaces its content in
    // place.
    state = std::move(rebuilt);
}

std::vector<willow::Id32> bridgeSubspaces(const drop::LegacyBridgeState& state) {
    std::vector<willow::Id32> out;
    for (const auto& [key, scope] : state.scopes()) {
        if (!scope.entries().empty()) out.push_back(scope.subspaceId());
    }
    // Sorting by bytes makes the result independent of the order in which the state holds its
    // scopes.
    std::sort(out.begin(), out.end(),
              [](const willow::Id32& a, const willow::Id32& b) { return compareBytes(a, b) < 0; });
    return out;
}

// An unknown subspace gives an empty list, and the caller gets a list of its own that later
// changes to the state do not affect.
std::vector<willow::WillowEntry> bridgeEntriesOf(drop::LegacyBridgeState& state,
                                                 const willow::Id32& subspace) {
    const drop::LegacyBridgeScope* scope = state.find(drop::legacyBridgeScopeKey(subspace));
    if (scope == nullptr) return {};
    return scope->entries();
}

}  // namespace tambrel::sync
