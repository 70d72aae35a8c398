#include "sync/graph_sync_state.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "core/async/next_turn.h"
#include "core/async/release_on_worker.h"
#include "graph/drop_store_table.h"
#include "sync/graph_projection.h"
#include "sync/range_reconciliation.h"
#include "sync/worker_result.h"
#include "william3/william3.h"

namespace tambrel::sync {

namespace {

constexpr char kKeySeparator = '\0';

using DerivedSetsByNamespace = std::map<std::string, std::shared_ptr<DerivedSetState>>;
const drop::StoreTable<DerivedSetsByNamespace> kDerivedSets("RemoteGraphSync._derivedSets");

// Derived on every device from the synced switch atoms, so never carried as graph atoms.
bool takesPart(const graph::GraphNode& node) { return node.type != graph::NodeType::FrontEvent; }
bool takesPart(const graph::GraphEdge& edge) {
    return edge.type != graph::EdgeType::FrontedBy && edge.type != graph::EdgeType::OccurredAfter;
}

// The prefix keys of a path key: the key of the first k components for each k in [from, n).
// Calls fn(k, key) in increasing k; stops when fn returns true, and answers whether it did.
template <typename Fn>
bool anyPrefix(const willow::WillowPath& path, size_t from, Fn fn) {
    const auto& parts = path.components();
    if (from >= parts.size()) return false;
    std::string key;
    for (size_t k = 1; k < parts.size(); ++k) {
        if (k > 1) key.push_back(kKeySeparator);
        key += parts[k - 1];
        if (k >= from && fn(key)) return true;
    }
    return false;
}

bool newer(const willow::WillowEntry& a, const willow::WillowEntry& b) {
    return isNewerInEntryOrder(entryOrderKeyOf(a), entryOrderKeyOf(b));
}

// Remote entries compare with their timestamp made trustworthy first.
EntryOrderKey remoteKeyOf(const willow::WillowEntry& remote, int64_t bound) {
    EntryOrderKey key = entryOrderKeyOf(remote);
    key.timestamp = trustedRemoteTimestamp(key.timestamp, bound);
    return key;
}
bool remoteNewer(const willow::WillowEntry& remote, const willow::WillowEntry& local,
                 int64_t bound) {
    return isNewerInEntryOrder(remoteKeyOf(remote, bound), entryOrderKeyOf(local));
}
bool newerThanRemote(const willow::WillowEntry& local, const willow::WillowEntry& remote,
                     int64_t bound) {
    return isNewerInEntryOrder(entryOrderKeyOf(local), remoteKeyOf(remote, bound));
}

}  // namespace

std::string nodeItemKey(std::string_view id) {
    std::string key = "n";
    key.push_back(kKeySeparator);
    key += id;
    return key;
}

std::string edgeItemKey(std::string_view id) {
    std::string key = "e";
    key.push_back(kKeySeparator);
    key += id;
    return key;
}

std::string pathKeyOf(const willow::WillowPath& path) {
    std::string key;
    const auto& parts = path.components();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) key.push_back(kKeySeparator);
        key += parts[i];
    }
    return key;
}

int64_t futureBound(int64_t nowMicros) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    if (nowMicros > kMax - kFutureWindowMicros) return kMax;
    return nowMicros + kFutureWindowMicros;
}

int64_t trustedRemoteTimestamp(int64_t timestamp, int64_t bound) {
    if (timestamp < 0 || timestamp > bound) return bound;
    return timestamp;
}

std::array<uint8_t, 32> graphSyncKeyFingerprint(const GraphSyncKeys& keys) {
    SecretBuffer both(keys.contentKey.size() + keys.pathKey.size());
    std::copy(keys.contentKey.data(), keys.contentKey.data() + keys.contentKey.size(), both.data());
    std::copy(keys.pathKey.data(), keys.pathKey.data() + keys.pathKey.size(),
              both.data() + keys.contentKey.size());
    const auto digest = william3::william3_digest(both.data(), both.size());
    std::array<uint8_t, 32> out{};
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

// ---- TrackedProjection ------------------------------------------------------------------------

namespace {

// Each projection, and each wholesale assignment of one, marks from a source of its own; 0 is
// no source.
std::atomic<uint64_t> g_projectionSources{0};

}  // namespace

TrackedProjection::TrackedProjection() : m_source(++g_projectionSources) {}

TrackedProjection::TrackedProjection(const TrackedProjection& other)
    : m_records(other.m_records), m_source(++g_projectionSources) {}

TrackedProjection& TrackedProjection::operator=(const TrackedProjection& other) {
    if (this != &other) {
        m_records = other.m_records;
        restart();
    }
    return *this;
}

TrackedProjection& TrackedProjection::operator=(fronts::ProjectionCacheMap records) {
    m_records = std::move(records);
    restart();
    return *this;
}

void TrackedProjection::restart() {
    m_source = ++g_projectionSources;
    m_logStart = 0;
    m_log.clear();
}

void TrackedProjection::logChange(const std::string& key) {
    // Past this, reading the log costs more than a walk over the projection: marks before now
    // answer none from here on.
    if (m_log.size() >= std::max<size_t>(1024, m_records.size())) {
        m_logStart += m_log.size();
        m_log.clear();
        m_log.shrink_to_fit();
    }
    m_log.push_back(key);
}

void TrackedProjection::insert_or_assign(std::string key, Record record) {
    logChange(key);
    m_records.insert_or_assign(std::move(key), std::move(record));
}

bool TrackedProjection::emplace(std::string key, Record record) {
    const auto [at, inserted] = m_records.try_emplace(std::move(key), std::move(record));
    if (inserted) logChange(at->first);
    return inserted;
}

size_t TrackedProjection::erase(const std::string& key) {
    const auto at = m_records.find(key);
    if (at == m_records.end()) return 0;
    erase(at);
    return 1;
}

TrackedProjection::const_iterator TrackedProjection::erase(const_iterator at) {
    logChange(at->first);
    return m_records.erase(at);
}

std::optional<size_t> TrackedProjection::changesSince(const ProjectionMark& mark) const {
    if (mark.source != m_source || mark.seen < m_logStart ||
        mark.seen > m_logStart + m_log.size()) {
        return std::nullopt;
    }
    return m_logStart + m_log.size() - mark.seen;
}

ProjectionMark TrackedProjection::mark() const {
    return ProjectionMark{m_source, m_logStart + m_log.size()};
}

std::optional<std::vector<std::string>> TrackedProjection::changedSince(
    const ProjectionMark& mark) const {
    // A mark before the log's start missed changes the log no longer names.
    if (!changesSince(mark)) return std::nullopt;
    std::vector<std::string> keys(
        m_log.begin() + static_cast<std::ptrdiff_t>(mark.seen - m_logStart), m_log.end());
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

namespace {

// The items of one load (or one merge) whose projection is out of date, projected together.
class ProjectionQueue {
public:
    explicit ProjectionQueue(DerivedSetState& state) : m_state(state) {}

    // Queues a copy of the node or edge unless it takes no part (its key then leaves current) or
    // current already holds its projection at this revision.
    template <typename Record>
    void consider(std::string key, const Record& record, std::optional<uint64_t> version) {
        if (!takesPart(record)) {
            m_state.current.erase(key);
            return;
        }
        const auto itemRevision = static_cast<int64_t>(version.value_or(0));
        const auto it = m_state.current.find(key);
        if (it != m_state.current.end() && it->second && it->second->revision == itemRevision) {
            return;
        }
        m_items.emplace_back(record);
        m_keys.push_back(std::move(key));
        m_revisions.push_back(itemRevision);
    }

    // The store's items of these ids now, with their revisions; an id no longer in the store
    // leaves current.
    template <typename Ids>
    QCoro::Task<void> considerIds(const fronts::StoreRef& store, const Ids& nodeIds,
                                  const Ids& edgeIds) {
        // At most every id is queued: the copies never move while the list grows.
        const size_t most = m_items.size() + nodeIds.size() + edgeIds.size();
        m_items.reserve(most);
        m_keys.reserve(most);
        m_revisions.reserve(most);
        UiSlice scan;
        for (const std::string& id : nodeIds) {
            if (scan.due()) co_await scan.pause();
            if (const graph::GraphNode* node = store->findNode(id)) {
                consider(nodeItemKey(id), *node, store->nodeVersion(id));
            } else {
                m_state.current.erase(nodeItemKey(id));
            }
        }
        for (const std::string& id : edgeIds) {
            if (scan.due()) co_await scan.pause();
            if (const graph::GraphEdge* edge = store->findEdge(id)) {
                consider(edgeItemKey(id), *edge, store->edgeVersion(id));
            } else {
                m_state.current.erase(edgeItemKey(id));
            }
        }
    }

    [[nodiscard]] size_t size() const { return m_items.size(); }

    // Projects what is queued (on workers) and puts each projection into current; it joins
    // dirty unless `known` says the server holds every entry of it. `known` may swap an entry
    // for an equal one it holds, so that the two share one body.
    using Known = std::function<bool(const std::string& key, fronts::ProjectedRecord&)>;
    QCoro::Task<void> project(const GraphSyncKeys& keys, const willow::Id32& namespaceId,
                              NativeCrypto* native, Known known = {}) {
        if (m_items.empty()) co_return;
        UiSlice slice;
        // In runs of items, the next one projected while this thread files the last: what
        // `known` shares of a run is let go before a later run is projected, so that a large
        // merge never holds more than two runs' fresh entries beside what it fetched.
        auto startRun = [&](size_t begin) {
            const size_t end = std::min(m_items.size(), begin + kProjectRun);
            std::vector<GraphItem> run(std::make_move_iterator(m_items.begin() + begin),
                                       std::make_move_iterator(m_items.begin() + end));
            return projectGraphItems(keys.clone(), namespaceId, std::move(run), false, native);
        };
        std::optional<QCoro::Task<std::vector<std::vector<ProjectedEntry>>>> next = startRun(0);
        for (size_t begin = 0; begin < m_items.size(); begin += kProjectRun) {
            auto projecting = std::move(*next);
            next.reset();
            if (begin + kProjectRun < m_items.size()) next = startRun(begin + kProjectRun);
            std::vector<std::vector<ProjectedEntry>> projected;
            std::exception_ptr failure;
            try {
                projected = co_await std::move(projecting);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                // The next run's projection is awaited, so that none of it outlives this one,
                // before the failure goes on.
                if (next) {
                    try {
                        (void)co_await std::move(*next);
                    } catch (...) {
                    }
                }
                std::rethrow_exception(failure);
            }
            for (size_t j = 0; j < projected.size(); ++j) {
                if (slice.due()) co_await slice.pause();
                const size_t i = begin + j;
                auto record = std::make_shared<fronts::ProjectedRecord>();
                record->entries.reserve(projected[j].size());
                for (ProjectedEntry& entry : projected[j]) {
                    record->entries.push_back(std::move(entry.entry));
                }
                record->revision = m_revisions[i];
                // Freed as it goes, so that no single step frees the whole batch.
                std::vector<ProjectedEntry>().swap(projected[j]);
                if (!known || !known(m_keys[i], *record)) m_state.dirty.insert(m_keys[i]);
                m_state.current.insert_or_assign(std::move(m_keys[i]), std::move(record));
            }
        }
        m_items.clear();
    }

private:
    // Items projected at once: enough to keep the workers busy while this thread files the
    // run before, few enough that two runs' fresh entries are a small part of a large merge.
    static constexpr size_t kProjectRun = 2048;
    DerivedSetState& m_state;
    std::vector<GraphItem> m_items;
    std::vector<std::string> m_keys;
    std::vector<int64_t> m_revisions;
};

}  // namespace

QCoro::Task<std::shared_ptr<DerivedSetState>> loadDerivedSets(fronts::StoreRef store,
                                                              willow::WillowAddress address,
                                                              const GraphSyncKeys& keys,
                                                              NativeCrypto* native) {
    DerivedSetsByNamespace& byNamespace = kDerivedSets.getOrCreate(store);
    const auto fingerprint = graphSyncKeyFingerprint(keys);
    std::shared_ptr<DerivedSetState>& slot = byNamespace[address.namespace_hex()];
    if (!slot || slot->keyFingerprint != fingerprint) {
        slot = std::make_shared<DerivedSetState>();
        slot->keyFingerprint = fingerprint;
    }
    // Held here: the table's entry may be replaced while the projection runs.
    std::shared_ptr<DerivedSetState> state = slot;
    // The revision as the scan sees the store. Edits made while the projection runs on the
    // worker have later revisions, so the next load finds them in the change log.
    const auto revision = static_cast<int64_t>(store->version());
    if (state->projectedRevision == revision) co_return state;

    ProjectionQueue queue(*state);
    const auto changed =
        state->projectedRevision < 0
            ? std::nullopt
            : store->changedIdsSince(static_cast<uint64_t>(state->projectedRevision));
    if (!changed) {
        // The ids first (a copy of the whole store would hold the thread for long), then each
        // item as the store has it when the scan reaches it: an item written meanwhile has a
        // revision after `revision`, so the next load finds it in the change log anyway.
        std::vector<std::string> nodeIds;
        std::vector<std::string> edgeIds;
        nodeIds.reserve(store->nodeCount());
        edgeIds.reserve(store->edgeCount());
        store->forEachNode([&](const graph::GraphNode& node) { nodeIds.push_back(node.id); });
        store->forEachEdge([&](const graph::GraphEdge& edge) { edgeIds.push_back(edge.id); });
        auto considering = queue.considerIds(store, nodeIds, edgeIds);
        co_await std::move(considering);
        UiSlice slice;
        for (auto it = state->current.begin(); it != state->current.end();) {
            const std::string& key = it->first;
            const std::string_view id = std::string_view(key).substr(2);
            const bool gone =
                key[0] == 'n' ? store->findNode(id) == nullptr : store->findEdge(id) == nullptr;
            it = gone ? state->current.erase(it) : std::next(it);
            // `current` is touched only inside turns of the store, so the iterator holds.
            if (slice.due()) co_await slice.pause();
        }
    } else {
        auto considering = queue.considerIds(store, changed->nodeIds, changed->edgeIds);
        co_await std::move(considering);
    }

    auto projecting = queue.project(keys, address.namespaceId, native);
    co_await std::move(projecting);
    state->projectedRevision = revision;
    co_return state;
}

template <typename Components>
PathDigestSet::Digest PathDigestSet::digestOf(const Components& components) {
    std::vector<uint8_t> bytes;
    size_t size = 0;
    for (std::string_view component : components) size += 4 + component.size();
    bytes.reserve(size);
    for (std::string_view component : components) {
        const auto length = static_cast<uint32_t>(component.size());
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(length >> shift));
        }
        bytes.insert(bytes.end(), component.begin(), component.end());
    }
    return william3::william3_digest(bytes.data(), bytes.size());
}

size_t PathDigestSet::DigestHash::operator()(const Digest& digest) const noexcept {
    size_t out = 0;
    std::memcpy(&out, digest.data(), sizeof out);
    return out;
}

void PathDigestSet::insert(const std::vector<std::string>& components) {
    m_digests.insert(digestOf(components));
}

bool PathDigestSet::contains(const std::vector<std::string>& components) const {
    return m_digests.contains(digestOf(components));
}

void PathDigestSet::insert(const willow::WillowPath& path) {
    m_digests.insert(digestOf(path.components()));
}

bool PathDigestSet::contains(const willow::WillowPath& path) const {
    return m_digests.contains(digestOf(path.components()));
}

void FetchedEntries::add(const std::vector<std::string>& path, const willow::WillowEntry& entry) {
    ++m_count;
    if (path.size() < 2) return;
    std::string key = path[0] == "e" ? edgeItemKey(path[1]) : nodeItemKey(path[1]);
    auto [it, inserted] = m_byItem.try_emplace(key);
    if (inserted) m_order.push_back(std::move(key));
    it->second.push_back(entry);
}

const std::vector<willow::WillowEntry>* FetchedEntries::find(const std::string& itemKey) const {
    const auto it = m_byItem.find(itemKey);
    return it == m_byItem.end() ? nullptr : &it->second;
}

QCoro::Task<size_t> projectMergedItems(fronts::StoreRef store, willow::WillowAddress address,
                                       const GraphSyncKeys& keys, NativeCrypto* native,
                                       DerivedSetState& state, const std::set<std::string>& nodeIds,
                                       const std::set<std::string>& edgeIds,
                                       const fronts::ProjectionCacheMap& snapshot,
                                       const FetchedEntries& fetched) {
    ProjectionQueue queue(state);
    auto considering = queue.considerIds(store, nodeIds, edgeIds);
    co_await std::move(considering);
    const size_t count = queue.size();
    if (count == 0) co_return count;
    // What the server holds of each merged item: what the pass started from, and what it
    // fetched. An entry found there is taken from there: the projection then shares the
    // fetched entries' bodies rather than holding a second copy of every path of a large pull.
    auto known = [&](const std::string& key, fronts::ProjectedRecord& record) {
        const std::vector<willow::WillowEntry>* from = fetched.find(key);
        const auto before = snapshot.find(key);
        const std::vector<willow::WillowEntry>* had =
            before != snapshot.end() && before->second ? &before->second->entries : nullptr;
        auto takeFrom = [](const std::vector<willow::WillowEntry>* list,
                           willow::WillowEntry& entry) {
            if (list == nullptr) return false;
            const auto at = std::find(list->begin(), list->end(), entry);
            if (at == list->end()) return false;
            entry = *at;
            return true;
        };
        bool all = true;
        for (willow::WillowEntry& entry : record.entries) {
            if (!takeFrom(from, entry) && !takeFrom(had, entry)) all = false;
        }
        return all;
    };
    auto projecting = queue.project(keys, address.namespaceId, native, known);
    co_await std::move(projecting);
    co_return count;
}

QCoro::Task<void> UiSlice::pause() {
    co_await NextTurn{};
    m_held.restart();
}

// ---- LocalEntryView ---------------------------------------------------------------------------

LocalEntryView::LocalEntryView(const fronts::ProjectionCacheMap& snapshot,
                               fronts::HeldEntries& held, int64_t bound)
    : m_local(1), m_bound(bound) {
    for (const auto& [key, record] : snapshot) {
        if (!record) continue;
        indexRecord(m_local.front(), key, *record);
        m_shortestLocal = std::min(m_shortestLocal, shortestPathOf(*record));
    }
    settleHeld(held);
    for (const auto& [key, record] : snapshot) {
        if (record) offerRecord(*record, m_offered);
    }
    offerHeld(held);
}

QCoro::Task<std::unique_ptr<LocalEntryView>> LocalEntryView::build(
    const fronts::ProjectionCacheMap& snapshot, fronts::HeldEntries& held, int64_t bound) {
    std::unique_ptr<LocalEntryView> view(new LocalEntryView(bound));
    if (snapshot.size() < kViewOnWorkerAt) {
        view->m_local.resize(1);
        UiSlice slice;
        for (const auto& [key, record] : snapshot) {
            if (!record) continue;
            view->indexRecord(view->m_local.front(), key, *record);
            view->m_shortestLocal = std::min(view->m_shortestLocal, shortestPathOf(*record));
            if (slice.due()) co_await slice.pause();
        }
        view->settleHeld(held);
        for (const auto& [key, record] : snapshot) {
            if (!record) continue;
            view->offerRecord(*record, view->m_offered);
            if (slice.due()) co_await slice.pause();
        }
        view->offerHeld(held);
        co_return view;
    }
    // A large system's entries are indexed and offered on workers, a run of snapshot items each:
    // the snapshot is the pass's own and its records never change, and nothing on this thread
    // touches the view meanwhile. Only the held entries, which this thread owns, are settled
    // here.
    const auto pool =
        static_cast<size_t>(std::max(2, QThreadPool::globalInstance()->maxThreadCount()));
    const size_t parts = std::clamp<size_t>(snapshot.size() / kViewOnWorkerAt, 1, pool / 2);
    const size_t per = (snapshot.size() + parts - 1) / parts;
    using Run = std::pair<fronts::ProjectionCacheMap::const_iterator,
                          fronts::ProjectionCacheMap::const_iterator>;
    std::vector<Run> runs;
    for (auto it = snapshot.begin(); it != snapshot.end();) {
        const auto begin = it;
        for (size_t n = 0; n < per && it != snapshot.end(); ++n) ++it;
        runs.emplace_back(begin, it);
    }
    view->m_local.resize(runs.size());
    LocalEntryView* building = view.get();
    std::vector<QFuture<size_t>> indexing;
    for (size_t i = 0; i < runs.size(); ++i) {
        indexing.push_back(QtConcurrent::run([building, run = runs[i], i] {
            LocalEntryView& v = *building;
            size_t shortest = kNoPathLength;
            for (auto it = run.first; it != run.second; ++it) {
                if (!it->second) continue;
                v.indexRecord(v.m_local[i], it->first, *it->second);
                shortest = std::min(shortest, shortestPathOf(*it->second));
            }
            return shortest;
        }));
    }
    for (auto& part : indexing) {
        const size_t shortest = co_await std::move(part);
        view->m_shortestLocal = std::min(view->m_shortestLocal, shortest);
    }
    view->settleHeld(held);
    std::vector<QFuture<std::vector<willow::WillowEntry>>> offering;
    for (const Run& run : runs) {
        offering.push_back(QtConcurrent::run([building, run] {
            std::vector<willow::WillowEntry> offered;
            for (auto it = run.first; it != run.second; ++it) {
                if (it->second) building->offerRecord(*it->second, offered);
            }
            return offered;
        }));
    }
    std::vector<std::vector<willow::WillowEntry>> offered;
    for (auto& part : offering) offered.push_back(co_await takeResultWhenDone(std::move(part)));
    auto joining = QtConcurrent::run([parts = std::move(offered)]() mutable {
        std::vector<willow::WillowEntry> all;
        size_t total = 0;
        for (const auto& part : parts) total += part.size();
        all.reserve(total);
        for (auto& part : parts) {
            std::move(part.begin(), part.end(), std::back_inserter(all));
            std::vector<willow::WillowEntry>().swap(part);
        }
        return all;
    });
    view->m_offered = co_await takeResultWhenDone(std::move(joining));
    view->offerHeld(held);
    co_return view;
}

namespace {

// The pieces of a path key between its U+0000 separators, in order, fed one at a time: a path
// and its path key give the same pieces (a component holding U+0000 splits as the key does),
// so both hash alike.
template <typename Fn>
void forEachPiece(std::string_view text, Fn& fn) {
    for (;;) {
        const size_t at = text.find(kKeySeparator);
        if (at == std::string_view::npos) {
            fn(text);
            return;
        }
        fn(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
}

struct PieceHash {
    size_t h = 0;
    void operator()(std::string_view piece) {
        h ^= std::hash<std::string_view>{}(piece) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    }
};

// Whether the path's key (its components joined by U+0000) is exactly `pathKey`, without
// making it.
bool pathKeyIs(const willow::WillowPath& path, std::string_view pathKey) {
    const auto& parts = path.components();
    size_t at = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (at >= pathKey.size() || pathKey[at] != kKeySeparator) return false;
            ++at;
        }
        if (pathKey.compare(at, parts[i].size(), parts[i]) != 0) return false;
        at += parts[i].size();
    }
    return at == pathKey.size();
}

}  // namespace

size_t LocalEntryView::PathRefHash::operator()(std::string_view pathKey) const {
    PieceHash hash;
    forEachPiece(pathKey, hash);
    return hash.h;
}

size_t LocalEntryView::PathRefHash::operator()(const PathRef& ref) const {
    PieceHash hash;
    const auto& parts = ref.entry->path().components();
    // The empty path's key is the empty text: one empty piece.
    if (parts.empty()) hash(std::string_view());
    for (std::string_view part : parts) forEachPiece(part, hash);
    return hash.h;
}

bool LocalEntryView::PathRefEqual::operator()(const PathRef& a, const PathRef& b) const {
    const willow::WillowPath& pa = a.entry->path();
    const willow::WillowPath& pb = b.entry->path();
    return pa.components() == pb.components() || pathKeyIs(pa, pathKeyOf(pb));
}

bool LocalEntryView::PathRefEqual::operator()(const PathRef& a, std::string_view pathKey) const {
    return pathKeyIs(a.entry->path(), pathKey);
}

void LocalEntryView::indexRecord(LocalPart& part, const std::string& key,
                                 const fronts::ProjectedRecord& record) {
    // A later entry at a path stands over an earlier one.
    for (const willow::WillowEntry& entry : record.entries) {
        auto [at, inserted] = part.try_emplace(PathRef{&entry}, Local{&entry, &key});
        if (!inserted) {
            at->first.entry = &entry;
            at->second = Local{&entry, &key};
        }
    }
}

size_t LocalEntryView::shortestPathOf(const fronts::ProjectedRecord& record) {
    size_t shortest = kNoPathLength;
    for (const willow::WillowEntry& entry : record.entries) {
        shortest = std::min(shortest, entry.path().size());
    }
    return shortest;
}

const LocalEntryView::Local* LocalEntryView::localAt(const std::string& pathKey) const {
    for (auto part = m_local.rbegin(); part != m_local.rend(); ++part) {
        if (const auto it = part->find(std::string_view(pathKey)); it != part->end()) {
            return &it->second;
        }
    }
    return nullptr;
}

void LocalEntryView::settleHeld(fronts::HeldEntries& held) {
    std::vector<willow::WillowPath> dropped;
    for (const auto& [path, entry] : held.entries()) {
        const std::string pathKey = pathKeyOf(entry.path());
        const Local* local = localAt(pathKey);
        const bool beatsLocal = local == nullptr || newer(entry, *local->entry);
        const bool prunedByPrefix =
            anyPrefix(entry.path(), std::max<size_t>(m_shortestLocal, 1), [&](const auto& key) {
                const Local* at = localAt(key);
                return at != nullptr && newer(*at->entry, entry);
            });
        if (!beatsLocal || prunedByPrefix) {
            dropped.push_back(path);
            continue;
        }
        if (local != nullptr) m_shadowed.insert(pathKey);
        m_held.emplace(pathKey, entry);
        m_shortestHeld = std::min(m_shortestHeld, entry.path().size());
    }
    for (const auto& path : dropped) held.erase(path);
    if (const auto shortest = held.shortestPath()) {
        m_shortestHeld = std::min(m_shortestHeld, *shortest);
    }
}

void LocalEntryView::offerRecord(const fronts::ProjectedRecord& record,
                                 std::vector<willow::WillowEntry>& offered) const {
    for (const willow::WillowEntry& entry : record.entries) {
        if (entry.timestamp() > m_bound) continue;
        if (!m_shadowed.empty() && m_shadowed.contains(pathKeyOf(entry.path()))) continue;
        offered.push_back(entry);
    }
}

void LocalEntryView::offerHeld(const fronts::HeldEntries& held) {
    for (const auto& [path, entry] : held.entries()) m_offered.push_back(entry);
    m_offeredCount = m_offered.size();
}

const willow::WillowEntry* LocalEntryView::standingAt(const std::string& pathKey) const {
    if (const auto held = m_held.find(pathKey); held != m_held.end()) return &held->second;
    if (const Local* local = localAt(pathKey)) return local->entry;
    return nullptr;
}

bool LocalEntryView::wants(const willow::WillowEntry& remote) const {
    if (const willow::WillowEntry* standing = standingAt(pathKeyOf(remote.path()))) {
        if (!remoteNewer(remote, *standing, m_bound)) return false;
    }
    const size_t shortest = std::max<size_t>(std::min(m_shortestLocal, m_shortestHeld), 1);
    const bool pruned = anyPrefix(remote.path(), shortest, [&](const std::string& key) {
        const willow::WillowEntry* onPrefix = standingAt(key);
        return onPrefix != nullptr && newerThanRemote(*onPrefix, remote, m_bound);
    });
    return !pruned;
}

const std::string* LocalEntryView::itemKeyAt(const std::string& pathKey) const {
    const Local* local = localAt(pathKey);
    return local == nullptr ? nullptr : local->itemKey;
}

// ---- Kept views -------------------------------------------------------------------------------

namespace {

// Of two local entries at one path, the one a fresh view lets stand: the later item key's, and
// of one item's the later entry.
bool standsOver(const willow::WillowEntry* entry, const std::string& itemKey,
                const willow::WillowEntry* other, const std::string& otherKey) {
    if (const int c = itemKey.compare(otherKey); c != 0) return c > 0;
    return std::greater<const willow::WillowEntry*>{}(entry, other);
}

}  // namespace

std::shared_ptr<LocalEntryView> LocalEntryView::kept() {
    std::shared_ptr<LocalEntryView> view(new LocalEntryView(std::numeric_limits<int64_t>::min()));
    view->m_local.resize(1);
    view->m_sorted = std::make_shared<SortedEntries>();
    return view;
}

std::shared_ptr<const SortedEntries> LocalEntryView::sorted() const { return m_sorted; }

void LocalEntryView::forgetAll() {
    m_local.assign(1, {});
    m_covered.clear();
    m_lengths.clear();
    m_held.clear();
    m_shadowed.clear();
    m_offeredHeld.clear();
    m_beyond.clear();
    m_sorted = std::make_shared<SortedEntries>();
    m_latestLocal = std::numeric_limits<int64_t>::min();
    // The index points into these: they go last.
    m_records.clear();
}

void LocalEntryView::indexKept(const std::string& pathKey, Local local) {
    auto [at, inserted] = m_local.front().try_emplace(PathRef{local.entry}, local);
    if (inserted) return;
    if (standsOver(local.entry, *local.itemKey, at->second.entry, *at->second.itemKey)) {
        m_covered.emplace(pathKey, at->second);
        at->first.entry = local.entry;
        at->second = local;
    } else {
        m_covered.emplace(pathKey, local);
    }
}

void LocalEntryView::unindexKept(const std::string& pathKey, const willow::WillowEntry* entry) {
    LocalPart& index = m_local.front();
    const auto at = index.find(std::string_view(pathKey));
    if (at == index.end()) return;
    auto [first, last] = m_covered.equal_range(pathKey);
    if (at->second.entry != entry) {
        for (auto it = first; it != last; ++it) {
            if (it->second.entry == entry) {
                m_covered.erase(it);
                break;
            }
        }
        return;
    }
    if (first == last) {
        index.erase(at);
        return;
    }
    // The covered entry a fresh view would let stand takes the place.
    auto best = first;
    for (auto it = std::next(first); it != last; ++it) {
        if (standsOver(it->second.entry, *it->second.itemKey, best->second.entry,
                       *best->second.itemKey)) {
            best = it;
        }
    }
    at->first.entry = best->second.entry;
    at->second = best->second;
    m_covered.erase(best);
}

LocalEntryView::Changes LocalEntryView::indexChanges(const fronts::ProjectionCacheMap& snapshot,
                                                     const std::vector<std::string>* keys) {
    Changes out;
    // The record's entries leave the index, and the offered list when they were in it.
    auto take = [&](const fronts::ProjectedRecord* record) {
        if (record == nullptr) return;
        for (const willow::WillowEntry& entry : record->entries) {
            const std::string pathKey = pathKeyOf(entry.path());
            if (entry.timestamp() > m_bound) {
                m_beyond.erase(&entry);
            } else if (m_shadowed.empty() || !m_shadowed.contains(pathKey)) {
                out.gone.push_back(entry);
            }
            unindexKept(pathKey, &entry);
            const auto length = m_lengths.find(entry.path().size());
            if (length != m_lengths.end() && --length->second == 0) m_lengths.erase(length);
        }
    };
    auto put = [&](fronts::ProjectionCacheMap::const_iterator at) {
        if (!at->second) return;
        for (const willow::WillowEntry& entry : at->second->entries) {
            indexKept(pathKeyOf(entry.path()), Local{&entry, &at->first});
            ++m_lengths[entry.path().size()];
            m_latestLocal = std::max(m_latestLocal, entry.timestamp());
            out.fresh.push_back(&entry);
        }
    };
    if (keys != nullptr) {
        // Only these keys can differ between the maps.
        for (const std::string& key : *keys) {
            const auto mine = m_records.find(key);
            const auto theirs = snapshot.find(key);
            if (theirs == snapshot.end()) {
                if (mine == m_records.end()) continue;
                take(mine->second.get());
                m_records.erase(mine);
            } else if (mine == m_records.end()) {
                put(m_records.emplace(theirs->first, theirs->second).first);
            } else if (mine->second != theirs->second) {
                take(mine->second.get());
                mine->second = theirs->second;
                put(mine);
            }
        }
        return out;
    }
    // Both maps in key order, side by side; a record held by both is the same record unless its
    // pointer differs.
    auto mine = m_records.begin();
    auto theirs = snapshot.begin();
    while (mine != m_records.end() || theirs != snapshot.end()) {
        if (theirs == snapshot.end() || (mine != m_records.end() && mine->first < theirs->first)) {
            take(mine->second.get());
            mine = m_records.erase(mine);
        } else if (mine == m_records.end() || theirs->first < mine->first) {
            put(m_records.emplace_hint(mine, theirs->first, theirs->second));
            ++theirs;
        } else {
            if (mine->second != theirs->second) {
                take(mine->second.get());
                mine->second = theirs->second;
                put(mine);
            }
            ++mine;
            ++theirs;
        }
    }
    return out;
}

void LocalEntryView::patchOffered(Changes changes, const std::set<std::string>& shadowedBefore,
                                  std::vector<willow::WillowEntry> heldNow, int64_t boundBefore) {
    std::vector<willow::WillowEntry>& gone = changes.gone;
    std::vector<willow::WillowEntry> added;
    auto shadowedNow = [this](const std::string& pathKey) {
        return !m_shadowed.empty() && m_shadowed.contains(pathKey);
    };
    // Entries of unchanged records whose standing can have moved: those dated past the last
    // bound, and those at a path shadowed before or now but not both.
    std::vector<const willow::WillowEntry*> candidates(m_beyond.begin(), m_beyond.end());
    std::vector<std::string> moved;
    std::set_symmetric_difference(shadowedBefore.begin(), shadowedBefore.end(), m_shadowed.begin(),
                                  m_shadowed.end(), std::back_inserter(moved));
    if (!moved.empty()) {
        const std::unordered_set<const willow::WillowEntry*> fresh(changes.fresh.begin(),
                                                                   changes.fresh.end());
        for (const std::string& pathKey : moved) {
            auto consider = [&](const Local& local) {
                if (!fresh.contains(local.entry)) candidates.push_back(local.entry);
            };
            if (const auto at = m_local.front().find(std::string_view(pathKey));
                at != m_local.front().end()) {
                consider(at->second);
            }
            auto [first, last] = m_covered.equal_range(pathKey);
            for (auto it = first; it != last; ++it) consider(it->second);
        }
    }
    std::sort(candidates.begin(), candidates.end(), std::less<const willow::WillowEntry*>{});
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const willow::WillowEntry* entry : candidates) {
        const std::string pathKey = pathKeyOf(entry->path());
        const bool was = entry->timestamp() <= boundBefore && !shadowedBefore.contains(pathKey);
        const bool is = entry->timestamp() <= m_bound && !shadowedNow(pathKey);
        if (was && !is) gone.push_back(*entry);
        if (is && !was) added.push_back(*entry);
    }
    std::erase_if(m_beyond, [this](const willow::WillowEntry* entry) {
        return entry->timestamp() <= m_bound;
    });
    for (const willow::WillowEntry* entry : changes.fresh) {
        if (entry->timestamp() > m_bound) {
            m_beyond.insert(entry);
        } else if (!shadowedNow(pathKeyOf(entry->path()))) {
            added.push_back(*entry);
        }
    }
    if (heldNow != m_offeredHeld) {
        gone.insert(gone.end(), m_offeredHeld.begin(), m_offeredHeld.end());
        added.insert(added.end(), heldNow.begin(), heldNow.end());
        m_offeredHeld = std::move(heldNow);
    }
    // A pass that still holds the list reads it: the patch goes to a copy.
    if (m_sorted.use_count() > 1) m_sorted = std::make_shared<SortedEntries>(*m_sorted);
    if (m_sorted->patch(std::move(gone), std::move(added))) return;
    // The list no longer matched the index: it is made again from it.
    std::vector<willow::WillowEntry> offered;
    for (const auto& [key, record] : m_records) {
        if (record) offerRecord(*record, offered);
    }
    offered.insert(offered.end(), m_offeredHeld.begin(), m_offeredHeld.end());
    m_sorted = SortedEntries::of(std::move(offered));
}

QCoro::Task<void> LocalEntryView::update(const fronts::ProjectionCacheMap& snapshot,
                                         fronts::HeldEntries& held, int64_t bound) {
    co_await updateFrom(snapshot, nullptr, ProjectionMark{}, held, bound);
}

QCoro::Task<void> LocalEntryView::update(const TrackedProjection& snapshot,
                                         fronts::HeldEntries& held, int64_t bound) {
    co_await updateFrom(snapshot.map(), &snapshot, m_mark, held, bound);
}

QCoro::Task<void> LocalEntryView::updateFrom(const fronts::ProjectionCacheMap& snapshot,
                                             const TrackedProjection* tracked, ProjectionMark from,
                                             fronts::HeldEntries& held, int64_t bound) {
    // After an update that did not end, or with the bound moved back past a local date, the
    // view starts afresh, from every record.
    bool walk = tracked == nullptr || from.source == 0;
    if (!m_sound || (bound < m_bound && m_latestLocal > bound)) {
        forgetAll();
        walk = true;
    }
    m_sound = false;
    m_mark = {};
    const ProjectionMark reached = tracked != nullptr ? tracked->mark() : ProjectionMark{};
    // The keys logged since the last update, when that one was from this very projection (a
    // mark of another projection answers none, and so does a log that let go of them): only
    // their records can differ. A long log is read on the worker with the records.
    const std::optional<size_t> pending = walk ? std::nullopt : tracked->changesSince(from);
    auto index = [this, &snapshot, tracked, from, walk] {
        std::optional<std::vector<std::string>> keys;
        if (!walk) keys = tracked->changedSince(from);
        return indexChanges(snapshot, keys ? &*keys : nullptr);
    };
    Changes changes;
    if (pending && *pending < kViewOnWorkerAt) {
        changes = index();
    } else {
        auto indexing = QtConcurrent::run(index);
        changes = co_await takeResultWhenDone(std::move(indexing));
    }
    const int64_t boundBefore = m_bound;
    m_bound = bound;
    m_shortestLocal = m_lengths.empty() ? kNoPathLength : m_lengths.begin()->first;
    std::set<std::string> shadowedBefore = std::move(m_shadowed);
    m_shadowed.clear();
    m_held.clear();
    m_shortestHeld = kNoPathLength;
    settleHeld(held);
    std::vector<willow::WillowEntry> heldNow;
    heldNow.reserve(held.count());
    for (const auto& [path, entry] : held.entries()) heldNow.push_back(entry);
    auto offering =
        QtConcurrent::run([this, changes = std::move(changes), shadowed = std::move(shadowedBefore),
                           heldNow = std::move(heldNow), boundBefore]() mutable {
            patchOffered(std::move(changes), shadowed, std::move(heldNow), boundBefore);
        });
    co_await offering;
    m_offeredCount = m_sorted->size();
    m_mark = reached;
    m_sound = true;
}

// ---- Push plans -------------------------------------------------------------------------------

namespace {

bool pathBefore(const willow::WillowEntry& a, const willow::WillowEntry& b) {
    return a.path() < b.path();
}

// In path order, the first of each path kept.
void onePerPath(std::vector<willow::WillowEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), pathBefore);
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const willow::WillowEntry& a, const willow::WillowEntry& b) {
                                  return a.path() == b.path();
                              }),
                  entries.end());
}

// Plans pushes one remote-only entry, then one local-only entry at a time (see planPushesInSlices).
class PushPlanner {
public:
    PushPlanner(const LocalEntryView& view, fronts::HeldEntries& held, size_t remoteCount)
        : m_view(view), m_held(held) {
        m_remote.reserve(remoteCount);
    }

    void indexRemote(const willow::WillowEntry& remote) {
        m_remote.insert_or_assign(pathKeyOf(remote.path()), &remote);
        m_shortestRemote = std::min(m_shortestRemote, remote.path().size());
    }

    void consider(const willow::WillowEntry& entry) {
        const std::string pathKey = pathKeyOf(entry.path());
        if (const willow::WillowEntry* kept = m_held.find(entry.path());
            kept != nullptr && *kept == entry) {
            m_held.erase(entry.path());
            return;
        }
        if (!m_remote.empty()) {
            if (const auto at = m_remote.find(pathKey);
                at != m_remote.end() && remoteNewer(*at->second, entry, m_view.bound())) {
                return;
            }
            const bool pruned = anyPrefix(
                entry.path(), std::max<size_t>(m_shortestRemote, 1), [&](const std::string& key) {
                    const auto at = m_remote.find(key);
                    return at != m_remote.end() && remoteNewer(*at->second, entry, m_view.bound());
                });
            if (pruned) return;
        }
        const std::string* itemKey = m_view.itemKeyAt(pathKey);
        if (itemKey == nullptr) return;
        m_plan[*itemKey].push_back(entry);
    }

    // Puts each item's entries in path order, one for each path, between slices.
    [[nodiscard]] QCoro::Task<void> settle() {
        // The index of a large pull's remote entries takes longer than a frame to free.
        releaseOnWorker(std::move(m_remote));
        m_remote = {};
        UiSlice slice;
        for (auto& [key, entries] : m_plan) {
            onePerPath(entries);
            if (slice.due()) co_await slice.pause();
        }
    }
    [[nodiscard]] PushPlan take() { return std::move(m_plan); }

private:
    const LocalEntryView& m_view;
    fronts::HeldEntries& m_held;
    std::unordered_map<std::string, const willow::WillowEntry*> m_remote;
    size_t m_shortestRemote = kNoPathLength;
    PushPlan m_plan;
};

}  // namespace

QCoro::Task<PushPlan> planPushesInSlices(const std::vector<willow::WillowEntry>& remoteOnly,
                                         const std::vector<willow::WillowEntry>& localOnly,
                                         const LocalEntryView& view, fronts::HeldEntries& held) {
    // The remote index only answers for local-only entries: a pull onto a device that holds
    // nothing the server lacks (a first pull brings a whole system) would index every entry the
    // server listed for nothing, a frame's share of the UI thread many times over.
    if (localOnly.empty()) co_return PushPlan{};
    PushPlanner planner(view, held, remoteOnly.size());
    UiSlice slice;
    for (const auto& remote : remoteOnly) {
        planner.indexRemote(remote);
        if (slice.due()) co_await slice.pause();
    }
    for (const willow::WillowEntry& entry : localOnly) {
        planner.consider(entry);
        if (slice.due()) co_await slice.pause();
    }
    co_await planner.settle();
    co_return planner.take();
}

bool plansPath(const std::vector<willow::WillowEntry>& planned, const willow::WillowPath& path) {
    const auto at = std::lower_bound(planned.begin(), planned.end(), path,
                                     [](const willow::WillowEntry& entry,
                                        const willow::WillowPath& p) { return entry.path() < p; });
    return at != planned.end() && at->path() == path;
}

namespace {

// Whether the record holds the entries of `before` and `fresh` and nothing else, in any order.
bool holdsExactly(const fronts::ProjectedRecord& record,
                  const std::vector<willow::WillowEntry>& before,
                  const std::vector<willow::WillowEntry>& fresh) {
    if (record.entries.size() != before.size() + fresh.size()) return false;
    const auto holds = [&](const willow::WillowEntry& entry) {
        return std::find(record.entries.begin(), record.entries.end(), entry) !=
               record.entries.end();
    };
    const auto given = [&](const willow::WillowEntry& entry) {
        return std::find(before.begin(), before.end(), entry) != before.end() ||
               std::find(fresh.begin(), fresh.end(), entry) != fresh.end();
    };
    return std::all_of(before.begin(), before.end(), holds) &&
           std::all_of(fresh.begin(), fresh.end(), holds) &&
           std::all_of(record.entries.begin(), record.entries.end(), given);
}

}  // namespace

QCoro::Task<void> commitCompletePass(DerivedSetState& state,
                                     const fronts::ProjectionCacheMap& snapshot,
                                     const FetchedEntries& fetched, ProjectionMark snapshotMark) {
    UiSlice slice;
    // The keys where pushed can differ from the snapshot, when that is known: those current
    // logged between the mark pushed was made equal to and now (a superset of those it changed
    // up to the snapshot's mark), and those set apart since. Many are gathered on a worker
    // (nothing changes current or the set within the turn).
    std::optional<std::vector<std::string>> keys;
    const ProjectionMark from = state.pushedMark;
    std::optional<size_t> pending;
    if (state.pushed && from.source != 0 && snapshotMark.source == from.source &&
        snapshotMark.seen >= from.seen) {
        pending = state.current.changesSince(from);
    }
    if (pending) {
        auto gather = [&state, from] {
            std::optional<std::vector<std::string>> out = state.current.changedSince(from);
            if (out && !state.pushedApart.empty()) {
                std::vector<std::string> both;
                both.reserve(out->size() + state.pushedApart.size());
                std::set_union(out->begin(), out->end(), state.pushedApart.begin(),
                               state.pushedApart.end(), std::back_inserter(both));
                out = std::move(both);
            }
            return out;
        };
        if (*pending + state.pushedApart.size() < LocalEntryView::kViewOnWorkerAt) {
            keys = gather();
        } else {
            auto gathering = QtConcurrent::run(gather);
            keys = co_await takeResultWhenDone(std::move(gathering));
        }
    }
    // Until this commit ends, pushed answers to no mark.
    state.pushedMark = {};
    if (!state.pushed) state.pushed.emplace();
    fronts::ProjectionCacheMap& pushed = *state.pushed;
    std::vector<std::shared_ptr<const fronts::ProjectedRecord>> replaced;
    if (keys) {
        for (const std::string& key : *keys) {
            const auto theirs = snapshot.find(key);
            const auto mine = pushed.find(key);
            if (theirs == snapshot.end()) {
                if (mine != pushed.end()) {
                    replaced.push_back(std::move(mine->second));
                    pushed.erase(mine);
                }
            } else if (mine == pushed.end()) {
                pushed.emplace(theirs->first, theirs->second);
            } else if (mine->second != theirs->second) {
                replaced.push_back(std::move(mine->second));
                mine->second = theirs->second;
            }
            if (slice.due()) co_await slice.pause();
        }
    }
    // Else pushed becomes the snapshot: both maps side by side, only the keys that differ
    // touched. Nothing else changes either map within the turn, so the iterators hold across
    // pauses.
    auto mine = keys ? pushed.end() : pushed.begin();
    auto theirs = keys ? snapshot.end() : snapshot.begin();
    while (mine != pushed.end() || theirs != snapshot.end()) {
        if (theirs == snapshot.end() || (mine != pushed.end() && mine->first < theirs->first)) {
            replaced.push_back(std::move(mine->second));
            mine = pushed.erase(mine);
        } else if (mine == pushed.end() || theirs->first < mine->first) {
            mine = std::next(pushed.emplace_hint(mine, theirs->first, theirs->second));
            ++theirs;
        } else {
            if (mine->second != theirs->second) {
                replaced.push_back(std::move(mine->second));
                mine->second = theirs->second;
            }
            ++mine;
            ++theirs;
        }
        if (slice.due()) co_await slice.pause();
    }
    for (const std::string& key : fetched.order()) {
        const std::vector<willow::WillowEntry>& fresh = *fetched.find(key);
        const auto before = snapshot.find(key);
        const bool had = before != snapshot.end() && before->second;
        // The merge has mostly projected the item again to just what was fetched: pushed then
        // shares that record, rather than holding a second copy of every entry of a large pull.
        if (const auto now = state.current.find(key);
            now != state.current.end() && now->second &&
            holdsExactly(*now->second,
                         had ? before->second->entries : std::vector<willow::WillowEntry>{},
                         fresh)) {
            if (const auto at = pushed.find(key); at != pushed.end()) {
                if (at->second != now->second) replaced.push_back(std::move(at->second));
                at->second = now->second;
            } else {
                pushed.emplace(key, now->second);
            }
            if (slice.due()) co_await slice.pause();
            continue;
        }
        auto record = std::make_shared<fronts::ProjectedRecord>();
        record->entries.reserve((had ? before->second->entries.size() : 0) + fresh.size());
        if (had) record->entries = before->second->entries;
        record->entries.insert(record->entries.end(), fresh.begin(), fresh.end());
        record->revision = -1;
        if (const auto at = pushed.find(key); at != pushed.end()) {
            replaced.push_back(std::move(at->second));
            at->second = std::move(record);
        } else {
            pushed.emplace(key, std::move(record));
        }
        if (slice.due()) co_await slice.pause();
    }
    auto recordOf = [](const fronts::ProjectionCacheMap& map, const std::string& key) {
        const auto it = map.find(key);
        return it == map.end() ? nullptr : it->second.get();
    };
    std::vector<std::string> settled;
    for (const std::string& key : state.dirty) {
        if (recordOf(pushed, key) == recordOf(state.current, key)) settled.push_back(key);
        if (slice.due()) co_await slice.pause();
    }
    for (const std::string& key : settled) {
        state.dirty.erase(key);
        if (slice.due()) co_await slice.pause();
    }
    // pushed equals the snapshot but at the fetched keys (a large pull's many are gathered on a
    // worker: `fetched` does not change meanwhile).
    auto gatherFetched = [&fetched] {
        return std::set<std::string>(fetched.order().begin(), fetched.order().end());
    };
    std::set<std::string> apart;
    if (fetched.order().size() < LocalEntryView::kViewOnWorkerAt) {
        apart = gatherFetched();
    } else {
        auto gathering = QtConcurrent::run(gatherFetched);
        apart = co_await takeResultWhenDone(std::move(gathering));
    }
    std::swap(apart, state.pushedApart);
    state.pushedMark = snapshotMark;
    // A large system's replaced records and keys take longer than a frame to free.
    releaseOnWorker(std::make_tuple(std::move(replaced), std::move(settled), std::move(apart)));
}

PushPlan planDerivedPushes(const DerivedSetState& state) {
    PushPlan plan;
    if (!state.pushed) return plan;
    for (const std::string& key : state.dirty) {
        const auto current = state.current.find(key);
        if (current == state.current.end() || !current->second) continue;
        const auto pushed = state.pushed->find(key);
        const fronts::ProjectedRecord* before =
            pushed == state.pushed->end() ? nullptr : pushed->second.get();
        if (before == current->second.get()) continue;
        std::vector<willow::WillowEntry> entries;
        for (const willow::WillowEntry& entry : current->second->entries) {
            const bool known = before != nullptr &&
                               std::find(before->entries.begin(), before->entries.end(), entry) !=
                                   before->entries.end();
            if (!known) entries.push_back(entry);
        }
        onePerPath(entries);
        if (!entries.empty()) plan.emplace(key, std::move(entries));
    }
    return plan;
}

}  // namespace tambrel::sync
