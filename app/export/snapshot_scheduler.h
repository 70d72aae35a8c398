#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/clock.h"
#include "core/state/state_container.h"
#include "export/snapshot_store.h"

namespace tambrel::systems {
class SystemRegistry;
}

namespace tambrel::exporting {

inline constexpr int64_t kSnapshotIntervalMs = 3'600'000;
inline constexpr int64_t kSnapshotFirstDelayMs = 60'000;

struct SnapshotOutcome {
    enum class Kind { Written, Skipped, Failed };
    Kind kind = Kind::Skipped;
    std::optional<SnapshotRecord> record;  // set when written
};

// Takes an automatic snapshot of each of the user's own loaded systems at most once an hour:
// a pass 60 s after start() (and after each scheduleSoon()), then one every hour. A system whose
// newest snapshot is younger than an hour is skipped, so restarts add none within the hour.
// Passes never overlap; a forced snapshotSystem() (the snapshots page) may run beside one. The
// document is built on a worker from a snapshot of the store's records, so the window never waits
// for it; its pictures stay links.
//
// Built by snapshotSchedulerProvider and held in a shared_ptr: a timer or a running pass keeps
// the scheduler alive until it ends. Holds the registry and store (shared) and the clock by
// reference (it must outlive the scheduler). UI thread only.
class SnapshotScheduler : public std::enable_shared_from_this<SnapshotScheduler> {
public:
    SnapshotScheduler(std::shared_ptr<systems::SystemRegistry> registry,
                      std::shared_ptr<const SnapshotStore> store, Clock& clock);
    SnapshotScheduler(const SnapshotScheduler&) = delete;
    SnapshotScheduler& operator=(const SnapshotScheduler&) = delete;
    ~SnapshotScheduler();

    // Starts the hourly timer unless it runs, then scheduleSoon().
    void start();
    // (Re)arms the one-shot pass 60 s from now.
    void scheduleSoon();
    // Cancels the one-shot pass; the hourly timer keeps running.
    void pause();
    // Cancels both timers.
    void dispose();

    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] bool hasHourlyTimer() const { return m_hourly.has_value(); }
    [[nodiscard]] bool hasSoonTimer() const { return m_soon.has_value(); }

    // One pass over the registry's loaded systems; the number of snapshots written. Returns 0
    // at once while another pass runs.
    [[nodiscard]] QCoro::Task<int> runPass();
    // One system's snapshot at nowMs; a failure is logged and reported as Failed.
    [[nodiscard]] QCoro::Task<SnapshotOutcome> snapshotSystem(WillowAddress address, int64_t nowMs,
                                                              bool forced = false);

private:
    void armHourly();
    void startPassInBackground();

    std::shared_ptr<systems::SystemRegistry> m_registry;
    std::shared_ptr<const SnapshotStore> m_store;
    Clock& m_clock;
    std::optional<Clock::TimerId> m_hourly;
    std::optional<Clock::TimerId> m_soon;
    bool m_running = false;
};

// The single stateless store under the application support folder.
extern const state::Provider<std::shared_ptr<const SnapshotStore>> systemSnapshotStoreProvider;
// The scheduler over the container's registry, snapshot store and clock; disposing
// the provider cancels its timers.
extern const state::Provider<std::shared_ptr<SnapshotScheduler>> snapshotSchedulerProvider;

}  // namespace tambrel::exporting
