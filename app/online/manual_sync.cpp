/*
 * Runs a back up or a restore of one system against a list of sync servers, one after the other,
 * and gathers what happened into one result. The notifier's runManualPass sets a running state and
 * calls runOnTargets, which sends each server's runTarget through the online sync lock. runTarget
 * opens the session and runs the pass under a time limit. The Run record is shared by the loop,
 * the coroutine and the pass callbacks, so progress goes from pass to Run to notifier state. A
 * server's failure becomes a note in the result, while a refusal before the loop reaches the
 * notifier as an exception.
 */
#include "online/manual_sync.h"

#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "online/mirror_failure.h"
#include "online/mirror_session.h"
#include "online/online_entry_pass.h"
#include "online/online_sync_lock.h"
#include "sync/remote_wtp_sync.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::online {

namespace {

constexpr std::string_view kTag = "willow-sync";

}  // namespace

SyncServerUrlCheck checkSyncServerUrl(const std::string& text) {
    std::string url = trimmedAscii(text);
    if (url.empty()) return {};
    // A backward search that starts at position 0 can match only there, so this tests the prefix
    // without scanning the rest.
    if (url.rfind("ws://", 0) != 0 && url.rfind("wss://", 0) != 0) {
        return {std::nullopt, std::string(kSyncServerUrlRefusal)};
    }
    return {std::move(url), std::nullopt};
}

// Records go in as they are, neither parsed nor escaped, so the result is JSON only when each
// record is. No records give "[\n\n]", which is still an empty array.
std::string syncDiagnosticsText(const std::vector<std::string>& records) {
    std::string out = "[\n";
    for (size_t i = 0; i < records.size(); ++i) {
        // The comma goes before every record but the first, because JSON allows none after the
        // last.
        if (i > 0) out += ",\n";
        out += records[i];
    }
    out += "\n]";
    return out;
}

// ---- WillowMirrorService ------------------------------------------------------------------------

struct WillowMirrorService::Run {
    SyncDirection direction = SyncDirection::up;
    std::vector<SyncEndpoint> targets;
    ManualSyncProgressCallback progress;
    willow::WillowAddress address{};
    size_t index = 0;
    SyncDirection lastDirection = SyncDirection::down;
    // No percent of 0 or more equals -1, so the first report passes whatever its direction.
    int lastPercent = -1;
    // Set by the time limit in runTarget. From then on the callbacks drop whatever the abandoned
    // pass still sends.
    bool timedOut = false;
    // Held here and not in runTarget, so that runOnTargets can still finish the session when
    // runTarget ended with an exception.
    std::shared_ptr<sync::wtp::WtpSession> session;
    // Kept apart from the pointer, since a host may answer with a null session. It decides how a
    // failure is worded.
    bool sessionOpened = false;

    // Sends without any filter: the start and session-open reports come here directly, pass
    // reports come through report(). A run without a progress callback is allowed.
    void publish(std::optional<SyncDirection> dir, std::optional<int64_t> done,
                 std::optional<int64_t> total, bool waiting = false) const {
        if (!progress) return;
        progress(ManualSyncProgress{mirrorTargetLabel(targets[index]), static_cast<int>(index) + 1,
                                    static_cast<int>(targets.size()), dir, done, total, waiting});
    }

    // At most one report per percent and direction reaches the screen; a report without a
    // percent always does, and so does every change of direction.
    void report(SyncDirection dir, std::optional<int64_t> done, std::optional<int64_t> total) {
        if (timedOut) return;
        std::optional<int> percent;
        if (done && total && *total >= 1) {
            // Adding half the total rounds to the nearest percent: 14 of 1000 gives 1900 / 1000 =
            // 1, and 15 of 1000 gives 2000 / 1000 = 2. The check for a total of at least 1 keeps 0
            // of 0 from dividing by zero; it goes out without a percent.
            percent = static_cast<int>((*done * 100 + *total / 2) / *total);
        }
        if (dir == lastDirection && percent && *percent == lastPercent) return;
        lastDirection = dir;
        // A report without a percent clears the memory, so 1 %, none, 1 % in one direction are
        // three reports on the screen.
        lastPercent = percent.value_or(-1);
        publish(dir, done, total);
    }
};

WillowMirrorService::WillowMirrorService(MirrorServiceHost& host, OnlineSyncLock& lock,
                                         Clock& clock, MirrorPassRunner pass)
    : m_host(host), m_lock(lock), m_clock(clock), m_pass(std::move(pass)) {}

// Does one server's work inside the lock and turns the pass's report into counts or an exception.
// It leaves the session open on both paths; runOnTargets finishes it.
QCoro::Task<MirrorTargetResult> WillowMirrorService::runTarget(std::shared_ptr<Run> run,
                                                               size_t index) {
    const SyncEndpoint target = run->targets[index];
    auto opening = m_host.openTargetSession(run->address, target.url);
    run->session = co_await std::move(opening);
    // Reached only when opening did not throw, so a failure while connecting leaves the flag
    // false.
    run->sessionOpened = true;
    run->publish(std::nullopt, std::nullopt, std::nullopt);

    MirrorPassCallbacks callbacks;
    MirrorServiceHost* host = &m_host;
    const willow::WillowAddress address = run->address;
    // The callbacks own the run through the shared pointer, because an abandoned pass may call
    // them after this coroutine has ended. For the same reason they use the host and a copied
    // address, not this.
    callbacks.progress = [run](SyncDirection dir, std::optional<int64_t> done,
                               std::optional<int64_t> total) { run->report(dir, done, total); };
    callbacks.storeChanged = [host, address, run](bool changed) {
        // After a time-out the late pass no longer gets the host to save the store.
        if (!run->timedOut) host->storeChanged(address, changed);
    };
    // The runner may be empty at construction and set later by setPassRunner, so it is checked at
    // use. The exception becomes this server's error, like any other from here.
    if (!m_pass) throw StateError(QStringLiteral("no sync pass to run"));
    const MirrorPassKind kind =
        run->direction == SyncDirection::down ? MirrorPassKind::restore : MirrorPassKind::backUp;

    // Shared, because a pass that outlives its limit still writes its report when it ends, and by
    // then this frame is gone.
    auto report = std::make_shared<MirrorPassReport>();
    // Everything comes in as a parameter and nothing as a capture: a coroutine's frame keeps its
    // parameters, but captures stay in the lambda object, which an abandoned pass would outlive.
    // The copied runner also keeps its own captures alive for the pass.
    auto passBody = [](MirrorPassRunner pass, std::shared_ptr<sync::wtp::WtpSession> session,
                       willow::WillowAddress a, MirrorPassKind k, MirrorPassCallbacks c,
                       std::shared_ptr<MirrorPassReport> out) -> QCoro::Task<void> {
        auto passing = pass(std::move(session), a, k, std::move(c));
        *out = co_await std::move(passing);
    };
    // The limit covers the pass alone, not the wait for the lock or the opening of the session.
    auto limited =
        withTimeLimit(m_clock, kManualTargetLimitMs,
                      passBody(m_pass, run->session, address, kind, std::move(callbacks), report),
                      "the sync pass", [run] { run->timedOut = true; });
    co_await std::move(limited);

    // Looked at before the pushed count: a report with 5 pushed and a partial push of 5 of 9 fails
    // the server and adds nothing to the cards moved.
    if (report->partialPush) {
        throw sync::IncompletePushException(report->partialPush->first,
                                            report->partialPush->second);
    }
    MirrorTargetResult result;
    if (kind == MirrorPassKind::backUp) {
        // No count means that the push never came about. A count of 0 is a success with nothing to
        // send.
        if (!report->pushed) {
            throw IncompleteSyncException(SyncPullResult{});
        }
        result.count = *report->pushed;
        // After a push, a pull that fell short is only a remark. In a restore the pull is the
        // whole job, so the same reason fails the server below.
        result.remark = incompletePullReason(report->pull);
        const MirrorPullSummary& pull = report->pull;
        // The number is given only when unread cards are the cause of the remark, not a lost
        // session or a shortened list.
        if (result.remark && !pull.sessionLost && !pull.truncated) result.unreadCards = pull.failed;
    } else {
        if (incompletePullReason(report->pull)) throw IncompleteSyncException(SyncPullResult{});
        result.count = report->pull.changedCards;
        result.holdsNothing = report->pull.remoteHoldsNothing;
    }
    co_return result;
}

QCoro::Task<void> MirrorServiceHost::loadStore(willow::WillowAddress) { co_return; }

// Checks the system, then its store, then the server list, and throws before any server is
// contacted. From the loop on, a server's failure stays in the result and the next server still
// gets its turn.
QCoro::Task<MirrorRunResult> WillowMirrorService::runOnTargets(
    SyncDirection direction, std::optional<std::vector<SyncEndpoint>> targets,
    ManualSyncProgressCallback progress, std::optional<willow::WillowAddress> address) {
    const bool given = address.has_value();
    std::optional<willow::WillowAddress> system = given ? address : m_host.activeAddress();
    if (!system) throw StateError(QStringLiteral("No active system to sync."));
    {
        auto loading = m_host.loadStore(*system);
        co_await std::move(loading);
    }
    // Asked only after loading, so a system that is stored here but not yet loaded is not refused.
    if (!m_host.hasStore(*system)) {
        throw StateError(given ? QStringLiteral("That system is not loaded on this device.")
                               : QStringLiteral("No active system to sync."));
    }
    std::vector<SyncEndpoint> list;
    // A list that was passed in replaces the saved one even when it is empty, and is then refused
    // just below.
    if (targets) {
        list = std::move(*targets);
    } else {
        auto loading = m_host.savedTargets();
        list = co_await std::move(loading);
    }
    if (list.empty()) {
        throw StateError(QStringLiteral("Add a server first (or tap \"Add Tambrel Online\")."));
    }

    MirrorRunResult result;
    result.targetCount = static_cast<int>(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // A run of its own per server: a pass abandoned after its time-out keeps reporting into
        // its own record, which drops everything, never into the next server's.
        auto run = std::make_shared<Run>();
        run->direction = direction;
        run->targets = list;
        run->progress = progress;
        run->address = *system;
        run->index = i;
        // Read before this run queues its own job, so the flag tells of other work on the system.
        // The report sent when the session opens leaves it false again.
        run->publish(std::nullopt, std::nullopt, std::nullopt, m_lock.hasWork(*system));
        const std::string label = mirrorTargetLabel(list[i]);
        // The exception is kept for later because co_await is not allowed inside a catch handler,
        // and the session must still be finished below.
        std::exception_ptr failure;
        MirrorTargetResult outcome;
        try {
            auto job = [this, run, i]() { return runTarget(run, i); };
            auto locked = m_lock.run(*system, job);
            outcome = co_await std::move(locked);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool beforeSession = !run->sessionOpened;
        if (!failure) {
            ++result.succeeded;
            // Adds up over the servers: 3 cards backed up to each of two servers count as 6.
            result.cardsMoved += outcome.count;
            if (outcome.remark)
                result.remarks.push_back({label, *outcome.remark, outcome.unreadCards});
            // Such a server also counts as succeeded: it was reached and simply had nothing to
            // restore.
            if (outcome.holdsNothing) result.holdingNothing.push_back(label);
        } else {
            bool timedOut = false;
            try {
                // Thrown again only to learn its type for the log line; the empty handler swallows
                // all the rest.
                std::rethrow_exception(failure);
            } catch (const TimeoutError&) {
                timedOut = true;
            } catch (...) {
            }
            log(LogLevel::Warning, kTag,
                "Willow sync (" + list[i].url + ") " + (timedOut ? "timed out: " : "error: ") +
                    errorMessage(failure));
            result.errors.push_back(
                {label, mirrorFailureSentence(failure, beforeSession, serverAddressOf(list[i]))});
        }
        // Comes after both branches, so a session is finished even when its pass threw, and before
        // the next server starts. It is null when opening failed.
        if (run->session) {
            auto finishing = m_host.finishSession(run->session);
            co_await std::move(finishing);
            run->session.reset();
        }
    }
    // Runs even when every server failed, whereas the system is marked as synced only after at
    // least one success.
    m_host.refreshEndpointHealth();
    if (result.succeeded > 0) m_host.markSynced(*system);
    co_return result;
}

// ---- The container's service ------------------------------------------------------------------

namespace {

class ContainerMirrorServiceHost final : public MirrorServiceHost {
public:
    explicit ContainerMirrorServiceHost(state::Container& container)
        : m_container(container), m_sessions(container) {}

    std::optional<willow::WillowAddress> activeAddress() const override {
        auto active = m_container.read(systems::activeAddressProvider);
        if (!active) return std::nullopt;
        return active->address;
    }
    bool hasStore(const willow::WillowAddress& address) const override {
        return m_sessions.storeFor(address) != nullptr;
    }
    QCoro::Task<void> loadStore(willow::WillowAddress address) override {
        const auto registry = m_container.read(systems::systemRegistryProvider);
        // Leaves a system alone unless the registry calls it unloaded. The load's result is
        // ignored, since runOnTargets asks hasStore afterwards.
        if (!registry->isUnloaded(address)) co_return;
        auto loading = registry->loadStore(address);
        (void)co_await std::move(loading);
    }
    QCoro::Task<std::vector<SyncEndpoint>> savedTargets() override {
        co_return m_container.read(syncServerTargetsProvider);
    }
    QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openTargetSession(
        willow::WillowAddress address, std::string url) override {
        auto opening = m_sessions.open(address, std::move(url), /*withAccessToken=*/true);
        co_return co_await std::move(opening);
    }
    QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession> session) override {
        auto finishing = m_sessions.finish(std::move(session));
        co_await std::move(finishing);
    }
    void storeChanged(const willow::WillowAddress& address, bool changed) override {
        m_sessions.storeChanged(address, changed);
    }
    void markSynced(const willow::WillowAddress& address) override {
        auto registry = m_container.read(systems::systemRegistryProvider);
        auto entry = registry->entryFor(address);
        // Without an entry, or with cloud sync already on, nothing is written and no listener is
        // notified.
        if (!entry || entry->cloudSyncEnabled) return;
        systems::SystemRegistryEntry::Changes changes;
        changes.cloudSyncEnabled = true;
        registry->putEntryAndNotify(entry->copyWith(changes));
    }
    // The servers list reads reachability when it is shown; nothing is cached here to refresh.
    void refreshEndpointHealth() override {}

private:
    state::Container& m_container;
    MirrorSessions m_sessions;
};

// The service with the host it runs on, kept together for the container's life.
struct HostedMirrorService {
    // Members are destroyed in reverse order, so the service goes first, before the lock and the
    // host it refers to.
    std::unique_ptr<ContainerMirrorServiceHost> host;
    std::shared_ptr<OnlineSyncLock> lock;
    std::unique_ptr<WillowMirrorService> service;
};

}  // namespace

// The service holds only references to its host and lock, so all three live in one shared block.
// The clock is not part of it and must outlive the service by itself.
std::shared_ptr<WillowMirrorService> buildWillowMirrorService(state::Ref& ref) {
    auto hosted = std::make_shared<HostedMirrorService>();
    hosted->host = std::make_unique<ContainerMirrorServiceHost>(ref.container());
    hosted->lock = ref.read(onlineSyncLockProvider);
    hosted->service = std::make_unique<WillowMirrorService>(*hosted->host, *hosted->lock,
                                                            *ref.read(systems::clockProvider),
                                                            ref.read(mirrorPassRunnerProvider));
    // The aliasing pointer keeps the host and the lock alive as long as the service is used.
    return std::shared_ptr<WillowMirrorService>(hosted, hosted->service.get());
}

// ---- ManualSyncNotifier -------------------------------------------------------------------------

ManualSyncNotifier::ManualSyncNotifier() = default;
// Running passes and their progress callbacks hold copies of this flag and test it before they
// touch the notifier.
ManualSyncNotifier::~ManualSyncNotifier() { *m_life = false; }

std::optional<SyncServerStatus> ManualSyncNotifier::build(state::Ref& ref) {
    // runManualPass works through this pointer, so the state must have been built before a pass
    // starts.
    m_container = &ref.container();
    return std::nullopt;
}

QCoro::Task<std::optional<SyncServerStatus>> ManualSyncNotifier::runManualPass(
    SyncDirection direction) {
    // A status without an outcome means a pass is running. The new status is set before the first
    // co_await, so a second press already finds it.
    if (state() && !state()->outcome) co_return std::nullopt;  // one pass at a time
    // Flag, container and clock are taken into locals first, so that nothing is read through this
    // after a wait until the flag has been tested.
    std::shared_ptr<bool> life = m_life;
    state::Container& container = *m_container;
    Clock& clock = *container.read(systems::clockProvider);
    const int64_t startMs = clock.nowMs();
    setState(SyncServerStatus{direction, std::nullopt, std::nullopt, false});

    std::exception_ptr failure;
    MirrorRunResult result;
    try {
        // Inside the try, so that a failure to build the service also becomes the outcome's
        // message.
        std::shared_ptr<WillowMirrorService> service = container.read(willowMirrorServiceProvider);
        ManualSyncProgressCallback progress = [this, life](const ManualSyncProgress& p) {
            // The flag comes first because state() reads the notifier itself. Progress that
            // arrives after the outcome would otherwise change a finished status.
            if (!*life || !state() || state()->outcome) return;
            SyncServerStatus next = *state();
            next.progress = p;
            setState(std::move(next));
        };
        auto running = service->runOnTargets(direction, std::nullopt, progress, std::nullopt);
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) log(LogLevel::Warning, kTag, "manual pass failed: " + errorMessage(failure));
    // A pass that ends at once still shows its progress long enough to be read.
    const int64_t shown = clock.nowMs() - startMs;
    // A pass that took 300 ms waits another 900; one of 1200 ms or more does not wait. Failures
    // wait too, and until the outcome is set a second press still does nothing.
    if (shown < kMinimumProgressMs) co_await clock.delay(kMinimumProgressMs - shown);
    if (!*life) co_return std::nullopt;

    // Starts from the current status, so the last progress stays in the final one.
    SyncServerStatus done = state().value_or(SyncServerStatus{});
    done.direction = direction;
    if (failure) {
        done.outcome = ManualSyncOutcome{std::nullopt, mirrorFailureSentence(failure, true)};
        done.failed = true;
    } else {
        // One success among several servers is enough not to count as failed; the others are
        // listed in the result's errors. This must be read before the result is moved away on the
        // next line.
        done.failed = result.succeeded == 0;
        done.outcome = ManualSyncOutcome{std::move(result), {}};
    }
    setState(done);
    co_return done;
}

const state::Provider<std::shared_ptr<sync::wtp::DiagnosticsAppends>>
    transportDiagnosticsAppendsProvider{
        "transportDiagnosticsAppendsProvider",
        [](state::Ref&) { return std::make_shared<sync::wtp::DiagnosticsAppends>(); }};

const state::Provider<std::shared_ptr<WillowMirrorService>> willowMirrorServiceProvider{
    "willowMirrorServiceProvider", buildWillowMirrorService};

const state::NotifierProvider<ManualSyncNotifier> willowManualSyncProvider{
    "willowManualSyncProvider"};

}  // namespace tambrel::online
