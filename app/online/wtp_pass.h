#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "core/async/time_limit.h"
#include "core/clock.h"
#include "core/errors.h"
#include "fronts/front_derivation.h"
#include "graph/in_memory_graph_store.h"
#include "sync/remote_graph_sync.h"
#include "sync/remote_wtp_sync.h"
#include "willow/willow_address.h"

// One WTP pass: one system brought up to date with one peer over a session the caller opened
// and finishes. The pull stage runs graph sync when the server offers it, imports the cards,
// settles the store and pulls pictures and secrets; the push stage pushes the cards, then
// pictures and secrets when they changed since the last push. Online passes, manual passes,
// restores and LAN mirror passes all come through here.
//
// UI thread only; every step is awaited in order.

namespace tambrel::online {

// The pull part of a pass.
struct SyncPullResult {
    sync::LegacyImportSummary legacy;
    bool graphSyncRan = false;        // graph sync ran (offered, and the pass has graph steps)
    bool hiddenRootsOffered = false;  // the server's setup offered graph sync
    std::optional<sync::GraphSyncSummary> graph;
};

// The import was neither truncated nor lost its session nor has failures, and graph sync, when
// it ran, is complete too. Callers treat false as "sync did not finish".
[[nodiscard]] bool pullStageComplete(const SyncPullResult& pull);

struct SyncPassResult {
    SyncPullResult pull;
    std::optional<sync::CardPushResult> push;  // none when the push stage did not run
    int64_t imagesPushed = 0;

    [[nodiscard]] bool isComplete() const { return pullStageComplete(pull); }
};

// The graph sync steps of a pass, so that the entry pass is tested apart from graph sync and a
// pass without graph sync (the LAN mirror) still gets the repairs. Requires: lives as long as
// the pass.
class GraphPassSteps {
public:
    virtual ~GraphPassSteps() = default;
    // A full graph pass over the pass's session, as a turn of the store's queue.
    [[nodiscard]] virtual QCoro::Task<sync::GraphSyncSummary> pull(
        sync::StorePtr store, willow::WillowAddress address,
        std::function<void(uint64_t done, uint64_t total)> progress) = 0;
    // The repairs after a pull that may have changed the store since `revisionBefore`; with
    // `handOver` the graph sync may push what the repairs wrote.
    [[nodiscard]] virtual QCoro::Task<void> afterPass(sync::StorePtr store,
                                                      willow::WillowAddress address,
                                                      std::set<std::string> changedNodeIds,
                                                      bool handOver, uint64_t revisionBefore) = 0;
    // Pushes the graph changes made since the last complete graph pass.
    [[nodiscard]] virtual QCoro::Task<std::optional<sync::GraphSyncSummary>> pushDerivedChanges(
        sync::StorePtr store, willow::WillowAddress address) = 0;
    // The scheduler's quick pull: one graph pass and its repairs (sync::graphQuickPullTurn); the
    // summary when complete, else none.
    [[nodiscard]] virtual QCoro::Task<std::optional<sync::GraphSyncSummary>> quickPull(
        sync::StorePtr store, willow::WillowAddress address, sync::QuickPullHooks hooks) = 0;
};

// The steps over RemoteGraphSync on `session`. Requires: the session, keystore and context's
// pointees outlive the steps; `derivation` is asked at each repair.
[[nodiscard]] std::shared_ptr<GraphPassSteps> remoteGraphPassSteps(
    std::shared_ptr<sync::wtp::WtpSession> session, graph::WillowKeystoreInterface& keystore,
    sync::GraphSyncContext context, std::function<fronts::DerivationContext()> derivation);

// The per-store mark "online pictures pulled": pictures and secrets were pulled after a
// complete import, so later passes skip those pulls until the import sees new remote entries.
[[nodiscard]] bool picturesPulled(const graph::InMemoryGraphStore& store);

struct WtpPassOptions {
    // Each stage on its own must end within this, else the pass fails with TimeoutError. The
    // clock runs the limit's timer; both or neither.
    std::optional<int64_t> stageLimitMs;
    Clock* clock = nullptr;
    sync::CountProgress pullProgress;  // monotone across the stage
    sync::CountProgress pushProgress;
    std::function<void()> beforePush;  // once, just before the push stage
};

// The pull stage. `graph` may be null: no graph sync, no repairs (tests of the import alone).
// `onChange` is called with true when the pass changed the system's data, with false when only
// its sync bookkeeping changed; callers save the system.
[[nodiscard]] QCoro::Task<SyncPullResult> runPullStage(std::shared_ptr<sync::RemoteWtpSync> remote,
                                                       std::shared_ptr<GraphPassSteps> graph,
                                                       sync::StorePtr store,
                                                       willow::WillowAddress address,
                                                       sync::ChangeCallback onChange,
                                                       sync::CountProgress pullProgress = {});

// The whole pass: the pull stage; when neither the import nor graph sync lost the session, the
// before-push callback and the push stage. Failures of graph sync, the import, the settling and
// the card push (IncompletePushException) reach the caller; so does a stage time-out.
[[nodiscard]] QCoro::Task<SyncPassResult> runWtpPassForAddress(
    std::shared_ptr<sync::RemoteWtpSync> remote, std::shared_ptr<GraphPassSteps> graph,
    sync::StorePtr store, willow::WillowAddress address, sync::ChangeCallback onChange,
    WtpPassOptions options = {});

// The stage, within `limitMs` when given. The stage owns what it uses (shared pointers and
// copies), so one that runs on after its time is up stays sound until the session's end stops
// it; its late result is dropped.
template <typename T>
[[nodiscard]] QCoro::Task<T> withinStageLimit(QCoro::Task<T> stage, std::optional<int64_t> limitMs,
                                              Clock* clock, std::string what) {
    if (!limitMs || clock == nullptr) co_return co_await std::move(stage);
    auto limited = tambrel::withTimeLimit(*clock, *limitMs, std::move(stage), std::move(what));
    co_return co_await std::move(limited);
}

}  // namespace tambrel::online
