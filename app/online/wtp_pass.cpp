/*
 * Runs a sync pass in two stages, a pull and then a push that is skipped when the pull lost the
 * session. The pull stage chains the graph pull, its repairs, the import, a second round of
 * repairs, the change notification and the picture and secret pulls, all awaited in order. Store
 * versions noted between the steps tell later ones whether anything was written.
 * RemoteGraphPassSteps supplies the graph steps from one RemoteGraphSync, and a per-store mark
 * lets later passes skip the picture and secret pulls.
 */
#include "online/wtp_pass.h"

#include <exception>
#include <utility>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "fronts/sync_pass.h"
#include "sync/wtp/wtp_session.h"

namespace tambrel::online {

namespace {

constexpr const char* kTag = "online-sync";

// One table for the whole process, built on first use. A store without an entry reads as not
// pulled.
const drop::StoreTable<bool>& picturesPulledTable() {
    static const drop::StoreTable<bool> table("online pictures pulled");
    return table;
}

// Logs a failure instead of passing it on, so a failed picture pull stops neither the secret pull
// nor the pass. `side` and `address` are references held across the wait, so the task must be
// awaited while both still exist.
QCoro::Task<void> pullSide(const std::shared_ptr<sync::PassSideSync>& side,
                           const willow::WillowAddress& address, const char* what) {
    if (!side) co_return;
    try {
        (void)co_await side->pull(address);
    } catch (const std::exception& e) {
        log(kTag, std::string(what) + " pull failed: " + e.what());
    }
}

// The steps share m_sync, so pushDerivedChanges works on the same object that ran the pull. The
// object must live until its tasks end, since they use its members.
class RemoteGraphPassSteps final : public GraphPassSteps {
public:
    RemoteGraphPassSteps(std::shared_ptr<sync::wtp::WtpSession> session,
                         graph::WillowKeystoreInterface& keystore, sync::GraphSyncContext context,
                         std::function<fronts::DerivationContext()> derivation)
        : m_sync(std::move(session), keystore, std::move(context)),
          m_derivation(std::move(derivation)) {}

    QCoro::Task<sync::GraphSyncSummary> pull(
        sync::StorePtr store, willow::WillowAddress address,
        std::function<void(uint64_t, uint64_t)> progress) override {
        co_return co_await m_sync.runPass(std::move(store), address, std::move(progress));
    }
    QCoro::Task<void> afterPass(sync::StorePtr store, willow::WillowAddress address,
                                std::set<std::string> changedNodeIds, bool handOver,
                                uint64_t revisionBefore) override {
        // Every argument is a named value first: temporaries inside a co_await expression are
        // not kept safely across the suspension by every compiler this builds with.
        fronts::DerivationContext derivation =
            m_derivation ? m_derivation() : fronts::DerivationContext{};
        // Null when the caller does not allow the hand-over; runPullStage allows it only after a
        // complete graph pass.
        sync::RemoteGraphSync* handedOver = handOver ? &m_sync : nullptr;
        auto repairing = sync::afterGraphPass(std::move(store), address, std::move(changedNodeIds),
                                              handedOver, revisionBefore, std::move(derivation));
        co_await std::move(repairing);
    }
    QCoro::Task<std::optional<sync::GraphSyncSummary>> pushDerivedChanges(
        sync::StorePtr store, willow::WillowAddress address) override {
        co_return co_await m_sync.pushDerivedChanges(std::move(store), address);
    }
    QCoro::Task<std::optional<sync::GraphSyncSummary>> quickPull(
        sync::StorePtr store, willow::WillowAddress address, sync::QuickPullHooks hooks) override {
        // Asked anew for each quick pull, and it replaces a derivation the caller put in the
        // hooks. Without the function the caller's value stays.
        if (m_derivation) hooks.derivation = m_derivation();
        auto pulling =
            sync::graphQuickPullTurn(m_sync, std::move(store), address, std::move(hooks));
        co_return co_await std::move(pulling);
    }

private:
    sync::RemoteGraphSync m_sync;
    std::function<fronts::DerivationContext()> m_derivation;
};

}  // namespace

std::shared_ptr<GraphPassSteps> remoteGraphPassSteps(
    std::shared_ptr<sync::wtp::WtpSession> session, graph::WillowKeystoreInterface& keystore,
    sync::GraphSyncContext context, std::function<fronts::DerivationContext()> derivation) {
    return std::make_shared<RemoteGraphPassSteps>(std::move(session), keystore, std::move(context),
                                                  std::move(derivation));
}

bool pullStageComplete(const SyncPullResult& pull) {
    const sync::LegacyImportSummary& l = pull.legacy;
    const bool importClean = !l.truncated && !l.sessionLost && l.failed == 0 && l.failures.empty();
    if (!importClean) return false;
    // A graph sync that ran but left no summary counts as incomplete. One that did not run leaves
    // the answer to the import alone.
    if (pull.graphSyncRan) return pull.graph && pull.graph->isComplete();
    return true;
}

bool picturesPulled(const graph::InMemoryGraphStore& store) {
    const bool* mark = picturesPulledTable().find(store);
    return mark != nullptr && *mark;
}

QCoro::Task<SyncPullResult> runPullStage(std::shared_ptr<sync::RemoteWtpSync> remote,
                                         std::shared_ptr<GraphPassSteps> graph,
                                         sync::StorePtr store, willow::WillowAddress address,
                                         sync::ChangeCallback onChange,
                                         sync::CountProgress pullProgress) {
    SyncPullResult out;
    // The version up to which changes have been reported through onChange. beforeImport below is
    // separate: it marks where the import's own repairs start.
    uint64_t notedVersion = store->version();
    // Read before any pull, so that notifyAfterPull can compare against the state at the start of
    // the stage.
    const uint64_t bridgeRevision = sync::legacyBridgeStateFor(store).revision();
    const auto& setup = remote->session().setup();
    out.hiddenRootsOffered = setup && setup->offersHiddenRoots();
    out.graphSyncRan = graph != nullptr && out.hiddenRootsOffered;

    // Both progress callbacks hold this by reference, so they must not be called once this
    // coroutine has ended.
    int64_t graphTotal = 0;
    if (out.graphSyncRan) {
        auto progress = [&graphTotal, pullProgress](uint64_t done, uint64_t total) {
            graphTotal = static_cast<int64_t>(total);
            if (pullProgress) pullProgress(static_cast<int64_t>(done), graphTotal);
        };
        out.graph = co_await graph->pull(store, address, progress);
        // What graph sync brought may sit in subspaces the import has not searched.
        if (out.graph->applied > 0) fronts::forgetDiscoveredAt(*store);
        if (store->version() != notedVersion) {
            auto repairing = graph->afterPass(store, address, out.graph->changedNodeIds,
                                              out.graph->isComplete(), notedVersion);
            co_await std::move(repairing);
            if (onChange) co_await onChange(true);
            // Read again after the repairs and the callback, so the closing notification does not
            // count these changes a second time.
            notedVersion = store->version();
        }
    }
    const bool graphComplete = out.graphSyncRan && out.graph->isComplete();

    const uint64_t beforeImport = store->version();
    sync::CountProgress shifted;
    if (pullProgress) {
        // Puts the import's counts behind those of the graph pull: after a graph total of 40, an
        // import at 3 of 10 is shown as 43 of 50, so the progress does not fall back.
        shifted = [pullProgress, &graphTotal](int64_t done, int64_t total) {
            pullProgress(done + graphTotal, total + graphTotal);
        };
    }
    auto importing = remote->legacyImport(store, address, shifted);
    out.legacy = co_await std::move(importing);
    // The repairs and the side pulls are skipped, but the notification still runs, so that what
    // was stored before the loss can be saved.
    if (out.legacy.sessionLost) {
        co_await sync::notifyAfterPull(*store, notedVersion, bridgeRevision, onChange);
        co_return out;
    }

    // Runs without graph sync too; graphComplete is then false, so the repairs get nothing to hand
    // over to.
    if (graph) {
        auto repairing = graph->afterPass(store, address, out.legacy.changedNodeIds, graphComplete,
                                          beforeImport);
        co_await std::move(repairing);
        // Pushes only if the import or its repairs wrote something. An incomplete graph pass
        // pushes nothing here.
        if (store->version() != beforeImport && graphComplete) {
            (void)co_await graph->pushDerivedChanges(store, address);
        }
    }
    co_await sync::notifyAfterPull(*store, notedVersion, bridgeRevision, onChange);

    const bool graphLost = out.graphSyncRan && out.graph->sessionLost;
    if (remote->hasSideSync() && !graphLost) {
        // A marked store enters only when the import saw other entries change. A truncated import
        // or one with failures stores false below, so the next pass that gets here pulls again.
        if (out.legacy.otherEntriesChanged || !picturesPulled(*store)) {
            co_await pullSide(remote->context().images, address, "picture");
            co_await pullSide(remote->context().secrets, address, "secret");
            picturesPulledTable().set(store, !out.legacy.truncated && out.legacy.failed == 0 &&
                                                 out.legacy.failures.empty());
        }
    }
    co_return out;
}

QCoro::Task<SyncPassResult> runWtpPassForAddress(std::shared_ptr<sync::RemoteWtpSync> remote,
                                                 std::shared_ptr<GraphPassSteps> graph,
                                                 sync::StorePtr store,
                                                 willow::WillowAddress address,
                                                 sync::ChangeCallback onChange,
                                                 WtpPassOptions options) {
    SyncPassResult out;
    // Shared pointers and options are copied, not moved, because the push stage needs them again.
    // Each stage gets the full limit: with 60000 ms, the two together may take up to 120000 ms. A
    // time-out throws at the await, so the push never starts.
    auto pulling = withinStageLimit(
        runPullStage(remote, graph, store, address, onChange, options.pullProgress),
        options.stageLimitMs, options.clock, "the pull stage");
    out.pull = co_await std::move(pulling);
    const bool lost =
        out.pull.legacy.sessionLost || (out.pull.graphSyncRan && out.pull.graph->sessionLost);
    // Only a lost session ends the pass here. Single failed entries make the pass incomplete, yet
    // the push still runs.
    if (lost) co_return out;

    // Must come before pushStage is called, since a QCoro task starts running as soon as it is
    // created.
    if (options.beforePush) options.beforePush();
    // Captures nothing and takes all it needs as parameters, which live in the coroutine's own
    // frame. Captures would belong to the lambda object, which is gone if a time-out leaves this
    // function while the push runs on.
    auto pushStage =
        [](std::shared_ptr<sync::RemoteWtpSync> r, sync::StorePtr s, willow::WillowAddress a,
           sync::CountProgress progress) -> QCoro::Task<std::pair<sync::CardPushResult, int64_t>> {
        co_return co_await r->pushPhase(std::move(s), a, std::move(progress));
    };
    auto pushing = withinStageLimit(pushStage(remote, store, address, options.pushProgress),
                                    options.stageLimitMs, options.clock, "the push stage");
    auto pushed = co_await std::move(pushing);
    out.push = pushed.first;
    out.imagesPushed = pushed.second;
    co_return out;
}

}  // namespace tambrel::online
