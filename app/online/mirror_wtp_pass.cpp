/*
 * Runs one system's pass over an open session and translates its result into the mirror's report.
 * The runner asks its parts for the store, the remote context, the pictures and the graph steps,
 * then either runs the full pull-and-push pass for a back up or the pull stage alone for the other
 * kinds, with a card push added for the full LAN pass. At the end the parts are wired to a
 * container, whose keystore and picture factory are looked up anew for each pass.
 */
#include "online/mirror_wtp_pass.h"

#include <set>
#include <utility>

#include "bridge/native_client.h"
#include "bridge/native_client_provider.h"
#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "graph/willow_keystore_interface.h"
#include "online/device_online_sync.h"
#include "online/mirror_session.h"
#include "online/online_entry_pass.h"
#include "sync/dripdrop_listing.h"
#include "sync/payload_transfer.h"
#include "sync/remote_graph_sync.h"
#include "sync/sealed_payload.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"

namespace tambrel::online {

// Merges the two halves of a pull, the legacy entries and the optional graph sync. A lost session
// or a short listing in either half marks the whole pull, and failures add up; without a graph
// half only the legacy values count.
MirrorPullSummary summarizePull(const SyncPullResult& pull) {
    MirrorPullSummary out;
    out.complete = pullStageComplete(pull);
    out.sessionLost = pull.legacy.sessionLost || (pull.graph && pull.graph->sessionLost);
    out.truncated = pull.legacy.truncated || (pull.graph && pull.graph->truncated);
    out.failed = pull.legacy.failed + (pull.graph ? pull.graph->failed : 0);
    // Sets count an id once even when both halves changed it: nodes {a, b} from one and {b, c}
    // from the other make 3, not 4.
    std::set<std::string> nodes = pull.legacy.changedNodeIds;
    std::set<std::string> edges = pull.legacy.changedEdgeIds;
    if (pull.graph) {
        nodes.insert(pull.graph->changedNodeIds.begin(), pull.graph->changedNodeIds.end());
        edges.insert(pull.graph->changedEdgeIds.begin(), pull.graph->changedEdgeIds.end());
    }
    out.changedCards = static_cast<int64_t>(nodes.size() + edges.size());
    // Entries that were fetched count as new even if they changed no card, so this can be true
    // while `changedCards` is 0.
    out.sawNewRemote = pull.legacy.fetched > 0 || pull.legacy.otherEntriesChanged ||
                       (pull.graph && pull.graph->applied > 0);
    // `serverEntries` is optional, and an empty optional never equals 0: a server that did not
    // tell its count is not taken for an empty one. A count of 0 is overruled by changed cards or
    // applied graph data.
    out.remoteHoldsNothing = pull.legacy.serverEntries == 0 && out.changedCards == 0 &&
                             !(pull.graph && pull.graph->applied > 0);
    return out;
}

MirrorPassRunner wtpMirrorPassRunner(WtpMirrorPassParts parts) {
    // Copies of the returned runner share one set of parts, so copying a runner does not copy the
    // functions or what they hold.
    auto shared = std::make_shared<WtpMirrorPassParts>(std::move(parts));
    return [shared](std::shared_ptr<sync::wtp::WtpSession> session, willow::WillowAddress address,
                    MirrorPassKind kind,
                    MirrorPassCallbacks callbacks) -> QCoro::Task<MirrorPassReport> {
        const std::shared_ptr<WtpMirrorPassParts> own = shared;  // outlives the runner's copy
        // Checked before the context is built, so a system that is not loaded fails before
        // anything is done on the session.
        sync::StorePtr store = own->store ? own->store(address) : nullptr;
        if (!store) throw StateError(QStringLiteral("That system is not loaded on this device."));
        sync::RemoteWtpSyncContext context = own->remote(session, kind);
        const bool manual = kind == MirrorPassKind::backUp || kind == MirrorPassKind::restore;
        // Pictures that the remote context already brings are kept; the factory only fills an
        // empty place. For the LAN kinds it is not called at all.
        if (manual && own->pictures && !context.images) context.images = own->pictures(session);
        auto remote = std::make_shared<sync::RemoteWtpSync>(std::move(context));
        std::shared_ptr<GraphPassSteps> graph = own->graph ? own->graph(session) : nullptr;
        sync::ChangeCallback onChange = [callbacks](bool changed) -> QCoro::Task<void> {
            if (callbacks.storeChanged) callbacks.storeChanged(changed);
            co_return;
        };
        auto report = [callbacks](SyncDirection direction) -> sync::CountProgress {
            // Without a progress callback the stages get an empty function, not a wrapper around
            // an empty one, which would throw when called.
            if (!callbacks.progress) return {};
            return [callbacks, direction](int64_t done, int64_t total) {
                callbacks.progress(direction, done, total);
            };
        };

        MirrorPassReport out;
        if (kind == MirrorPassKind::backUp) {
            WtpPassOptions options;
            options.pullProgress = report(SyncDirection::down);
            options.pushProgress = report(SyncDirection::up);
            options.beforePush = [callbacks] {
                // Switches the display to the upward direction before any push count is known; the
                // empty values mean unknown, not zero.
                if (callbacks.progress) callbacks.progress(SyncDirection::up, {}, {});
            };
            auto passing = runWtpPassForAddress(remote, graph, store, address, onChange, options);
            const SyncPassResult result = co_await std::move(passing);
            // A missing push result means the pull stopped the pass. It becomes an exception that
            // carries the pull, so a back up that sent nothing is not reported as done.
            if (!result.push) throw IncompleteSyncException(result.pull);
            out.pull = summarizePull(result.pull);
            // Adds up all that went out: 3 cards, 2 pictures and no graph half give 5. The graph's
            // pushes are recorded in the pull result, because its steps run in that stage.
            out.pushed = result.push->pushed + result.imagesPushed +
                         (result.pull.graph ? result.pull.graph->pushed : 0);
            co_return out;
        }
        auto pulling =
            runPullStage(remote, graph, store, address, onChange, report(SyncDirection::down));
        const SyncPullResult pull = co_await std::move(pulling);
        out.pull = summarizePull(pull);
        if (kind == MirrorPassKind::restore) {
            // Only a restore turns an incomplete pull into an exception. The LAN kinds carry on
            // and leave it to the caller to read `out.pull`.
            if (!out.pull.complete) throw IncompleteSyncException(pull);
            co_return out;
        }
        // Only a lost session prevents the push, as there is nothing left to send on. A short
        // listing or unreadable cards do not, unlike in a back up. When the push is skipped,
        // `pushed` stays empty, which differs from a push that sent 0.
        if (kind == MirrorPassKind::lanFull && !out.pull.sessionLost) {
            auto pushing = remote->pushCards(store, address, report(SyncDirection::up));
            const sync::CardPushResult pushed = co_await std::move(pushing);
            out.pushed = pushed.pushed;
        }
        co_return out;
    };
}

// ---- The container's pass -----------------------------------------------------------------------

MirrorPassRunner buildMirrorPassRunner(state::Ref& ref) {
    // The functions below outlive `ref`, so they capture the container itself, which has to
    // outlive the runner.
    state::Container* container = &ref.container();
    // The crypto the graph steps use, kept with the runner for the container's life.
    std::shared_ptr<bridge::NativeClient> native = ref.read(bridge::nativeClientProvider);
    // Built on a reference to the client; the shared pointer captured below keeps that client
    // alive along with the runner.
    auto crypto = std::make_shared<sync::NativeClientCrypto>(*native);
    auto sessions = std::make_shared<MirrorSessions>(*container);
    // The device id names the atoms the front repairs write; "unknown" stands in until the
    // background read has it.
    const std::shared_ptr<const std::string> deviceId = deviceIdOf(*container);

    WtpMirrorPassParts parts;
    parts.store = [sessions](const willow::WillowAddress& address) {
        return sessions->storeFor(address);
    };
    parts.remote = [container, native](std::shared_ptr<sync::wtp::WtpSession> session,
                                       MirrorPassKind) {
        // Read at each pass and not once at build time; without a keystore the pass throws here,
        // before a remote is made.
        auto keystore = container->read(graph::willowKeystoreProvider);
        if (!keystore) throw graph::WillowKeystoreException(graph::kKeystoreNotInstalledMessage);
        Clock& clock = *container->read(systems::clockProvider);
        sync::RemoteWtpSyncContext context;
        context.session = std::move(session);
        context.keystore = keystore;
        context.clock = &clock;
        context.listing = sync::listingContextOf(*native, clock);
        context.verification = sync::payloadVerificationOf(*native);
        // Pictures join the manual passes through `pictures`; the LAN mirror exchanges them
        // after its pass, on the same session, when their outgoing fingerprint changed.
        return context;
    };
    parts.graph = graphPassStepsFor(*container, native, crypto, deviceId);
    parts.pictures = [container](std::shared_ptr<sync::wtp::WtpSession> session)
        -> std::shared_ptr<sync::PassSideSync> {
        // An empty factory gives null, and the pass then runs without pictures. A factory that
        // throws fails the pass.
        const ImageSideSyncFactory make = container->read(imageSideSyncFactoryProvider);
        return make ? make(std::move(session)) : nullptr;
    };
    return wtpMirrorPassRunner(std::move(parts));
}

}  // namespace tambrel::online
