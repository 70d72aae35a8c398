#pragma once

// The wearable's background run: a second entry point of the application module, started
// without a window by a host that runs background work for a wearable companion. It brings up
// the same foundations as the window (log capture, keystore, device clock, preferences, the
// state container and its session unlock), switches watch publishing on, applies the fronting
// switches the wearable queued, tells the wearable which it handled, republishes the projection
// when something changed, and stops waiting after 20 s.
//
// The budget stops the waiting, not the work: when it runs out the run is cancelled (every step
// checks after each wait and stops there), and the container is disposed only once the work has
// stopped, so nothing still running reaches a disposed container. Items not acknowledged stay
// queued for the next run. This is a library entry for hosts and tests; the program has no flag
// for it.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/state/state_container.h"
#include "shell/shell_hooks.h"

namespace tambrel::shell {

struct WatchBackgroundReport {
    int total = 0;    // "watch_switch" items found
    int applied = 0;  // of them applied
    // "WatchBackgroundReport(applied <applied> of <total>)".
    [[nodiscard]] std::string toText() const;
    bool operator==(const WatchBackgroundReport&) const = default;
};

// Set once the run is no longer wanted; the work stops at its next check.
class WatchCancelToken {
public:
    WatchCancelToken() : m_cancelled(std::make_shared<bool>(false)) {}
    void cancel() { *m_cancelled = true; }
    [[nodiscard]] bool cancelled() const { return *m_cancelled; }

private:
    std::shared_ptr<bool> m_cancelled;
};

// Thrown by a step that finds its run cancelled.
class WatchRunCancelled : public Error {
    TAMBREL_ERROR_CLASS(WatchRunCancelled)
public:
    WatchRunCancelled() : Error("the wearable's run was cancelled") {}
};

// Republishes the projection of the container's active system through the sharing room's
// publisher; answers the outcome's text form. Throws what making the publisher throws.
QCoro::Task<std::string> publishActiveProjection(state::Container& container);

struct WatchBackgroundOptions {
    int64_t budgetMs = 20000;
    // Republishes the projection after a switch was applied; answers the outcome's text form.
    // Empty: nothing is published.
    std::function<QCoro::Task<std::string>(state::Container&)> publishProjection =
        publishActiveProjection;
};

// Loads the stored systems the registry has not loaded yet; a failure is logged and the next
// follows.
QCoro::Task<void> hydrateStoredSystems(state::Container& container, WatchCancelToken token);

// Applies the wearable's queued "watch_switch" items (see the file comment).
QCoro::Task<WatchBackgroundReport> drainWatchQueue(state::Container& container,
                                                   WatchCancelToken token);

// The work under the budget: drains the queue and, when something was applied, republishes the
// projection.
QCoro::Task<void> runWatchBackgroundWork(state::Container& container, WatchCancelToken token,
                                         const WatchBackgroundOptions& options);

// Step 8 alone, over a container the caller made: the work with the budget and the
// cancellation; completes once the work has stopped. Never throws.
QCoro::Task<void> runWatchBackgroundBudgeted(state::Container& container,
                                             WatchBackgroundOptions options);

// The whole run with the application's boot steps (`hooks`; empty: the shell's own and the
// subsystems'). `prepare` may fill the boot context before the steps run (tests hand in secure
// storage and container overrides). Completes when the run is over, the container disposed.
QCoro::Task<void> watchBackgroundMain(WatchBackgroundOptions options = {},
                                      std::function<void(BootContext&)> prepare = {},
                                      std::optional<ShellHooks> hooks = std::nullopt);

}  // namespace tambrel::shell
