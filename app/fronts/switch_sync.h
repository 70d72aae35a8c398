#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"

namespace tambrel::fronts {

// The timing rules of the two background loops that bring switches from outside services into
// the front model: the companion bot's switch inbox and PluralKit background sync. Both stop
// while the app is in the background and resume when it returns, and both hold back their
// passes while a front conflict waits for the user or the undo history has paused syncing. The
// passes themselves belong to the integrations and are handed in.

// Whether passes hold back now: a pending front conflict, or syncing paused after an undo.
using SwitchPassHold = std::function<bool()>;
// One pass of a loop. Its failure is logged by the loop and never stops it.
using SwitchPass = std::function<QCoro::Task<void>()>;

inline constexpr int64_t kCompanionPassIntervalMs = 7000;
inline constexpr int64_t kPkPassIntervalMs = 5000;

// The companion bot's switch sync loop. It starts paused; while it is not paused a 7 s timer
// re-arms itself before each tick's pass, so passes follow at most every 7 s. A pass requested
// while one runs is run once more when it ends.
//
// Requires: the clock outlives the loop. The loop may be destroyed while a pass runs (the pass
// then finishes without touching it). UI thread only.
class TallowquillSwitchSync {
public:
    enum class Phase { Paused, Running, InPass };

    TallowquillSwitchSync(Clock& clock, SwitchPass pass, SwitchPassHold hold);
    ~TallowquillSwitchSync();
    TallowquillSwitchSync(const TallowquillSwitchSync&) = delete;
    TallowquillSwitchSync& operator=(const TallowquillSwitchSync&) = delete;

    [[nodiscard]] Phase phase() const { return m_phase; }
    [[nodiscard]] std::optional<int64_t> lastPassMs() const { return m_lastPassMs; }
    [[nodiscard]] bool timerArmed() const { return m_timer.has_value(); }
    // How many times pause() was called: a pass that sees it change was paused meanwhile.
    [[nodiscard]] uint64_t pauses() const { return m_pauses; }
    // A pass (or its rerun) is under way.
    [[nodiscard]] bool passRunning() const { return m_passRunning; }

    // No pass ran yet, or the last one is at least 7 s old.
    [[nodiscard]] bool isDue() const;
    // Cancels the timer; unless paused, arms a one-shot 7 s timer whose tick is onTimer().
    void armTimer();
    // Forgets the timer; when paused stops, else re-arms and runs a pass.
    void onTimer();
    // Starts a pass unless passes hold back; during a pass, marks one more.
    void runPass();
    // Cancels the timer and goes paused, keeping the time of the last pass.
    void pause();
    // Only from paused: running again with the same last-pass time, the timer armed, and a pass
    // at once when one is due. In any other state nothing happens.
    void resume();

private:
    QCoro::Task<void> passLoop();

    Clock* m_clock;
    SwitchPass m_pass;
    SwitchPassHold m_hold;
    Phase m_phase = Phase::Paused;
    bool m_passRunning = false;
    bool m_rerun = false;
    bool m_pausedDuringPass = false;
    uint64_t m_pauses = 0;
    std::optional<int64_t> m_lastPassMs;
    std::optional<Clock::TimerId> m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// PluralKit background sync's schedule: a started flag, a count of pending passes, at most one
// 5 s debounce timer and the time the last pass ended. A kick runs a pass now and leaves two
// pending, so a burst gives passes at about 0, 5 and 10 s: each timer tick uses up one pending
// pass and re-arms while more are pending (a tick while passes hold back uses up nothing and
// asks again). Passes requested while one runs collapse into one more right after it.
//
// Requires: the clock outlives the schedule. UI thread only.
class PkBackgroundSync {
public:
    PkBackgroundSync(Clock& clock, SwitchPass pass, SwitchPassHold hold);
    ~PkBackgroundSync();
    PkBackgroundSync(const PkBackgroundSync&) = delete;
    PkBackgroundSync& operator=(const PkBackgroundSync&) = delete;

    [[nodiscard]] bool started() const { return m_started; }
    [[nodiscard]] int pendingPasses() const { return m_pending; }
    [[nodiscard]] bool timerArmed() const { return m_timer.has_value(); }
    [[nodiscard]] std::optional<int64_t> lastPassMs() const { return m_lastPassMs; }

    // Marks the sync started (the integration does the rest of its start).
    void start();
    // Not started any more: the timer is cancelled and pending passes dropped.
    void stop();
    // No pass ran yet, or the last one ended at least 5 s ago.
    [[nodiscard]] bool isDue() const;
    // When started, with pending passes and no timer armed: arms the 5 s timer for the next pass.
    void scheduleDebounce();
    // The timer's end: one pending pass used up, the timer re-armed while more are pending, and
    // the pass run.
    void tick();
    // Started: two passes pending, the debounce armed and one pass now. Nothing before start.
    void kick();
    // Nothing before start; else two passes pending, the debounce armed, and a pass at once when
    // one is due.
    void resume();
    // One pass unless passes hold back; during a pass, marks one more.
    void runPass();

private:
    QCoro::Task<void> passLoop();

    Clock* m_clock;
    SwitchPass m_pass;
    SwitchPassHold m_hold;
    bool m_started = false;
    int m_pending = 0;
    bool m_passRunning = false;
    bool m_rerun = false;
    std::optional<int64_t> m_lastPassMs;
    std::optional<Clock::TimerId> m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambrel::fronts
