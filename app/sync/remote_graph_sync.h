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

#include "fronts/front_derivation.h"
#include "fronts/sync_pass.h"
#include "sync/dripdrop_listing.h"
#include "willow/willow_address.h"

namespace tambrel::bridge {
class NativeClient;
}
namespace tambrel::graph {
class WillowKeystoreInterface;
}

// Graph sync: one system's graph, as the sealed atoms under the hidden ".graph" root, brought in
// line with a sync server over one open WTP session. A pass reconciles the area, fetches and
// opens what the device lacks, merges it, and pushes, signed, what the server lacks. Between
// passes each store keeps the projection of its items and what was last pushed (see
// graph_sync_state.h), so edits made after a complete pass are pushed without reconciling.
//
// Everything here runs on the UI thread; projection and sealing run on workers.

namespace tambrel::sync {

namespace wtp {
class WtpSession;
}
class NativeCrypto;
struct PayloadVerification;

// What a pass or a push did.
struct GraphSyncSummary {
    int64_t applied = 0;  // fetched atoms merged into the store
    int64_t pushed = 0;   // entries the server accepted
    // Fetches and PUTs that failed, plus entries not tried because the session was lost.
    int64_t failed = 0;
    std::map<std::string, int64_t> failures;  // by reason (wtp::describeSyncFailure's words)
    bool sessionLost = false;
    bool truncated = false;  // reconciliation did not finish
    std::set<std::string> changedNodeIds;
    std::set<std::string> changedEdgeIds;

    // Not truncated, the session kept, nothing failed.
    [[nodiscard]] bool isComplete() const { return !truncated && !sessionLost && failed == 0; }
};

// (done, total) as the pass moves on.
using GraphSyncProgress = std::function<void(uint64_t done, uint64_t total)>;

// Where the time of passes and pushes went, for the benchmarks: wall times in nanoseconds,
// summed over everything run with the context that holds it.
struct GraphSyncTrace {
    int64_t projectNs = 0;       // projecting and sealing the items to push (workers)
    int64_t signNs = 0;          // signing their entries (workers or the native library)
    int64_t waitPreparedNs = 0;  // a push waiting for a batch's projection and signatures
    int64_t putSendNs = 0;       // the UI thread's share of starting the PUTs
    int64_t puts = 0;
    int64_t putBusyNs = 0;       // with at least one PUT outstanding
    int64_t pipeShortNs = 0;     // of that, with fewer outstanding than the transport's slots
    int putSlots = 0;            // the POSTs the push's transport carries at once (0: unknown)
    int64_t mergeProjectNs = 0;  // projecting the items a pull merged
    int64_t mergeProjected = 0;  // how many items that was
    // Moves the count of PUTs outstanding by `delta`, charging the time since its last move.
    void notePutsOutstanding(int delta);
    // A pass's steps: the one running now ("" outside passes) and the wall time of each.
    const char* step = "";
    std::map<std::string, int64_t> stepNs;
    // What a pass holds: the most decoded changes waiting for their merge at once, the most
    // fetched paths held whole at once, and as each step begins the entries of the
    // reconciliation's listing and the atoms the merge's ordering keeps the entry keys of.
    int64_t mostChangesHeld = 0;
    int64_t mostPathsHeld = 0;
    std::map<std::string, int64_t> stepListingHeld;
    std::map<std::string, int64_t> stepOrderingHeld;

    int outstanding = 0;
    int64_t lastMoveNs = 0;
};

// What a pass uses besides the session and the keystore. Every pointer may be null (in-app work
// then) except the listing clock; all must outlive the pass.
struct GraphSyncContext {
    ListingContext listing;  // reconciliation listings; `clock` required
    // Fetched payloads; in-app verification when null. Held by pointer so that this header
    // stays clear of the transfer header (whose PayloadKind names clash with graph atoms').
    std::shared_ptr<const PayloadVerification> verification;
    NativeCrypto* crypto = nullptr;          // projection, path decryption, envelopes
    bridge::NativeClient* signer = nullptr;  // batch signing (in-app when null or failing)
    GraphSyncTrace* trace = nullptr;         // filled in when given
};

// The context over a ready or not yet ready native client.
[[nodiscard]] GraphSyncContext graphSyncContextOf(bridge::NativeClient& native,
                                                  NativeCrypto& crypto, Clock& clock);

// One launch of graph sync (one pass, one push) over a session its launcher owns.
//
// Requires: the session, the keystore and the context's pointees outlive the object.
class RemoteGraphSync {
public:
    RemoteGraphSync(std::shared_ptr<wtp::WtpSession> session,
                    graph::WillowKeystoreInterface& keystore, GraphSyncContext context);
    ~RemoteGraphSync();
    RemoteGraphSync(const RemoteGraphSync&) = delete;
    RemoteGraphSync& operator=(const RemoteGraphSync&) = delete;

    // A full pass, as a turn of the store's queue. Throws StateError "the server does not hide
    // .graph from other clients" before touching anything on a server without hidden roots, the
    // keystore's errors, and errors of the merge; request failures end in the summary.
    [[nodiscard]] QCoro::Task<GraphSyncSummary> runPass(fronts::StoreRef store,
                                                        willow::WillowAddress address,
                                                        GraphSyncProgress progress = {});
    // Pushes what changed since the last complete pass, as a turn of the store's queue; none
    // until a complete pass has recorded what the server holds. Throws as runPass.
    [[nodiscard]] QCoro::Task<std::optional<GraphSyncSummary>> pushDerivedChanges(
        fronts::StoreRef store, willow::WillowAddress address);
    // Throws StateError "the server does not hide .graph from other clients" when the session
    // has no setup yet or its setup did not offer hidden roots.
    void requireHiddenRoots() const;

    // Fetches and opens the payloads of `entries` in batches of 128 fetched at once, recording
    // each result into `collector` (failures by reason, atoms, entries held); once the session
    // is lost, what is left counts as failed under "connection lost". `progress` gets the number
    // handled after each batch. Requires: `collector` outlives the task.
    [[nodiscard]] QCoro::Task<void> fetchEntries(willow::WillowAddress address,
                                                 std::vector<willow::WillowEntry> entries,
                                                 fronts::GraphSyncPass& collector,
                                                 std::function<void(uint64_t fetched)> progress);

    [[nodiscard]] const std::shared_ptr<wtp::WtpSession>& session() const { return m_session; }

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
    std::shared_ptr<wtp::WtpSession> m_session;
};

// ---- The per-store queue ----------------------------------------------------------------------

// Graph sync passes, pushes of local changes and pushes after repairs of one store run one after
// another ("RemoteGraphSync._turns", which lives as long as the store object): `work` starts
// when every turn queued before it has ended, successfully or not; the caller sees the work's
// own result or failure. Different stores proceed independently. Never call from inside a turn
// of the same store: the inner turn would wait for the outer one.
template <typename T>
[[nodiscard]] QCoro::Task<T> serialiseSyncWorkFor(fronts::StoreRef store,
                                                  std::function<QCoro::Task<T>()> work) {
    return fronts::runSerialPerKey<T>(std::move(store), std::move(work));
}
template <typename T>
[[nodiscard]] QCoro::Task<T> serialiseGraphSyncFor(fronts::StoreRef store,
                                                   std::function<QCoro::Task<T>()> work) {
    return fronts::runSerialPerKey<T>(std::move(store), std::move(work));
}

// ---- After a pass -----------------------------------------------------------------------------

// The repairs after a pass that may have changed the store, given the store revision from
// before the pass: when the revision moved, custom fronts become members and members sharing a
// PluralKit UUID are merged; when those repairs wrote nothing, front events are rebuilt if a
// switch atom changed; when they wrote, the local changes are pushed through `sync` (handed over
// only after a complete pass) and front events are checked. Must not run inside a turn of the
// store. Requires: `sync` (may be null) outlives the task.
[[nodiscard]] QCoro::Task<void> afterGraphPass(fronts::StoreRef store,
                                               willow::WillowAddress address,
                                               std::set<std::string> changedNodeIds,
                                               RemoteGraphSync* sync, uint64_t revisionBefore,
                                               fronts::DerivationContext derivation);

// The quick pull of the scheduler on a session it opened (with hidden roots): one pass, then
// afterGraphPass; `save` is called with true when the store changed. `currentStore`, when given,
// names the store the address holds now: a store replaced while the pass waited gets no repairs
// and no save. The summary when complete, else none.
struct QuickPullHooks {
    std::function<QCoro::Task<void>(bool changed)> save;
    std::function<fronts::StoreRef()> currentStore;
    fronts::DerivationContext derivation;
};
[[nodiscard]] QCoro::Task<std::optional<GraphSyncSummary>> graphQuickPullTurn(
    fronts::StoreRef store, willow::WillowAddress address, std::shared_ptr<wtp::WtpSession> session,
    graph::WillowKeystoreInterface& keystore, GraphSyncContext context, QuickPullHooks hooks);
// The same over a graph sync already made for the session. Requires: `sync` outlives the task.
[[nodiscard]] QCoro::Task<std::optional<GraphSyncSummary>> graphQuickPullTurn(
    RemoteGraphSync& sync, fronts::StoreRef store, willow::WillowAddress address,
    QuickPullHooks hooks);

}  // namespace tambrel::sync
