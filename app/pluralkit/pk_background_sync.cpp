/*
 * Builds one background schedule per container through a provider; the free functions look it up
 * there on each call. The pass handed to the schedule runs the reconciler, and the hold callback
 * asks the sync job state, the pending front conflict and the undo history whether passes must
 * wait. A listener on the on/off switch starts or stops the schedule. Separately, the status
 * binder listens to the sync job state and turns it into the PluralKit row of the status registry.
 * Both listeners keep a plain pointer to the container, so it must outlive their subscriptions.
 */
#include "pluralkit/pk_background_sync.h"

#include "core/log.h"
#include "core/preferences/preference_providers.h"
#include "fronts/pending_front_conflict.h"
#include "history/history_providers.h"
#include "history/history_stack.h"
#include "online/sync_status.h"
#include "pluralkit/pk_reconcile.h"
#include "systems/clock_provider.h"
#include "systems/member_service.h"

namespace tambrel::pluralkit {

// Any one of the three reasons is enough. They are read, not watched, so a change in one of them
// does not rebuild the schedule; the answer is simply worked out afresh whenever the hold callback
// runs.
bool pkBackgroundPassesHeld(state::Ref& ref) {
    if (systems::isSyncJobRunning(ref.read(systems::syncNotifierProvider).kind)) return true;
    if (ref.read(fronts::pendingFrontConflictProvider).has_value()) return true;
    // The history stack may be null, and then it gives no reason to hold.
    const auto history = ref.read(history::historyStackProvider);
    return history && history->syncPaused();
}

const state::Provider<std::shared_ptr<fronts::PkBackgroundSync>> pkBackgroundSyncProvider{
    "pkBackgroundSyncProvider", [](state::Ref& ref) {
        Clock& clock = *ref.read(systems::clockProvider);
        const std::shared_ptr<PkReconciler> reconciler = ref.read(pkReconcilerProvider);
        auto pass = [reconciler]() -> QCoro::Task<void> {
            auto reconciling = reconciler->reconcileAllSystemsOnce();
            co_await std::move(reconciling);
        };
        auto hold = [ref]() mutable { return pkBackgroundPassesHeld(ref); };
        auto sync = std::make_shared<fronts::PkBackgroundSync>(clock, std::move(pass),
                                                               std::move(hold));
        // The weak pointer lets this callback stop the schedule without itself keeping it alive.
        ref.onDispose([held = std::weak_ptr(sync)] {
            if (const auto s = held.lock()) s->stop();
        });
        return sync;
    }};

void startPkBackgroundSyncOnce(state::Container& container) {
    const auto sync = container.read(pkBackgroundSyncProvider);
    // Without this check a repeated call would kick another burst. Below, start must come before
    // kick, because a kick does nothing on a schedule that is not started.
    if (sync->started()) return;
    sync->start();
    sync->kick();
}

void stopPkBackgroundSync(state::Container& container) {
    container.read(pkBackgroundSyncProvider)->stop();
}

void kickPkBackgroundSync(state::Container& container) {
    container.read(pkBackgroundSyncProvider)->kick();
}

void resumePkBackgroundSync(state::Container& container) {
    container.read(pkBackgroundSyncProvider)->resume();
}

state::Subscription followPkBackgroundSyncSwitch(state::Container& container) {
    state::Container* held = &container;
    state::ListenOptions options;
    // A switch that is already loaded as on starts the schedule right here, without waiting for a
    // change.
    options.fireImmediately = true;
    return container.listen(
        pkBackgroundSyncEnabledProvider,
        [held](const bool& on) {
            // Before the load the switch reads its default, off, which stops nothing running;
            // the load's value arrives as a change.
            if (on) {
                startPkBackgroundSyncOnce(*held);
            } else {
                stopPkBackgroundSync(*held);
            }
        },
        options);
}

// ---- Status --------------------------------------------------------------------------------

namespace {

// Whether any system of this device holds a PluralKit token. Without a lookup to ask, the row
// keeps what the job states say.
bool pkConnectedAnywhere(state::Container& container) {
    const auto lookup = container.read(systems::pkConnectionLookupProvider);
    if (!lookup) return true;
    // One entry in the map settles it; neither its address nor its token text is looked at.
    if (lookup->tokensByAddress && !lookup->tokensByAddress().empty()) return true;
    if (!lookup->tokenFor) return false;
    // An empty map is not yet a no: the lookup is also asked without an address, and an empty
    // token counts as none.
    const std::optional<std::string> token = lookup->tokenFor(std::nullopt);
    return token && !token->empty();
}

}  // namespace

void PkStatusBinder::report(state::Container& container, const systems::SyncJobState& state) {
    using online::SyncProviderHealth;
    using systems::SyncJobKind;
    if (state.source != systems::SyncJobSource::PluralKit) return;
    auto& registry = container.notifier(online::syncStatusRegistryProvider);
    constexpr auto kId = online::SyncProviderId::pluralkit;
    switch (state.kind) {
        case SyncJobKind::SyncAwaitingReview:
            registry.report(kId, SyncProviderHealth::error, "PluralKit: member pairing needed");
            return;
        case SyncJobKind::SyncFailed:
            // A connect that failed left no connection behind: PluralKit is not set up, and the
            // sheet must not list it as if it were. The failure itself was said where it ran.
            if (!pkConnectedAnywhere(container)) {
                // The true makes the missing message replace the row's old one. Reports that leave
                // it out, such as the busy one, keep the text: SyncApplying after a review shows
                // busy with "member pairing needed" still there.
                registry.report(kId, SyncProviderHealth::offline, std::nullopt, true);
                return;
            }
            registry.report(kId, SyncProviderHealth::error, "PluralKit: " + state.message);
            return;
        case SyncJobKind::SyncCompleted:
            // The last argument stamps the row with the time of this report. Other reports pass no
            // time, and the idle one leaves an earlier stamp standing.
            registry.report(kId, SyncProviderHealth::idle, std::nullopt, true,
                            container.read(systems::clockProvider)->nowMs());
            return;
        case SyncJobKind::SyncStarted:
        case SyncJobKind::SyncImportProgress:
        case SyncJobKind::SyncApplying:
            registry.report(kId, SyncProviderHealth::busy);
            return;
        case SyncJobKind::SyncIdle:
            registry.report(kId,
                            pkConnectedAnywhere(container) ? SyncProviderHealth::idle
                                                           : SyncProviderHealth::offline,
                            std::nullopt, true);
            return;
    }
}

state::Subscription PkStatusBinder::bind(state::Container& container) {
    // Offline is reported before listening because the listener fires at once: a PluralKit job
    // state that already exists must land on top of this default, not be overwritten by it.
    container.notifier(online::syncStatusRegistryProvider)
        .report(online::SyncProviderId::pluralkit, online::SyncProviderHealth::offline);
    state::Container* held = &container;
    state::ListenOptions options;
    options.fireImmediately = true;
    return container.listen(
        systems::syncNotifierProvider,
        [held](const systems::SyncJobState& state) { report(*held, state); }, options);
}

}  // namespace tambrel::pluralkit
