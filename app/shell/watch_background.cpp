/*
 * Applies the switches a wearable queued while no window was open, then refreshes what depends on
 * them. watchBackgroundMain boots the foundations and hands the container to
 * runWatchBackgroundBudgeted, which starts the work through runTracked and waits on a Budget that
 * the end of the work or a timer wakes. Cancelling is cooperative: the copies of a
 * WatchCancelToken share one flag, and the work tests it after its waits. The container has to
 * outlive the work, so the budgeted run returns only once the work has marked itself done.
 */
#include "shell/watch_background.h"

#include <QtCore/QTimer>
#include <coroutine>
#include <exception>
#include <vector>

#include "core/async/task_helpers.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/secure_storage/secret_service_storage.h"
#include "fronts/front_service.h"
#include "history/boot_hydration.h"
#include "history/boot_migration.h"
#include "persistence/graph_persistence_provider.h"
#include "sharing/projection_publish.h"
#include "sharing/watch_bridge.h"
#include "sharing/watch_platform.h"
#include "sharing/watch_requests.h"
#include "shell/boot_sequence.h"
#include "shell/build_info.h"
#include "shell/import_result.h"
#include "shell/shell_boot_steps.h"
#include "shell/subsystem_steps.h"
#include "shell/watch_intake.h"
#include "systems/clock_provider.h"
#include "systems/sync_notifier.h"
#include "systems/system_session.h"

namespace tambrel::shell {

namespace {

constexpr const char* kTag = "watch-bg";

// Turns the flag into an exception, so a stop unwinds through the nested coroutines up to
// runTracked, which ends it quietly. The calls follow a co_await because the flag can change while
// the work is suspended.
void stopIfCancelled(const WatchCancelToken& token) {
    if (token.cancelled()) throw WatchRunCancelled();
}

std::string nsHex(const willow::WillowAddress& address) { return address.namespace_hex(); }

// The second line of a failure: C++ keeps no stack for a caught exception, so the line names
// what was thrown and where in the run it happened.
std::string thrownAt(const std::exception_ptr& error, const std::string& where) {
    // Starts with a line break because callers append it straight to their message.
    return "\n  thrown: " + describeException(error) + "\n  at: " + where;
}

// The switch a queued item carries: its member ids and, when given, the time, event id,
// upstream targets, protocol version, id namespace and system address.
sharing::WatchSwitchRequest switchOf(const sharing::WatchQueueItem& item) {
    const Json& f = item.fields;
    sharing::WatchSwitchRequest r;
    const auto ids = f.find("memberIds");
    // Member ids are the one mandatory field: a missing list or a non-text entry fails the whole
    // item, since a switch with some members left out would front the wrong set. An empty array
    // passes and gives a switch with no members.
    if (ids == f.end() || !ids->is_array()) throw FormatError("a watch switch without member ids");
    for (const Json& id : *ids) {
        if (!id.is_string()) throw FormatError("a watch switch member id is not a text");
        r.memberIds.push_back(id.get<std::string>());
    }
    // The optional fields are lenient: a value of another type, such as the text "12" or the
    // number 1.5 here, is ignored and the request keeps its default.
    if (const auto t = f.find("timeMs"); t != f.end() && t->is_number_integer()) {
        r.timeMs = t->get<int64_t>();
    }
    if (const auto e = f.find("eventId"); e != f.end() && e->is_string()) {
        r.eventId = e->get<std::string>();
    }
    if (const auto u = f.find("upstreamTargets"); u != f.end() && u->is_array()) {
        for (const Json& t : *u) {
            // A target that is not text is skipped on its own, while the rest of the list is kept.
            if (t.is_string()) r.upstreamTargets.push_back(t.get<std::string>());
        }
    }
    if (const auto v = f.find("protocolVersion"); v != f.end() && v->is_number_integer()) {
        r.protocolVersion = v->get<int>();
    }
    if (const auto n = f.find("idNamespace"); n != f.end() && n->is_string()) {
        r.idNamespace = n->get<std::string>();
    }
    if (const auto a = f.find("systemAddress"); a != f.end() && a->is_string()) {
        r.systemAddress = a->get<std::string>();
    }
    return r;
}

// The state of one budgeted run, owned by the run's frame: whether the work has ended, and the
// run waiting for that or for the budget. Every wake-up comes from the event loop (a timer of
// `timers`, which go with it), never from inside the work, so the run never ends the work's
// frame while that still runs.
struct Budget {
    bool done = false;
    std::coroutine_handle<> waiter;
    QObject timers;

    void wake() {
        // Two timers can call this, and the later one may find nobody waiting.
        if (!waiter) return;
        // The handle is copied and the member cleared before resuming, because the resumed run may
        // store a new waiter, or finish and destroy this Budget. Nothing here may touch a member
        // after resume().
        const std::coroutine_handle<> h = waiter;
        waiter = {};
        h.resume();
    }
};

struct BudgetAwait {
    Budget* budget;
    // Work that ended before the run got here is not waited for; suspending then would rely on a
    // wake-up that may already have been spent.
    bool await_ready() const noexcept { return budget->done; }
    void await_suspend(std::coroutine_handle<> h) { budget->waiter = h; }
    void await_resume() const noexcept {}
};

// Owns the work's task and absorbs whatever it throws, so awaiting the tracked task later does not
// rethrow a failure of the work.
QCoro::Task<void> runTracked(QCoro::Task<void> work, Budget* budget) {
    try {
        co_await std::move(work);
    } catch (const WatchRunCancelled&) {
        // Stopped at a check after the budget ran out: nothing to report.
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        log(LogLevel::Error, kTag,
            "failed: " + errorMessage(error) + thrownAt(error, "the background work"));
    }
    // The flag is set before the wake-up is scheduled, so the woken run sees it. The zero timer
    // defers the resume to the event loop, by which time this coroutine has finished.
    budget->done = true;
    QTimer::singleShot(0, &budget->timers, [budget] { budget->wake(); });
}

}  // namespace

QCoro::Task<std::string> publishActiveProjection(state::Container& container) {
    // The publisher is kept in this frame until the outcome has arrived, as the publishing task
    // runs on it.
    const std::unique_ptr<sharing::ProjectionPublish> service =
        sharing::createProjectionPublish(container);
    QCoro::Task<sharing::ProjectionPublishOutcome> publishing = service->publishProjection();
    const sharing::ProjectionPublishOutcome outcome = co_await std::move(publishing);
    co_return outcome.toText();
}

std::string WatchBackgroundReport::toText() const {
    return "WatchBackgroundReport(applied " + std::to_string(applied) + " of " +
           std::to_string(total) + ")";
}

QCoro::Task<void> hydrateStoredSystems(state::Container& container, WatchCancelToken token) {
    const std::shared_ptr<persistence::GraphPersistence> stored =
        container.read(persistence::graphPersistenceProvider);
    const std::shared_ptr<systems::SystemRegistry> registry =
        container.read(systems::systemRegistryProvider);
    if (!stored) co_return;
    QCoro::Task<bool> any = history::hasAnyGraph(*stored);
    const bool hasAny = co_await std::move(any);
    stopIfCancelled(token);
    if (!hasAny) co_return;
    QCoro::Task<std::vector<willow::WillowAddress>> listing = history::listAddresses(*stored);
    const std::vector<willow::WillowAddress> addresses = co_await std::move(listing);
    stopIfCancelled(token);
    // A store loaded here gets what the window's start-up gives it (the member merge, the
    // front-event staleness check), stamped with the container's clock.
    history::HydrationHooks hooks = container.read(importPassesProvider).hydration;
    // A clock already in the hooks wins; the container's clock only fills a gap.
    if (hooks.clock == nullptr) hooks.clock = container.read(systems::clockProvider);
    for (const willow::WillowAddress& address : addresses) {
        // A system with a store is skipped, so its live state is not loaded a second time.
        if (registry->storeFor(address)) continue;
        try {
            QCoro::Task<systems::StoreRef> loading =
                history::hydrateSystem(stored, registry, address, hooks);
            (void)co_await std::move(loading);
        } catch (...) {
            log(LogLevel::Error, kTag,
                "hydrate failed for " + nsHex(address) + ": " +
                    errorMessage(std::current_exception()));
        }
        // This check stays outside the try: inside it, the catch-all would log the cancellation as
        // a failed load and go on to the next system.
        stopIfCancelled(token);
    }
}

QCoro::Task<WatchBackgroundReport> drainWatchQueue(state::Container& container,
                                                   WatchCancelToken token) {
    const std::shared_ptr<sharing::WatchPlatform> platform =
        container.read(sharing::watchPlatformProvider);
    QCoro::Task<std::vector<sharing::WatchQueueItem>> reading = platform->readQueue();
    const std::vector<sharing::WatchQueueItem> queue = co_await std::move(reading);
    stopIfCancelled(token);
    std::vector<sharing::WatchQueueItem> switches;
    for (const auto& item : queue) {
        // Items of another kind are neither counted nor acknowledged by this function.
        if (item.kind == sharing::kWatchSwitchKind) switches.push_back(item);
    }
    WatchBackgroundReport report;
    report.total = static_cast<int>(switches.size());
    // With no switch to apply, the costlier loading of stored systems is skipped, and so is the
    // bridge refresh.
    if (switches.empty()) co_return report;

    QCoro::Task<void> hydrating = hydrateStoredSystems(container, token);
    co_await std::move(hydrating);
    stopIfCancelled(token);
    systems::SyncNotifier& notifier = container.notifier(systems::syncNotifierProvider);

    std::vector<int64_t> applied;
    for (const auto& item : switches) {
        try {
            const sharing::WatchSwitchRequest request = switchOf(item);
            QCoro::Task<WatchSwitchTarget> checking =
                watchSwitchTarget(container, request.systemAddress);
            const WatchSwitchTarget target = co_await std::move(checking);
            stopIfCancelled(token);
            // Wait and Drop both count as failures here. The item's number is not added to the
            // applied list, and the log names the answer, for example "WatchSwitchTarget.wait".
            if (target != WatchSwitchTarget::Apply) {
                // data() is usable as a terminated string only because toText returns views of
                // whole literals.
                throw StateError(QString::fromUtf8(toText(target).data()));
            }
            QCoro::Task<bool> applying = applyWatchSwitch(container, request);
            const bool done = co_await std::move(applying);
            stopIfCancelled(token);
            if (!done) throw StateError(QStringLiteral("the switch was rejected"));
            applied.push_back(item.seq);
        } catch (const WatchRunCancelled&) {
            // Passed on ahead of the catch-all, which would otherwise log the stop as a failure of
            // this item and carry on with the next one.
            throw;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            const auto address = item.fields.find("systemAddress");
            // One bad item costs only itself. A failing item 7 without an address is logged as
            // "watch_switch seq 7 for the active system".
            log(LogLevel::Error, kTag,
                "apply failed for seq " + std::to_string(item.seq) + ": " + errorMessage(error) +
                    thrownAt(error, "watch_switch seq " + std::to_string(item.seq) + " for " +
                                        (address != item.fields.end() && address->is_string()
                                             ? "system " + address->get<std::string>()
                                             : std::string("the active system"))));
        }
    }
    // With items 5, 6 and 7 queued and 6 failing, the list is {5, 7} and the report reads "applied
    // 2 of 3".
    report.applied = static_cast<int>(applied.size());
    // The applied numbers go to the bridge before the waits below, so a budget that runs out
    // during the pushes does not hold them back.
    sharing::refreshWatchBridge(container, applied);

    // Pushes that the switches started are awaited here, since the headless run disposes the
    // container soon after this work ends.
    if (const std::shared_ptr<fronts::FrontService> fronts = notifier.frontService()) {
        QCoro::Task<void> pushes = fronts->pendingPushes();
        co_await std::move(pushes);
        stopIfCancelled(token);
    }
    if (!applied.empty()) {
        // The switches are already applied at this point, so a failed rebuild is logged and the
        // report is still returned.
        try {
            QCoro::Task<void> pushing = sharing::pushWatchDirectory(container);
            co_await std::move(pushing);
        } catch (...) {
            log(LogLevel::Error, kTag,
                "directory rebuild failed: " + errorMessage(std::current_exception()));
        }
        stopIfCancelled(token);
    }
    co_return report;
}

// The container and options are held by reference across suspensions, so the caller must keep both
// alive until the task ends; the budgeted run passes its own by-value copy of the options.
QCoro::Task<void> runWatchBackgroundWork(state::Container& container, WatchCancelToken token,
                                         const WatchBackgroundOptions& options) {
    QCoro::Task<WatchBackgroundReport> draining = drainWatchQueue(container, token);
    const WatchBackgroundReport report = co_await std::move(draining);
    log(LogLevel::Info, kTag, report.toText());
    // An empty function switches publishing off, and a run that applied nothing leaves the
    // projection as it is.
    if (report.applied <= 0 || !options.publishProjection) co_return;
    try {
        QCoro::Task<std::string> publishing = options.publishProjection(container);
        const std::string outcome = co_await std::move(publishing);
        log(LogLevel::Info, kTag, "projection: " + outcome);
    } catch (...) {
        log(LogLevel::Error, kTag,
            "projection publish failed: " + errorMessage(std::current_exception()));
    }
    stopIfCancelled(token);
}

QCoro::Task<void> runWatchBackgroundBudgeted(state::Container& container,
                                             WatchBackgroundOptions options) {
    WatchCancelToken token;
    // Declared before the tracked task, so it is destroyed after it; runTracked keeps a raw
    // pointer to it.
    const auto budget = std::make_unique<Budget>();
    const int64_t budgetMs = options.budgetMs;
    QCoro::Task<void> tracked =
        runTracked(runWatchBackgroundWork(container, token, options), budget.get());
    Budget* b = budget.get();
    QTimer::singleShot(std::chrono::milliseconds(budgetMs), &budget->timers, [b] { b->wake(); });
    co_await BudgetAwait{b};
    // The wake-up does not say who sent it, so the flag decides: work ending after 3 s of a 20 s
    // budget is done and skips this block, while a timer firing first finds it unset.
    if (!budget->done) {
        log(LogLevel::Warning, kTag, "ran out of budget, leaving the rest queued");
        token.cancel();
        // The container goes only once the work stopped at its next check.
        while (!budget->done) co_await BudgetAwait{b};
    }
    co_await std::move(tracked);
}

QCoro::Task<void> watchBackgroundMain(WatchBackgroundOptions options,
                                      std::function<void(BootContext&)> prepare,
                                      std::optional<ShellHooks> hooks) {
    ShellHooks steps;
    if (hooks) {
        // Hooks given by the caller replace the default steps entirely; the two sets are not
        // merged.
        steps = std::move(*hooks);
    } else {
        addShellBootSteps(steps);
        addSubsystemSteps(steps);
    }
    auto ctx = std::make_unique<BootContext>();
    ctx->clock = &systemClock();
    // The boot steps are told they are not cancelled, and the budget starts only after them, so
    // boot time does not count against it.
    ctx->cancelled = [] { return false; };
    // Runs before the default storage is chosen, so a storage set here is kept. It is outside the
    // try below, so what it throws reaches the caller.
    if (prepare) prepare(*ctx);
    if (!ctx->secureStorage) ctx->secureStorage = std::make_unique<SecretServiceStorage>();

    // The foundations, in their start-up order; the window's own steps are left out.
    const BootStep foundations[] = {BootStep::InstallLogCapture, BootStep::InstallKeystore,
                                    BootStep::InstallDeviceClock, BootStep::CreateStateContainer,
                                    BootStep::AttachSessionUnlock};
    // Failures from the boot steps or a missing container are kept here and logged after the try,
    // so the disposal at the end runs in either case.
    std::exception_ptr failure;
    try {
        for (const BootStep step : foundations) {
            const BootStepBody* body = steps.bootStep(step);
            // A step without a body is skipped, which is possible with caller-supplied hooks; the
            // container check after the loop catches the case where that leaves no container.
            if (!body) continue;
            QCoro::Task<void> running = (*body)(*ctx);
            co_await std::move(running);
            if (step == BootStep::InstallLogCapture) {
                log(LogLevel::Info, kTag, "headless engine up, " + buildInfo().commit);
            }
        }
        if (!ctx->container) throw StateError(QStringLiteral("no state container"));
        sharing::setWatchPublishing(*ctx->container, true);
        QCoro::Task<void> run = runWatchBackgroundBudgeted(*ctx->container, std::move(options));
        co_await std::move(run);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        log(LogLevel::Error, kTag,
            "failed: " + errorMessage(failure) + thrownAt(failure, "the headless start-up"));
    }
    // The container goes before the services its providers use.
    ctx->container.reset();
    ctx.reset();
}

}  // namespace tambrel::shell
