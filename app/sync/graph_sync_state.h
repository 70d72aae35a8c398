#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QElapsedTimer>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fronts/sync_pass.h"
#include "sync/owned_content_key.h"
#include "willow/willow_address.h"
#include "willow/willow_entry.h"

// What graph sync keeps per store between passes, and the pure steps of one pass over it: the
// projection of every item with the revision it was made from, the items changed since the last
// push, what the server held at the last complete pass, and the entries kept without applying;
// then the local view a pass reconciles from, which remote entries it wants, and which local
// entries it pushes.
//
// UI thread only, as the stores are; the projection itself runs on a worker.

namespace tambrel::sync {

class NativeCrypto;
class LocalEntryView;
struct SortedEntries;

// No path was ever this long: the "shortest length" of an empty set.
inline constexpr size_t kNoPathLength = size_t{1} << 30;
// Entries dated further ahead than this are neither offered nor pushed, and a server's date
// beyond it counts as this far ahead.
inline constexpr int64_t kFutureWindowMicros = int64_t{24} * 3600 * 1000 * 1000;

// Long loops over a system's items on the UI thread run in slices: `co_await slice.pause()`
// whenever `slice.due()` gives the event loop a turn once the slice has held it for a few
// milliseconds, well inside one frame. Whatever the loop reads must stay valid across turns.
class UiSlice {
public:
    UiSlice() { m_held.start(); }
    [[nodiscard]] bool due() const { return m_held.nsecsElapsed() >= kSliceNanos; }
    [[nodiscard]] QCoro::Task<void> pause();

private:
    static constexpr int64_t kSliceNanos = 4'000'000;
    QElapsedTimer m_held;
};

// "n" or "e", U+0000, the id.
[[nodiscard]] std::string nodeItemKey(std::string_view id);
[[nodiscard]] std::string edgeItemKey(std::string_view id);

// An entry path as one text: its components joined by U+0000.
[[nodiscard]] std::string pathKeyOf(const willow::WillowPath& path);

// now + the window in microseconds, saturating at the largest timestamp.
[[nodiscard]] int64_t futureBound(int64_t nowMicros);
// A server's timestamp as a pass compares it: one beyond the bound (or past 2^63 − 1 on the
// wire, which reads as negative) counts as the bound.
[[nodiscard]] int64_t trustedRemoteTimestamp(int64_t timestamp, int64_t bound);

// A 32-byte digest of the content key followed by the path key: tells whether a state was made
// with the keys at hand without keeping them.
[[nodiscard]] std::array<uint8_t, 32> graphSyncKeyFingerprint(const GraphSyncKeys& keys);

// Where a copy kept of a TrackedProjection stands: which projection it was taken from and how
// many of its changes it has seen. The default mark stands nowhere.
struct ProjectionMark {
    uint64_t source = 0;
    uint64_t seen = 0;
    bool operator==(const ProjectionMark&) const = default;
};

// A projection (item key → record) that logs the key of every record it replaces, adds or lets
// go, so that copies kept of it (a pass's view, what was last pushed) are brought up to date by
// what changed rather than by a walk over every item. A large system has hundreds of thousands
// of items; a walk over two such maps side by side misses the cache at every step.
//
// Marks are told apart by projection: each object (and each wholesale assignment) is a source of
// its own, so a mark of another projection, or one older than the log reaches back, answers
// none and its holder walks everything. The log is let go once it grows past the projection's
// size, when a walk costs no more than reading it.
class TrackedProjection {
public:
    using const_iterator = fronts::ProjectionCacheMap::const_iterator;
    using Record = std::shared_ptr<const fronts::ProjectedRecord>;

    TrackedProjection();
    TrackedProjection(const TrackedProjection& other);
    TrackedProjection& operator=(const TrackedProjection& other);
    // Everything changes: marks taken before answer none.
    TrackedProjection& operator=(fronts::ProjectionCacheMap records);

    [[nodiscard]] const fronts::ProjectionCacheMap& map() const { return m_records; }
    operator const fronts::ProjectionCacheMap&() const { return m_records; }  // NOLINT
    [[nodiscard]] const_iterator begin() const { return m_records.begin(); }
    [[nodiscard]] const_iterator end() const { return m_records.end(); }
    [[nodiscard]] const_iterator find(const std::string& key) const { return m_records.find(key); }
    [[nodiscard]] const Record& at(const std::string& key) const { return m_records.at(key); }
    [[nodiscard]] bool contains(const std::string& key) const { return m_records.contains(key); }
    [[nodiscard]] size_t size() const { return m_records.size(); }
    [[nodiscard]] bool empty() const { return m_records.empty(); }

    void insert_or_assign(std::string key, Record record);
    // Adds the record unless the key has one; answers whether it did.
    bool emplace(std::string key, Record record);
    size_t erase(const std::string& key);
    const_iterator erase(const_iterator at);

    // The mark of the projection as it stands now.
    [[nodiscard]] ProjectionMark mark() const;
    // The keys (sorted, each once) whose record changed since `mark`; none when the mark is of
    // another projection or the log no longer reaches back to it.
    [[nodiscard]] std::optional<std::vector<std::string>> changedSince(
        const ProjectionMark& mark) const;
    // How many changes are logged since `mark` (a key may count more than once), at once; none
    // as for changedSince.
    [[nodiscard]] std::optional<size_t> changesSince(const ProjectionMark& mark) const;

private:
    void logChange(const std::string& key);
    void restart();

    fronts::ProjectionCacheMap m_records;
    uint64_t m_source = 0;
    uint64_t m_logStart = 0;  // the number of changes before the first one logged
    std::vector<std::string> m_log;
};

// The per-store, per-namespace state. Shared records (fronts::ProjectedRecord) are never changed
// in place: "the same record" is the same pointer.
struct DerivedSetState {
    std::array<uint8_t, 32> keyFingerprint{};
    int64_t projectedRevision = -1;
    TrackedProjection current;    // item key → projection of every item taking part
    std::set<std::string> dirty;  // projection changed since last pushed
    std::optional<fronts::ProjectionCacheMap> pushed;  // as of the last complete pass
    // The mark of current that pushed was last made equal to (by commitCompletePass), and the
    // keys whose pushed record was set otherwise since: the only keys where pushed can differ
    // from current at a later mark, besides those current changed meanwhile. Anything else
    // that sets pushed resets the mark, and the next commit walks everything.
    ProjectionMark pushedMark;
    std::set<std::string> pushedApart;
    fronts::HeldEntries held;
    // The local side of the last pass, patched at the start of the next (see
    // LocalEntryView::update); none before the first pass.
    std::shared_ptr<LocalEntryView> view;
};

// The store's state for the address's namespace ("RemoteGraphSync._derivedSets", which lives as
// long as the store object), made afresh when there is none or it was made with other keys, and
// brought up to the store's revision: items the store's change log names (all items when the
// log does not reach back) are projected again when their revision moved. Front events and
// their frontedBy and occurredAfter edges never take part. Requires: `native` (may be null)
// outlives the task; only inside a turn of the store.
[[nodiscard]] QCoro::Task<std::shared_ptr<DerivedSetState>> loadDerivedSets(
    fronts::StoreRef store, willow::WillowAddress address, const GraphSyncKeys& keys,
    NativeCrypto* native);

// Entry paths told apart by a 32-byte digest of their components, each after its length, rather
// than by copies of them: what a pass keeps of every path it has fetched, which in a first pull
// is every path of the system.
class PathDigestSet {
public:
    void insert(const std::vector<std::string>& components);
    [[nodiscard]] bool contains(const std::vector<std::string>& components) const;
    void insert(const willow::WillowPath& path);
    [[nodiscard]] bool contains(const willow::WillowPath& path) const;
    [[nodiscard]] size_t size() const { return m_digests.size(); }
    // Room for this many paths, so that a large pull's set does not grow by rehashing all it
    // holds on the UI thread.
    void reserve(size_t paths) { m_digests.reserve(paths); }

private:
    using Digest = std::array<uint8_t, 32>;
    struct DigestHash {
        size_t operator()(const Digest& digest) const noexcept;
    };
    template <typename Components>
    [[nodiscard]] static Digest digestOf(const Components& components);
    std::unordered_set<Digest, DigestHash> m_digests;
};

// The entries a pass fetched, by the item their decoded path names (keys in order of first
// arrival): what the projection and the commit after the merge need of them, kept once their
// decoded changes are merged and let go.
class FetchedEntries {
public:
    // Files the entry under the item of its decoded path ("n" or "e", then the id); a path of
    // fewer components names no item and is only counted.
    void add(const std::vector<std::string>& path, const willow::WillowEntry& entry);
    // Every entry added.
    [[nodiscard]] size_t size() const { return m_count; }
    // The item keys, in order of their first entry.
    [[nodiscard]] const std::vector<std::string>& order() const { return m_order; }
    // The entries of the item, in arrival order; null for an item of none.
    [[nodiscard]] const std::vector<willow::WillowEntry>* find(const std::string& itemKey) const;
    // Room for this many items, so that a large pull's map does not grow by rehashing all it
    // holds on the UI thread (200,000 items took 60 ms in one go).
    void reserve(size_t items) { m_byItem.reserve(items); }

private:
    std::vector<std::string> m_order;
    std::unordered_map<std::string, std::vector<willow::WillowEntry>> m_byItem;
    size_t m_count = 0;
};

// After a merge: the named items are projected again at the revisions they have now and
// replace their projection in current; an id no longer in the store leaves current. A new
// projection joins dirty unless the server holds every entry of it: each is in the item's record
// in `snapshot` (what the pass started from) or among the entries `fetched` holds for it. The
// copies projected are taken with their revisions in one step, so an edit made while the
// projection runs has a later revision and the next load finds it. Gives the number of items
// projected. Requires: every argument outlives the task; only inside a turn of the store.
[[nodiscard]] QCoro::Task<size_t> projectMergedItems(
    fronts::StoreRef store, willow::WillowAddress address, const GraphSyncKeys& keys,
    NativeCrypto* native, DerivedSetState& state, const std::set<std::string>& nodeIds,
    const std::set<std::string>& edgeIds, const fronts::ProjectionCacheMap& snapshot,
    const FetchedEntries& fetched);

// ---- One pass's view --------------------------------------------------------------------------

// The local side of one pass: every projected entry by path with its item key, and the held
// entries that still stand. Points into the snapshot it was built from, which must outlive it.
class LocalEntryView {
public:
    // Held entries at a path whose local entry is as new or newer, or under a prefix whose local
    // entry is newer, leave `held`.
    LocalEntryView(const fronts::ProjectionCacheMap& snapshot, fronts::HeldEntries& held,
                   int64_t bound);
    // The same, never holding the UI thread for a frame: a large snapshot is indexed and offered
    // on a worker, a small one between slices. Requires: the snapshot and `held` outlive the
    // task, and the snapshot does not change meanwhile.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<LocalEntryView>> build(
        const fronts::ProjectionCacheMap& snapshot, fronts::HeldEntries& held, int64_t bound);

    // Local entries dated within the bound and not shadowed by a held entry, then the held ones.
    [[nodiscard]] const std::vector<willow::WillowEntry>& offered() const { return m_offered; }
    // The offered entries handed over whole (a large system's would take longer than a frame to
    // copy); offered() is empty afterwards and offeredCount() keeps their number.
    [[nodiscard]] std::vector<willow::WillowEntry> takeOffered() { return std::move(m_offered); }
    [[nodiscard]] size_t offeredCount() const { return m_offeredCount; }
    // Whether a remote entry is worth fetching: nothing newer stands at its path or on a prefix.
    [[nodiscard]] bool wants(const willow::WillowEntry& remote) const;
    // The item key of the local entry at the path; null for none.
    [[nodiscard]] const std::string* itemKeyAt(const std::string& pathKey) const;
    [[nodiscard]] int64_t bound() const { return m_bound; }

    // From this many snapshot items on, build() indexes and offers on workers.
    static constexpr size_t kViewOnWorkerAt = 2048;

    // ---- Kept between passes
    // An empty view to be kept between passes and brought up to date by update().
    [[nodiscard]] static std::shared_ptr<LocalEntryView> kept();
    // Brings a kept view in line with the snapshot, the held entries and the bound, equal to a
    // fresh view of them: the records are compared with those of the last update by pointer,
    // only the entries of records that changed are indexed again, and the sorted offered list
    // is patched with what left it and what joined it (dates past the bound, held entries and
    // what they shadow included). The index and the list are patched on a worker; the held
    // entries are settled on this thread. The view keeps its own copy of the snapshot's map
    // (records()), so the snapshot may change once the task ends. Requires: `held` outlives the
    // task, and neither it nor the snapshot changes meanwhile; nothing reads the view
    // meanwhile.
    [[nodiscard]] QCoro::Task<void> update(const fronts::ProjectionCacheMap& snapshot,
                                           fronts::HeldEntries& held, int64_t bound);
    // The same from a tracked projection: after an update from the same one, only the records
    // of the keys it logged since are compared (a walk over every key otherwise).
    [[nodiscard]] QCoro::Task<void> update(const TrackedProjection& snapshot,
                                           fronts::HeldEntries& held, int64_t bound);
    // The snapshot of the last update: what a pass started from.
    [[nodiscard]] const fronts::ProjectionCacheMap& records() const { return m_records; }
    // The mark of the tracked projection records() equals, as of the last update (none after
    // an update from a plain map).
    [[nodiscard]] const ProjectionMark& mark() const { return m_mark; }
    // The offered entries (as offered() of a fresh view) in reconciliation order. A kept view's
    // offered() is empty. Patched in place by the next update unless a holder still has it.
    [[nodiscard]] std::shared_ptr<const SortedEntries> sorted() const;

private:
    explicit LocalEntryView(int64_t bound) : m_bound(bound) {}
    struct Local {
        const willow::WillowEntry* entry;
        const std::string* itemKey;
    };
    // The index's key: the path of the entry filed under it, which the record holding that
    // entry keeps alive, found by its path key (pathKeyOf) without a copy of the path made for
    // every entry. It moves to whichever entry stands at the path (same path key, so the same
    // hash and place).
    struct PathRef {
        mutable const willow::WillowEntry* entry;
    };
    // Not noexcept, so that the map keeps each key's hash beside it (as it did for text keys)
    // rather than hashing a path again at each step through a bucket.
    struct PathRefHash {
        using is_transparent = void;
        size_t operator()(const PathRef& ref) const;
        size_t operator()(std::string_view pathKey) const;
    };
    struct PathRefEqual {
        using is_transparent = void;
        bool operator()(const PathRef& a, const PathRef& b) const;
        bool operator()(const PathRef& a, std::string_view pathKey) const;
        bool operator()(std::string_view pathKey, const PathRef& a) const {
            return (*this)(a, pathKey);
        }
    };
    using LocalPart = std::unordered_map<PathRef, Local, PathRefHash, PathRefEqual>;
    // What the index step of an update found: the entries that left the offered list with
    // their records, and the entries of records new to the view.
    struct Changes {
        std::vector<willow::WillowEntry> gone;
        std::vector<const willow::WillowEntry*> fresh;
    };
    void forgetAll();
    // The records of `keys` only when given, else of every key of either map.
    [[nodiscard]] Changes indexChanges(const fronts::ProjectionCacheMap& snapshot,
                                       const std::vector<std::string>* keys);
    // From every record, or from the keys `tracked` (the projection of `snapshot`) logged
    // since `from` when given.
    [[nodiscard]] QCoro::Task<void> updateFrom(const fronts::ProjectionCacheMap& snapshot,
                                               const TrackedProjection* tracked,
                                               ProjectionMark from, fronts::HeldEntries& held,
                                               int64_t bound);
    void indexKept(const std::string& pathKey, Local local);
    void unindexKept(const std::string& pathKey, const willow::WillowEntry* entry);
    void patchOffered(Changes changes, const std::set<std::string>& shadowedBefore,
                      std::vector<willow::WillowEntry> heldNow, int64_t boundBefore);

    // The steps of building, in order; the two record steps run once per snapshot item. The
    // local entries are indexed in parts (one per run of snapshot items, built side by side);
    // a later part's entry at a path stands over an earlier one's.
    void indexRecord(LocalPart& part, const std::string& key,
                     const fronts::ProjectedRecord& record);
    void settleHeld(fronts::HeldEntries& held);
    void offerRecord(const fronts::ProjectedRecord& record,
                     std::vector<willow::WillowEntry>& offered) const;
    void offerHeld(const fronts::HeldEntries& held);

    [[nodiscard]] static size_t shortestPathOf(const fronts::ProjectedRecord& record);
    [[nodiscard]] const Local* localAt(const std::string& pathKey) const;
    [[nodiscard]] const willow::WillowEntry* standingAt(const std::string& pathKey) const;

    std::vector<LocalPart> m_local;
    std::unordered_map<std::string, willow::WillowEntry> m_held;
    size_t m_shortestLocal = kNoPathLength;
    size_t m_shortestHeld = kNoPathLength;
    std::set<std::string> m_shadowed;
    std::vector<willow::WillowEntry> m_offered;
    size_t m_offeredCount = 0;
    int64_t m_bound;

    // A kept view's own: the records its index points into; the entries at a path under the
    // one standing there (several items' entries at one path); how many local entries have
    // each path length; the offered list and the held entries in it; the local entries dated
    // past the bound; the latest local date indexed since the view was last emptied.
    bool m_sound = true;  // false from an update's start until its end
    fronts::ProjectionCacheMap m_records;
    ProjectionMark m_mark;
    std::unordered_multimap<std::string, Local> m_covered;
    std::map<size_t, size_t> m_lengths;
    std::shared_ptr<SortedEntries> m_sorted;
    std::vector<willow::WillowEntry> m_offeredHeld;
    std::unordered_set<const willow::WillowEntry*> m_beyond;
    int64_t m_latestLocal = std::numeric_limits<int64_t>::min();
};

// Item key → the local entries to push, one for each path, in path order: copies of the view's,
// which share their bodies, rather than a path key made for each (a first push plans every
// entry of the system).
using PushPlan = std::map<std::string, std::vector<willow::WillowEntry>>;
// Whether an item's planned entries hold one at the path.
[[nodiscard]] bool plansPath(const std::vector<willow::WillowEntry>& planned,
                             const willow::WillowPath& path);

// From a reconciliation: each local-only entry the server lacks, unless the held entries hold
// exactly it (it leaves them: the server no longer has it), a newer remote-only entry stands at
// its path or on a prefix, or it is no local item's. Yields to the event loop between slices.
// Requires: every argument outlives the task; only inside a turn of the store (nothing else
// touches `held` meanwhile).
[[nodiscard]] QCoro::Task<PushPlan> planPushesInSlices(
    const std::vector<willow::WillowEntry>& remoteOnly,
    const std::vector<willow::WillowEntry>& localOnly, const LocalEntryView& view,
    fronts::HeldEntries& held);

// After a complete pass: every item the pass fetched entries of is recorded as pushed with the
// entries it had in `snapshot` (the projection the pass started from) followed by the fetched
// ones, revision −1, or, when the item's record in current holds exactly those entries (the
// merge projected it again to what was fetched), with that very record, so that a large pull
// is not held twice; pushed becomes that snapshot (only the keys whose record differs are
// touched); and a dirty key leaves dirty when its pushed record is the very one current holds
// (neither fetched nor projected again since). `snapshotMark`, when it stands somewhere, is
// the mark of state.current that the snapshot equals: pushed then changes only at the keys
// current logged since the last commit and at those pushed was set apart at, with no walk over
// every key. Yields to the event loop between slices. Requires: every argument outlives the
// task and the snapshot does not change meanwhile; only inside a turn of the store.
[[nodiscard]] QCoro::Task<void> commitCompletePass(DerivedSetState& state,
                                                   const fronts::ProjectionCacheMap& snapshot,
                                                   const FetchedEntries& fetched,
                                                   ProjectionMark snapshotMark = {});

// The plan of the items whose projection changed since the last complete pass: the entries of
// each dirty key's current projection that the pushed one lacks.
[[nodiscard]] PushPlan planDerivedPushes(const DerivedSetState& state);

}  // namespace tambrel::sync
