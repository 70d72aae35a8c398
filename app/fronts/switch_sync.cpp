/*
 * Decides when switch passes run, using one-shot clock timers and a detached loop coroutine per
 * object. In both classes a running flag keeps passes from overlapping, and requests made during a
 * pass collapse into a single rerun. The loops hold only a weak reference to the object's alive
 * token, so they can tell after each wait whether the object still exists.
 */
#include "fronts/switch_sync.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/log.h"

namespace tambrel::fronts {

namespace {

// Runs one pass and logs its failure: a failed pass never stops the loop.
QCoro::Task<void> runLogged(const SwitchPass& pass, std::string_view what) {
    try {
        // Calling the pass inside the try also catches an exception thrown before it returns a
        // task.
        auto task = pass();
        co_await std::move(task);
    } catch (...) {
        log("SyncNotifier",
            std::string(what) + " failed: " + errorMessage(std::current_exception()));
    }
}

}  // namespace

// ---- Companion switch sync -------------------------------------------------------------------

TallowquillSwitchSync::TallowquillSwitchSync(Clock& clock, SwitchPass pass, SwitchPassHold hold)
    : m_clock(&clock), m_pass(std::move(pass)), m_hold(std::move(hold)) {}

TallowquillSwitchSync::~TallowquillSwitchSync() {
    if (m_timer) m_clock->cancelTimer(*m_timer);
    // Drops the only strong reference, so a loop still waiting on its pass finds the token expired
    // and leaves the members alone.
    m_alive.reset();
}

bool TallowquillSwitchSync::isDue() const {
    return !m_lastPassMs || m_clock->nowMs() - *m_lastPassMs >= kCompanionPassIntervalMs;
}

void TallowquillSwitchSync::armTimer() {
    if (m_timer) m_clock->cancelTimer(*m_timer);
    m_timer.reset();
    if (m_phase == Phase::Paused) return;
    m_timer = m_clock->startTimer(kCompanionPassIntervalMs, [this] { onTimer(); });
}

void TallowquillSwitchSync::onTimer() {
    m_timer.reset();
    if (m_phase == Phase::Paused) return;
    // Armed before the pass starts, so the next tick comes 7 s after this one however long the
    // pass takes.
    armTimer();
    runPass();
}

void TallowquillSwitchSync::runPass() {
    // Checked before the running flag, so a request made during a hold is dropped, not remembered
    // as a rerun.
    if (m_hold && m_hold()) return;
    if (m_passRunning) {
        m_rerun = true;
        return;
    }
    // Must be set before the loop starts: a QCoro task runs at once up to its first suspension, so
    // a quick pass may already have cleared the flag when startDetached returns.
    m_passRunning = true;
    if (m_phase != Phase::Paused) m_phase = Phase::InPass;
    startDetached(passLoop(), "fronting", "background task");
}

QCoro::Task<void> TallowquillSwitchSync::passLoop() {
    const std::weak_ptr<bool> alive = m_alive;
    // The copy lives in the coroutine frame, so the callable outlasts the object if that is
    // destroyed during the pass.
    const SwitchPass pass = m_pass;
    do {
        m_rerun = false;
        const int64_t at = m_clock->nowMs();
        auto running = runLogged(pass, "Companion switch sync");
        co_await std::move(running);
        // Has to come before any member access, the loop condition included.
        if (alive.expired()) co_return;
        // Stores the start time, for failed passes too: a pass running from 1000 to 4000 ms makes
        // the next one due at 8000.
        m_lastPassMs = at;
    } while (m_rerun && m_phase != Phase::Paused && !(m_hold && m_hold()));
    m_passRunning = false;
    m_rerun = false;
    // A pause during the pass has already set Paused, which must stay.
    if (m_phase == Phase::InPass) m_phase = Phase::Running;
}

void TallowquillSwitchSync::pause() {
    if (m_timer) m_clock->cancelTimer(*m_timer);
    m_timer.reset();
    // A pass under way is not cancelled; it finishes, and the loop then skips any rerun while
    // still paused.
    m_phase = Phase::Paused;
    ++m_pauses;
}

void TallowquillSwitchSync::resume() {
    if (m_phase != Phase::Paused) return;
    m_phase = m_passRunning ? Phase::InPass : Phase::Running;
    armTimer();
    // If the pass from before the pause is still running, this only marks a rerun.
    if (isDue()) runPass();
}

// ---- PluralKit background sync ---------------------------------------------------------------

PkBackgroundSync::PkBackgroundSync(Clock& clock, SwitchPass pass, SwitchPassHold hold)
    : m_clock(&clock), m_pass(std::move(pass)), m_hold(std::move(hold)) {}

PkBackgroundSync::~PkBackgroundSync() {
    if (m_timer) m_clock->cancelTimer(*m_timer);
    m_alive.reset();
}

void PkBackgroundSync::start() { m_started = true; }

void PkBackgroundSync::stop() {
    m_started = false;
    m_pending = 0;
    if (m_timer) m_clock->cancelTimer(*m_timer);
    m_timer.reset();
}

bool PkBackgroundSync::isDue() const {
    return !m_lastPassMs || m_clock->nowMs() - *m_lastPassMs >= kPkPassIntervalMs;
}

void PkBackgroundSync::scheduleDebounce() {
    // An armed timer is kept, not restarted, so repeated kicks cannot push the next tick back.
    if (!m_started || m_pending <= 0 || m_timer) return;
    m_timer = m_clock->startTimer(kPkPassIntervalMs, [this] { tick(); });
}

void PkBackgroundSync::tick() {
    // Cleared first, since scheduleDebounce does nothing while a timer id is stored.
    m_timer.reset();
    if (!m_started || m_pending <= 0) return;
    // A held pass uses up nothing: the timer keeps asking until the hold lifts.
    if (m_hold && m_hold()) {
        scheduleDebounce();
        return;
    }
    // Counted down before re-arming: after a kick at 0 s, the 5 s tick leaves 1 and re-arms, the
    // 10 s tick leaves 0 and does not.
    --m_pending;
    scheduleDebounce();
    runPass();
}

void PkBackgroundSync::kick() {
    if (!m_started) return;
    // Set, not added, so a burst of kicks never leaves more than two pending.
    m_pending = 2;
    scheduleDebounce();
    runPass();
}

void PkBackgroundSync::resume() {
    if (!m_started) return;
    m_pending = 2;
    scheduleDebounce();
    if (isDue()) runPass();
}

void PkBackgroundSync::runPass() {
    if (!m_started) return;
    if (m_hold && m_hold()) return;
    if (m_passRunning) {
        m_rerun = true;
        return;
    }
    m_passRunning = true;
    startDetached(passLoop(), "fronting", "background task");
}

QCoro::Task<void> PkBackgroundSync::passLoop() {
    const std::weak_ptr<bool> alive = m_alive;
    const SwitchPass pass = m_pass;
    do {
        m_rerun = false;
        auto running = runLogged(pass, "PluralKit background sync");
        co_await std::move(running);
        if (alive.expired()) co_return;
        // Stores the end time, unlike the companion loop: a pass running from 0 to 3000 ms makes
        // the next one due at 8000.
        m_lastPassMs = m_clock->nowMs();
    } while (m_rerun && m_started && !(m_hold && m_hold()));
    m_passRunning = false;
    m_rerun = false;
}

}  // namespace tambrel::fronts
