#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "graph/in_memory_graph_store.h"
#include "sync/dripdrop_listing.h"
#include "sync/pass_side_sync.h"
#include "sync/payload_transfer.h"
#include "sync/range_reconciliation.h"
#include "sync/sync_manifest.h"
#include "willow/mc_capability.h"
#include "willow/range_fingerprint.h"
#include "willow/willow_address.h"
#include "willow/willow_entry.h"

namespace tambrel {
class Clock;
}

namespace tambrel::graph {
class WillowKeystoreInterface;
}

namespace tambrel {
class SpanRecorder;
}

namespace tambrel::sync {

namespace wtp {
class WtpSession;
}

using StorePtr = std::shared_ptr<graph::InMemoryGraphStore>;
// (done, total) counts.
using CountProgress = std::function<void(int64_t done, int64_t total)>;

// How long a complete subspace discovery is trusted while the server also carries graph sync.
inline constexpr int64_t kDiscoveryIntervalMs = 900'000;
// Discovery stops after finding this many subspaces in one run.
inline constexpr size_t kDiscoveryFindsMax = 32;
inline constexpr size_t kFetchBatch = 128;
inline constexpr int kFetchAttempts = 3;
inline constexpr size_t kPutBatch = 32;

struct LegacyImportSummary {
    int64_t wanted = 0;   // fetched + failed
    int64_t fetched = 0;  // unreadable cards included
    int64_t applied = 0;
    int64_t failed = 0;                       // still unfetched when the attempts ended
    std::map<std::string, int64_t> failures;  // of the last attempt, by reason
    bool truncated = false;
    bool sessionLost = false;
    // A non-card entry appeared, or an entry known to the bridge vanished with no manifest item
    // at its path.
    bool otherEntriesChanged = false;
    std::set<std::string> changedNodeIds;
    std::set<std::string> changedEdgeIds;
    int64_t requests = 0;
    // The entries the server holds of this system, when it told them all (0: it holds none).
    std::optional<int64_t> serverEntries;
};

struct CardPushResult {
    int64_t pushed = 0;
    int64_t skipped = 0;  // held back: the server has a change not imported yet
};

// The server accepted fewer cards than were sent. Nothing of that push is recorded as held by
// the server; what it did accept carries the manifest digests and is found equal next time.
class IncompletePushException : public Error {
    TAMBREL_ERROR_CLASS(IncompletePushException)
public:
    IncompletePushException(int64_t accepted, int64_t total)
        : Error("IncompletePushException: the server accepted " + std::to_string(accepted) +
                " of " + std::to_string(total) + " entries"),
          m_accepted(accepted),
          m_total(total) {}
    [[nodiscard]] int64_t accepted() const { return m_accepted; }
    [[nodiscard]] int64_t total() const { return m_total; }

private:
    int64_t m_accepted;
    int64_t m_total;
};

struct SubspaceDiscovery {
    bool complete = false;
    int64_t requests = 0;
    std::vector<willow::Id32> discovered;  // in the order found
};

// What fetching one card gave: the item (none for an unreadable card), a failure reason when
// the fetch failed, and the decrypted path (none when the entry is not one of this system's
// cards).
struct FetchedCard {
    std::optional<CardSource> item;
    std::optional<std::string> failure;
    std::optional<std::vector<std::string>> path;
};

// The per-store tables of the entry sync: when the store's subspaces were last all discovered
// (epoch ms), and the fingerprint of the side entries (pictures, secrets) at the last push.
[[nodiscard]] std::optional<int64_t> discoveredAtOf(const graph::InMemoryGraphStore& store);
[[nodiscard]] std::optional<willow::RangeFingerprint> sideEntriesPushedOf(
    const graph::InMemoryGraphStore& store);

// What one RemoteWtpSync works with. The session, keystore, clock and side syncs must outlive
// every call.
struct RemoteWtpSyncContext {
    std::shared_ptr<wtp::WtpSession> session;
    std::shared_ptr<graph::WillowKeystoreInterface> keystore;
    Clock* clock = nullptr;  // entry timestamps (µs) and the discovery interval (ms)
    ListingContext listing;  // its clock is the same clock
    PayloadVerification verification;
    // Pictures and integration secrets on the same session; a quick push has neither.
    std::shared_ptr<PassSideSync> images;
    std::shared_ptr<PassSideSync> secrets;
    // Times each manifest build while the performance recorder runs; may be null.
    std::shared_ptr<SpanRecorder> spans;
};

// The entry sync of one system over one open session: the import of the cards the server holds
// (in any subspace of the namespace, new subspaces found by discovery) and the push of the own
// cards the server lacks, signed, with their payloads resealed only for what is sent. Made for
// one pass or one quick push; keeps nothing between calls but the per-store tables.
//
// UI thread only. Does not own the session: whoever opened it finishes it.
class RemoteWtpSync {
public:
    explicit RemoteWtpSync(RemoteWtpSyncContext context);

    [[nodiscard]] wtp::WtpSession& session() const { return *m_context.session; }
    [[nodiscard]] bool hasSideSync() const { return m_context.images || m_context.secrets; }
    [[nodiscard]] const RemoteWtpSyncContext& context() const { return m_context; }

    // Imports the cards the device does not hold (see the .cpp). Errors while reconciling with a
    // usable session propagate and leave store and bridge state as they were; a session that
    // is lost ends the reconciliation part and is reported in the summary.
    [[nodiscard]] QCoro::Task<LegacyImportSummary> legacyImport(StorePtr store,
                                                                willow::WillowAddress address,
                                                                CountProgress progress = {});

    // Sends the own cards the server lacks; throws IncompletePushException when it accepted
    // fewer.
    [[nodiscard]] QCoro::Task<CardPushResult> pushCards(StorePtr store,
                                                        willow::WillowAddress address,
                                                        CountProgress progress = {});

    // The push phase of a full pass: the cards, then the side entries when their fingerprint
    // changed since the last push phase for the store. Gives (card result, pictures pushed).
    [[nodiscard]] QCoro::Task<std::pair<CardPushResult, int64_t>> pushPhase(
        StorePtr store, willow::WillowAddress address, CountProgress progress = {});

    // The entries a subspace count or discovery needs; none when the server did not answer
    // with a count.
    [[nodiscard]] QCoro::Task<std::optional<uint64_t>> countRange(willow::WillowAddress address,
                                                                  willow::SubspaceRange range);
    // Finds subspaces of the namespace that `known` lacks, at most 32 per run (see the .cpp).
    // With `knownTotal`, one count of the whole namespace that equals it answers complete.
    [[nodiscard]] QCoro::Task<SubspaceDiscovery> discoverSubspaces(
        willow::WillowAddress address, std::vector<willow::Id32> known,
        std::optional<uint64_t> knownTotal);

    [[nodiscard]] QCoro::Task<willow::McCapability> capability(willow::WillowAddress address,
                                                               willow::McAccessMode mode);

private:
    struct ImportRun;
    QCoro::Task<std::optional<uint64_t>> syncSubspace(ImportRun& run, willow::Id32 subspace);
    QCoro::Task<FetchedCard> fetchCard(ImportRun& run, willow::WillowEntry entry,
                                       std::optional<base::Bytes> payload);
    void recordFetched(ImportRun& run, const willow::WillowEntry& entry, FetchedCard card);
    QCoro::Task<void> fetchAttempts(ImportRun& run);
    QCoro::Task<bool> putCard(base::Bytes writeCapability, willow::WillowEntry entry,
                              base::Bytes payload, willow::Signature64 signature);
    QCoro::Task<void> putCards(const willow::WillowAddress& address,
                               std::vector<const ManifestItem*> items,
                               const ReconcileResult& reconciled, const GraphSyncKeys& keys,
                               const CountProgress& progress, base::Bytes writeCapability);
    QCoro::Task<void> ensureSigningSeed(const willow::WillowAddress& address);

    RemoteWtpSyncContext m_context;
    std::optional<SecretBuffer> m_seed;  // the namespace signing seed, once read
    willow::Id32 m_seedNamespace{};
};

// The timestamp a pushed entry takes: now, or one past the server's timestamp at the same path
// when that is not below now (so the server takes the push as newer). None when the server's
// timestamp lies more than a day ahead of now, or is the largest there is: following it would pin
// the path to a broken clock (or overflow), so such a card is not sent and the push is reported
// incomplete instead.
inline constexpr int64_t kPushAheadLimitMicros = int64_t{86'400} * 1'000'000;
[[nodiscard]] std::optional<int64_t> pushTimestampFor(int64_t nowMicros,
                                                      std::optional<int64_t> serverMicros);

// After a pull: the change callback with true when the store version moved since
// `storeVersionBefore`, with false when only the bridge revision moved, not at all otherwise.
using ChangeCallback = std::function<QCoro::Task<void>(bool graphChanged)>;
[[nodiscard]] QCoro::Task<void> notifyAfterPull(const graph::InMemoryGraphStore& store,
                                                uint64_t storeVersionBefore,
                                                uint64_t bridgeRevisionBefore,
                                                const ChangeCallback& onChange);

}  // namespace tambrel::sync
