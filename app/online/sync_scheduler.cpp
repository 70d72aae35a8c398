/*
 * Folds sync triggers into timed passes over the systems that may sync. A trigger goes through
 * `requestPass`, which sets pending flags and arms one timer; the timer starts `runPass`, which
 * guards the state and reports failures around `passBody`. The body first tries a quick pull or
 * push of the active system and otherwise runs a full pass over each listed system. A request
 * during a running pass marks a rerun, which starts once the state is idle again. Coroutines and
 * callbacks that can outlive the scheduler hold the shared `m_alive` flag and check it before
 * touching members.
 */
#include "online/sync_scheduler.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/shown_reason.h"
#include "online/online_sync_lock.h"
#include "online/wake_socket.h"

namespace tambrel::online {

namespace {

// Rethrows to learn the type: only a std::exception has a reason to show, and anything else gets a
// fixed text.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception&) {
        return shownReason(error);
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

SyncScheduler::SyncScheduler(OnlinePassDriver& driver, SyncStatusRegistry& status,
                             OnlineSyncLock& lock, Clock& clock, WakeSocket* wake)
    : m_driver(driver), m_status(status), m_lock(lock), m_clock(clock), m_wake(wake) {}

// The flag goes down first, so suspended coroutines stop when they resume. The timers are
// cancelled as well because some callbacks, such as the pass timer's, capture a bare `this` and
// check nothing.
SyncScheduler::~SyncScheduler() {
    *m_alive = false;
    cancel(m_passTimer);
    cancel(m_followUp);
    cancel(m_sidePullTimer);
    if (m_periodic) m_clock.cancelTimer(*m_periodic);
}

// Arming replaces a timer that is still waiting, so bursts collapse: edits at 0 and 200 ms with a
// 300 ms delay start one pass at 500 ms. The callback keeps a pointer to `timer`, which must
// therefore stay in place; the callers pass members.
void SyncScheduler::arm(Timer& timer, int64_t delayMs, std::function<void()> fn) {
    cancel(timer);
    Timer* slot = &timer;
    timer.id = m_clock.startTimer(delayMs, [slot, fn = std::move(fn)] {
        // Cleared before `fn` runs, because `fn` may arm this same timer and a later reset would
        // lose the new id.
        slot->id.reset();
        fn();
    });
}

void SyncScheduler::cancel(Timer& timer) {
    if (timer.id) m_clock.cancelTimer(*timer.id);
    timer.id.reset();
}

// Known only from pushes and passes of this scheduler, since the map lives in memory. Until the
// first one there is no value, and onLocalChange takes any revision as a difference.
std::optional<int64_t> SyncScheduler::lastSyncedRevision(
    const willow::WillowAddress& address) const {
    const auto it = m_syncedRevisions.find(address.key());
    if (it == m_syncedRevisions.end()) return std::nullopt;
    return it->second;
}

bool SyncScheduler::activeCloudSyncOn() const {
    const auto active = m_driver.activeAddress();
    if (!active) return false;
    for (const auto& candidate : m_driver.candidates()) {
        if (candidate.address == *active) return candidate.cloudSyncEnabled;
    }
    // An active system missing from the candidates counts as switched off.
    return false;
}

// Puts the active system first if it is eligible, then the others in the driver's order, each
// once: candidates [A, B, C] with B active give [B, A, C]. A system being restored is left out.
std::vector<willow::WillowAddress> SyncScheduler::systemsToSync() const {
    const auto active = m_driver.activeAddress();
    const std::vector<SyncCandidate> candidates = m_driver.candidates();
    const auto eligible = [this](const SyncCandidate& c) {
        return c.syncableKind && c.storeLoaded && c.cloudSyncEnabled &&
               !m_lock.isRestoring(c.address);
    };
    std::vector<willow::WillowAddress> systems;
    if (active) {
        for (const auto& c : candidates) {
            if (c.address == *active && eligible(c)) systems.push_back(c.address);
        }
    }
    for (const auto& c : candidates) {
        if (!eligible(c)) continue;
        if (std::find(systems.begin(), systems.end(), c.address) == systems.end()) {
            systems.push_back(c.address);
        }
    }
    return systems;
}

// Without an active system even a forced request is dropped. `force` only bypasses the active
// system's cloud-sync flag, so that other systems with theirs on can still sync.
void SyncScheduler::requestPass(PassRequest request) {
    if (!m_driver.activeAddress()) return;
    if (!request.force && !activeCloudSyncOn()) return;
    if (request.localChange) m_localPending = true;
    if (request.remoteChange) m_remotePending = true;
    if (m_pass != OnlinePass::idle) {
        // The pending flags set above stay for the rerun, which reads them when it starts.
        m_pass = OnlinePass::runningAgain;
        if (request.remoteChange) {
            std::shared_ptr<bool> alive = m_alive;
            // A full pass can take long, so an announced change is also pulled beside it after a
            // short delay.
            arm(m_sidePullTimer, kRemoteChangeDelayMs, [this, alive] {
                if (*alive) startDetached(sidePull(), "online-sync", "side pull");
            });
        }
        return;
    }
    m_status.report(SyncProviderId::online, SyncProviderHealth::pending, std::nullopt, true);
    // The first match wins: sync-now sets both `remoteChange` and `immediate` and so waits 0 ms,
    // not 750.
    const int64_t delay = request.immediate      ? 0
                          : request.remoteChange ? kRemoteChangeDelayMs
                          : request.localChange  ? kLocalChangeDelayMs
                                                 : kDefaultDelayMs;
    arm(m_passTimer, delay, [this] { startPassDetached(); });
}

void SyncScheduler::startPassDetached() { startDetached(runPass(), "online-sync", "pass"); }

QCoro::Task<void> SyncScheduler::sidePull() {
    // One side pull at a time; the remote flag is still set, so the rerun can pick the change up.
    if (m_sidePullRunning) co_return;
    const auto active = m_driver.activeAddress();
    if (!active) co_return;
    m_sidePullRunning = true;
    std::shared_ptr<bool> alive = m_alive;
    bool pulled = false;
    try {
        auto pulling = m_driver.quickPull(*active, m_driver.endpointUrl());
        pulled = co_await std::move(pulling);
    } catch (...) {
        // Without this reset a failed pull would block later side pulls. The exception goes on to
        // the detached task's owner.
        if (*alive) m_sidePullRunning = false;
        throw;
    }
    if (!*alive) co_return;
    // The change has arrived, so the rerun need not start with another quick pull.
    if (pulled) m_remotePending = false;
    m_sidePullRunning = false;
}

// Quick passes cover the active system alone. The follow-up carries no change flags, so unless new
// changes come in it reaches the full pass over the listed systems.
void SyncScheduler::followUp(int64_t delayMs) {
    arm(m_followUp, delayMs, [this] { requestPass({.immediate = true}); });
}

void SyncScheduler::reportProgress(SyncActivity activity) { m_status.setActivity(activity); }

QCoro::Task<void> SyncScheduler::runPass() {
    if (m_pass != OnlinePass::idle) {
        m_pass = OnlinePass::runningAgain;
        co_return;
    }
    if (systemsToSync().empty()) {
        m_status.report(SyncProviderId::online, SyncProviderHealth::offline, std::nullopt, true);
        co_return;
    }
    // Read before the pass, because the setting may change while it runs and a failure is judged
    // by how it stood at the start.
    const bool activeCloudSync = activeCloudSyncOn();
    m_pass = OnlinePass::running;
    m_status.report(SyncProviderId::online, SyncProviderHealth::busy, std::nullopt, true);
    std::shared_ptr<bool> alive = m_alive;
    std::exception_ptr failure;
    try {
        auto body = passBody();
        co_await std::move(body);
    } catch (...) {
        failure = std::current_exception();
    }
    // After destruction no member may be touched, so this check comes before the logging, the
    // status and the state.
    if (!*alive) co_return;
    if (failure) {
        try {
            log("online-sync", errorText(failure));
            // A failure is shown as an error only when the active system syncs; if only others do,
            // the row stays offline.
            if (activeCloudSync) {
                m_status.report(SyncProviderId::online, SyncProviderHealth::error,
                                std::string(kRetryMessage));
            } else {
                m_status.report(SyncProviderId::online, SyncProviderHealth::offline, std::nullopt,
                                true);
            }
        } catch (...) {
            // Reporting the failure failed too: the state below still returns to idle.
        }
    }
    // The mark is read before idle overwrites it, and idle is set before the request, which would
    // otherwise just mark another rerun and start nothing.
    const bool again = m_pass == OnlinePass::runningAgain;
    m_pass = OnlinePass::idle;
    // Failed passes count too, so the periodic check measures its interval from them as well.
    m_lastPassEnd = m_clock.nowMs();
    if (again) requestPass({.immediate = true});
}

QCoro::Task<void> SyncScheduler::passBody() {
    std::shared_ptr<bool> alive = m_alive;
    const std::vector<willow::WillowAddress> systems = systemsToSync();
    const std::optional<willow::WillowAddress> active = m_driver.activeAddress();
    const bool activeListed =
        active && std::find(systems.begin(), systems.end(), *active) != systems.end();
    const std::string endpoint = m_driver.endpointUrl();
    // The flags are taken at the start, so a change that arrives during the pass sets them afresh
    // for the rerun instead of being wiped at the end.
    const bool local = std::exchange(m_localPending, false);
    const bool remote = std::exchange(m_remotePending, false);
    const bool syncNow = std::exchange(m_syncNowPending, false);

    // Only for remote changes without local ones; with both pending, the push branch below goes
    // first. A pull that fails or is incomplete falls through to the full pass.
    if (remote && !local && activeListed) {
        reportProgress({SyncDirection::down, std::nullopt});
        bool pulled = false;
        try {
            auto pulling = m_driver.quickPull(*active, endpoint);
            pulled = co_await std::move(pulling);
        } catch (const std::exception& e) {
            log("online-sync", std::string("quick pull: ") + e.what());
        }
        if (!*alive) co_return;
        if (pulled) {
            m_driver.serviceAnswered(*active);
            m_status.report(SyncProviderId::online, SyncProviderHealth::idle, std::nullopt, true,
                            m_clock.nowMs());
            // After sync-now the full pass follows at once rather than in 20 seconds.
            followUp(syncNow ? 0 : kFollowUpDelayMs);
            co_return;
        }
    }

    if (local && activeListed) {
        // Read before the push, so edits made meanwhile still count: if 7 is noted and the store
        // reaches 8 during the push, 7 is recorded and onLocalChange sees the difference.
        const std::optional<int64_t> revision = m_driver.storeRevision(*active);
        reportProgress({SyncDirection::up, std::nullopt});
        bool pushed = false;
        try {
            // A local reference lets the job capture the driver without `this`, which may be gone
            // when the lock runs it.
            OnlinePassDriver& driver = m_driver;
            const willow::WillowAddress address = *active;
            // The job may start after this scheduler went (the lock is the container's).
            auto pushing = m_lock.run(address, [&driver, alive, address, endpoint] {
                if (!*alive) throw StateError(QStringLiteral("The online sync has stopped."));
                return driver.quickPush(address, endpoint);
            });
            pushed = co_await std::move(pushing);
        } catch (const std::exception& e) {
            log("online-sync", std::string("quick push: ") + e.what());
        }
        if (!*alive) co_return;
        if (pushed) {
            if (revision) m_syncedRevisions[active->key()] = *revision;
            m_driver.serviceAnswered(*active);
            m_status.report(SyncProviderId::online, SyncProviderHealth::idle, std::nullopt, true,
                            m_clock.nowMs());
            followUp(kFollowUpDelayMs);
            co_return;
        }
    }

    bool anySucceeded = false;
    std::optional<std::string> lastError;
    // Systems are passed one after another, and a failure in one does not keep the next from its
    // turn.
    for (const auto& address : systems) {
        std::optional<int64_t> noted = m_driver.storeRevision(address);
        if (!noted) continue;  // its store went away during the pass
        reportProgress({SyncDirection::down, 0.0});
        // Shared, because the callbacks are copied into the job and the progress must stay the
        // same value in every copy.
        auto shown = std::make_shared<double>(0.0);
        auto notedRevision = std::make_shared<std::optional<int64_t>>(noted);
        FullPassCallbacks callbacks;
        callbacks.progress = [this, alive, shown](int64_t done, int64_t total) {
            if (!*alive || total <= 0) return;
            // Progress moves in whole percents and only forward: 1 of 3 gives 33 and shows 0.33,
            // and a later report at 33 or below is dropped.
            const int64_t percent = std::clamp<int64_t>(done * 100 / total, 0, 100);
            const double fraction = static_cast<double>(percent) / 100.0;
            if (fraction <= *shown) return;
            *shown = fraction;
            reportProgress({SyncDirection::down, fraction});
        };
        callbacks.pushStarted = [this, alive] {
            if (*alive) reportProgress({SyncDirection::up, std::nullopt});
        };
        callbacks.storeSaved = [this, alive, address, notedRevision](int64_t revision) {
            if (!*alive) return;
            *notedRevision = revision;
            // The pass's own save raises the revision. Recording it keeps onLocalChange from
            // taking that for a user's edit and asking for another pass.
            m_syncedRevisions[address.key()] = revision;
        };
        try {
            OnlinePassDriver& driver = m_driver;
            auto passing = m_lock.run(address, [&driver, alive, address, endpoint, callbacks] {
                if (!*alive) throw StateError(QStringLiteral("The online sync has stopped."));
                return driver.fullPass(address, endpoint, callbacks);
            });
            const FullPassOutcome outcome = co_await std::move(passing);
            if (!*alive) co_return;
            // Only the active system's outcome counts, since the wake socket is configured for
            // that system alone.
            if (active && address == *active) m_hiddenRoots = outcome.graphSyncOffered;
            if (outcome.incomplete) {
                log("online-sync", address.namespace_hex() + ": " + *outcome.incomplete);
                lastError = kIncompleteSyncSentence;
                // Skips recordSynced, so an incomplete pass does not move the system's last sync
                // time.
                continue;
            }
            // Holds the revision from before the pass, or the one the driver last saved during it.
            if (*notedRevision) m_syncedRevisions[address.key()] = **notedRevision;
            m_driver.recordSynced(address, m_clock.nowMs());
            anySucceeded = true;
        } catch (const std::exception& e) {
            if (!*alive) co_return;
            log("online-sync", address.namespace_hex() + ": " + e.what());
            lastError = shownReason(std::current_exception());
        }
    }
    // Fails only when no system got through. If one of two succeeds, the other's error stays in
    // the log and the row goes idle.
    if (!anySucceeded && lastError) throw Error(*lastError);
    // Called after the loop so that the wake socket gets the hidden-roots answer this pass
    // brought.
    syncLoop();
    m_status.report(SyncProviderId::online, SyncProviderHealth::idle, std::nullopt, true,
                    m_clock.nowMs());
}

void SyncScheduler::periodicCheck() {
    // A ready socket announces changes itself, so polling can be rarer. Without one, a pass ending
    // at 10 s is skipped at the 30 s tick (20 s old) and repeated at the 60 s tick (50 s old).
    const int64_t threshold = m_wake && m_wake->isReady() ? kReadySocketCheckMs : kPeriodicCheckMs;
    if (m_lastPassEnd && m_clock.nowMs() - *m_lastPassEnd < threshold) return;
    requestPass({.immediate = true});
}

// May be called repeatedly: the socket is configured again each time, but the timer chain starts
// only once.
void SyncScheduler::syncLoop() {
    const auto active = m_driver.activeAddress();
    if (active && activeCloudSyncOn()) {
        if (m_wake) m_wake->configure(*active, m_hiddenRoots, m_driver.endpointUrl());
        if (!m_periodic) {
            std::shared_ptr<bool> alive = m_alive;
            // Clock timers fire once: each tick arms the next.
            auto tick = std::make_shared<std::function<void()>>();
            *tick = [this, alive, weak = std::weak_ptr<std::function<void()>>(tick)] {
                if (!*alive) return;
                const auto next = weak.lock();
                // The next tick is armed before the check. The lock fails once `m_periodicTick` is
                // reset, which ends the chain.
                if (next) m_periodic = m_clock.startTimer(kPeriodicCheckMs, *next);
                periodicCheck();
            };
            // This member owns the closure. The closure refers to itself weakly, because a strong
            // reference would form a cycle and never be freed.
            m_periodicTick = tick;
            m_periodic = m_clock.startTimer(kPeriodicCheckMs, *tick);
        }
        return;
    }
    if (m_wake) m_wake->pause();
    if (m_periodic) m_clock.cancelTimer(*m_periodic);
    m_periodic.reset();
    m_periodicTick.reset();
}

void SyncScheduler::onActiveAddressChanged() {
    syncLoop();
    // Forced, so other systems sync even when the new active one has cloud sync off.
    requestPass({.force = true, .immediate = true});
}

void SyncScheduler::onSyncNow() {
    // Makes the full pass follow immediately if the quick pull succeeds.
    m_syncNowPending = true;
    if (m_wake) m_wake->resume();
    requestPass({.force = true, .remoteChange = true, .immediate = true});
}

void SyncScheduler::onLocalChange() {
    for (const auto& candidate : m_driver.candidates()) {
        if (!candidate.storeLoaded) continue;
        const std::optional<int64_t> revision = m_driver.storeRevision(candidate.address);
        if (revision && revision != lastSyncedRevision(candidate.address)) {
            // One request is enough however many stores differ.
            requestPass({.localChange = true});
            return;
        }
    }
}

void SyncScheduler::onForeground() {
    // Acts only after a matching onBackground, so repeated foreground signals do not each force a
    // pass.
    if (!m_backgrounded) return;
    m_backgrounded = false;
    requestPass({.force = true, .immediate = true});
    if (m_wake) m_wake->resume();
}

void SyncScheduler::onBackground() {
    if (m_backgrounded) return;
    m_backgrounded = true;
    // Only the socket pauses here; armed timers keep running.
    if (m_wake) m_wake->pause();
}

}  // namespace tambrel::online
