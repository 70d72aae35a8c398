#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "online/sync_status.h"
#include "willow/willow_address.h"

namespace tambrel::online {

class OnlineSyncLock;
class WakeSocket;

// A system the device holds, as the scheduler sees it.
struct SyncCandidate {
    willow::WillowAddress address;
    // Its kind syncs online (a user-owned or locked private system).
    bool syncableKind = false;
    bool storeLoaded = false;
    bool cloudSyncEnabled = false;
};

// What one system's full pass reports back.
// What a person reads of a pass that did not finish.
inline constexpr const char* kIncompleteSyncSentence =
    "The sync didn't finish, so some changes may not have arrived yet. The next sync tries again.";

struct FullPassOutcome {
    // The pass ran but did not finish cleanly (truncated, session lost, failed entries): it counts
    // as failed, with this line for the log, and the next pass retries.
    std::optional<std::string> incomplete;
    // The server offered graph sync (hidden roots) in this pass.
    bool graphSyncOffered = false;
};

struct FullPassCallbacks {
    std::function<void(int64_t done, int64_t total)> progress;
    std::function<void()> pushStarted;
    // The driver saved the store the pass changed; it now has this revision.
    std::function<void(int64_t revision)> storeSaved;
};

// The work a pass does, and what it reads of the device. The scheduler decides when and for whom;
// the driver does the syncing. UI thread only.
class OnlinePassDriver {
public:
    virtual ~OnlinePassDriver() = default;

    [[nodiscard]] virtual std::optional<willow::WillowAddress> activeAddress() const = 0;
    // The systems with an entry, loaded stores in the registry's order.
    [[nodiscard]] virtual std::vector<SyncCandidate> candidates() const = 0;
    [[nodiscard]] virtual std::string endpointUrl() const = 0;
    // The store revision of a loaded system; none when its store is gone.
    [[nodiscard]] virtual std::optional<int64_t> storeRevision(
        const willow::WillowAddress& address) const = 0;

    // True only when the pull of the active system completed cleanly.
    virtual QCoro::Task<bool> quickPull(willow::WillowAddress address, std::string endpoint) = 0;
    // True when a result came back; failures are thrown.
    virtual QCoro::Task<bool> quickPush(willow::WillowAddress address, std::string endpoint) = 0;
    virtual QCoro::Task<FullPassOutcome> fullPass(willow::WillowAddress address,
                                                  std::string endpoint,
                                                  FullPassCallbacks callbacks) = 0;
    // The system's last online sync was at `nowMs`. Its cloud-sync flag stays as it is: only the
    // user switches it.
    virtual void recordSynced(const willow::WillowAddress& address, int64_t nowMs) = 0;
    // The online service answered a quick pass of the system: work that waited for it (a
    // recovery key made while it was out of reach) may go now. The full pass tells this
    // through recordSynced.
    virtual void serviceAnswered(const willow::WillowAddress& address) { (void)address; }
};

enum class OnlinePass { idle, running, runningAgain };

struct PassRequest {
    bool force = false;
    bool localChange = false;
    bool remoteChange = false;
    bool immediate = false;
};

// Decides when the online sync pass runs: local edits, changes the server announces, explicit
// sync-now requests, the return to the foreground and a periodic check all ask for a pass, and
// the scheduler folds them into at most one running pass and one rerun. It keeps the online row
// of the status registry in step and points the wake socket at the active system. A pass syncs
// only the systems whose own cloud-sync flag is on, the active one first.
//
// Requires: the driver, status registry, lock, clock and wake socket (when given) outlive the
// scheduler. UI thread only.
class SyncScheduler {
public:
    static constexpr int64_t kLocalChangeDelayMs = 300;
    static constexpr int64_t kRemoteChangeDelayMs = 750;
    static constexpr int64_t kDefaultDelayMs = 1500;
    static constexpr int64_t kFollowUpDelayMs = 20'000;
    static constexpr int64_t kPeriodicCheckMs = 30'000;
    static constexpr int64_t kReadySocketCheckMs = 900'000;
    static constexpr const char* kRetryMessage = "Will retry automatically";

    SyncScheduler(OnlinePassDriver& driver, SyncStatusRegistry& status, OnlineSyncLock& lock,
                  Clock& clock, WakeSocket* wake = nullptr);
    ~SyncScheduler();
    SyncScheduler(const SyncScheduler&) = delete;
    SyncScheduler& operator=(const SyncScheduler&) = delete;

    void requestPass(PassRequest request);
    // Starts the pass now; during a running pass it only marks the rerun.
    QCoro::Task<void> runPass();
    void periodicCheck();
    // Starts or stops the wake socket and the periodic check for the active system.
    void syncLoop();

    // The triggers the root view wires.
    void onStartup() { requestPass({.force = true, .immediate = true}); }
    void onActiveAddressChanged();
    void onSyncNow();
    // The graph files changed: a pass only when some loaded store differs from its last sync.
    void onLocalChange();
    void onWakeChange() { requestPass({.remoteChange = true}); }
    void onForeground();
    void onBackground();

    [[nodiscard]] OnlinePass passState() const { return m_pass; }
    [[nodiscard]] bool hiddenRootsWanted() const { return m_hiddenRoots; }
    [[nodiscard]] std::optional<int64_t> lastPassEndMs() const { return m_lastPassEnd; }
    [[nodiscard]] bool periodicCheckArmed() const { return m_periodic.has_value(); }
    [[nodiscard]] std::optional<int64_t> lastSyncedRevision(
        const willow::WillowAddress& address) const;

private:
    struct Timer {
        std::optional<Clock::TimerId> id;
    };
    void arm(Timer& timer, int64_t delayMs, std::function<void()> fn);
    void cancel(Timer& timer);
    QCoro::Task<void> sidePull();
    QCoro::Task<void> passBody();
    void followUp(int64_t delayMs);
    void reportProgress(SyncActivity activity);
    [[nodiscard]] std::vector<willow::WillowAddress> systemsToSync() const;
    [[nodiscard]] bool activeCloudSyncOn() const;
    void startPassDetached();

    OnlinePassDriver& m_driver;
    SyncStatusRegistry& m_status;
    OnlineSyncLock& m_lock;
    Clock& m_clock;
    WakeSocket* m_wake;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    OnlinePass m_pass = OnlinePass::idle;
    Timer m_passTimer;
    Timer m_followUp;
    Timer m_sidePullTimer;
    std::optional<Clock::TimerId> m_periodic;
    std::shared_ptr<std::function<void()>> m_periodicTick;
    bool m_localPending = false;
    bool m_remotePending = false;
    bool m_syncNowPending = false;
    bool m_sidePullRunning = false;
    bool m_backgrounded = false;
    bool m_hiddenRoots = false;
    std::optional<int64_t> m_lastPassEnd;
    std::map<std::string, int64_t> m_syncedRevisions;  // by address key
};

}  // namespace tambrel::online
