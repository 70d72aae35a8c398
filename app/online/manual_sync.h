#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "online/mirror_pass.h"
#include "online/sync_endpoints.h"
#include "online/sync_status.h"
#include "sync/wtp/wtp_session_lifetime.h"
#include "willow/willow_address.h"

// Back up and restore on request: one WTP pass of a system per saved sync server, one server
// after the other, with progress for the screen and one summary sentence at the end.
//
//   auto& manual = container.notifier(willowManualSyncProvider);
//   co_await manual.runManualPass(SyncDirection::up);      // "BACK UP"
//   const std::optional<SyncServerStatus>& s = container.read(willowManualSyncProvider);
//   // s->progress while it runs; s->outcome and s->failed once it ended

namespace tambrel {
class Clock;
}

namespace tambrel::online {

class OnlineSyncLock;

inline constexpr int64_t kManualTargetLimitMs = 600'000;
inline constexpr int64_t kMinimumProgressMs = 1200;

// Where a run is, for the screen: which server of how many, which way data moves and how far,
// and whether the server waits for other online work on the same system.
struct ManualSyncProgress {
    std::string targetLabel;
    int targetNumber = 1;  // from 1
    int targetCount = 1;
    std::optional<SyncDirection> direction;
    std::optional<int64_t> done;
    std::optional<int64_t> total;
    bool waiting = false;
    bool operator==(const ManualSyncProgress&) const = default;
};
using ManualSyncProgressCallback = std::function<void(const ManualSyncProgress&)>;

struct MirrorTargetResult {
    int64_t count = 0;  // data cards moved
    std::optional<std::string> remark;
    int64_t unreadCards = 0;    // when the remark is that cards could not be read: how many
    bool holdsNothing = false;  // a restore from a server that holds no data of this system
};

// One server's part in a run, as the outcome line tells it after the server's label.
struct MirrorServerNote {
    std::string label;
    std::string sentence;  // the sync's own short sentence ("refused the connection")
    // A back-up whose pull half finished because cards could not be read: how many; the
    // sentence says the same in English.
    int64_t unreadCards = 0;
    bool operator==(const MirrorServerNote&) const = default;
};

struct MirrorRunResult {
    int succeeded = 0;
    int targetCount = 0;
    int64_t cardsMoved = 0;
    std::vector<MirrorServerNote> errors;   // one per failed server
    std::vector<MirrorServerNote> remarks;  // one per server that half finished
    // The labels of servers a restore reached that hold no data of this system at all.
    std::vector<std::string> holdingNothing;
    // A back-up that went through but whose server the preferences file would not keep in the
    // list: it is gone from the list at the next start.
    bool serverListNotKept = false;
    bool operator==(const MirrorRunResult&) const = default;
};

// How a finished run ended, for the screen to word: what each server did, or, when the run
// could not go to any server, why.
struct ManualSyncOutcome {
    std::optional<MirrorRunResult> result;
    std::string failure;  // without a result: the reason, a sentence of its own
    bool operator==(const ManualSyncOutcome&) const = default;
};

// The state of willowManualSyncProvider after the first manual pass: its direction, the latest
// progress, and the outcome once it ended (none while it runs).
struct SyncServerStatus {
    SyncDirection direction = SyncDirection::up;
    std::optional<ManualSyncProgress> progress;
    std::optional<ManualSyncOutcome> outcome;
    bool failed = false;
    bool operator==(const SyncServerStatus&) const = default;
};

// ---- The other actions of the sync servers section ---------------------------------------------

inline constexpr const char* kSyncServerUrlRefusal = "Server URLs start with ws:// or wss://";
inline constexpr const char* kDiagnosticsCopiedMessage = "Sync timings and transfer counts copied.";
// Said instead of a copy while no session has finished on this device (each one that did left
// a record); the clipboard keeps what it held.
inline constexpr const char* kNoDiagnosticsMessage =
    "Nothing to copy yet: no sync with a server or device has finished on this device.";

// "Add server": the trimmed URL to add, or the refusal to report; neither for a blank field.
struct SyncServerUrlCheck {
    std::optional<std::string> url;
    std::optional<std::string> refusal;
    bool operator==(const SyncServerUrlCheck&) const = default;
};
[[nodiscard]] SyncServerUrlCheck checkSyncServerUrl(const std::string& text);

// The stored transport records as the clipboard gets them: one JSON array, a record per line.
[[nodiscard]] std::string syncDiagnosticsText(const std::vector<std::string>& records);

// What the mirror service needs of the application. UI thread only.
class MirrorServiceHost {
public:
    virtual ~MirrorServiceHost() = default;
    [[nodiscard]] virtual std::optional<willow::WillowAddress> activeAddress() const = 0;
    [[nodiscard]] virtual bool hasStore(const willow::WillowAddress& address) const = 0;
    // Loads the store of a system this device holds but has not loaded, before a run reads and
    // writes it. The default loads nothing. Never throws.
    virtual QCoro::Task<void> loadStore(willow::WillowAddress address);
    virtual QCoro::Task<std::vector<SyncEndpoint>> savedTargets() = 0;
    // Opens a session to the server for the system, with the online service's access token
    // when its host has one.
    virtual QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openTargetSession(
        willow::WillowAddress address, std::string url) = 0;
    // Never fails.
    virtual QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession> session) = 0;
    // Saves the store of the address, and bumps the graph version when `changed`.
    virtual void storeChanged(const willow::WillowAddress& address, bool changed) = 0;
    // A run reached the server at least once: the system's cloud sync goes on when it is off.
    virtual void markSynced(const willow::WillowAddress& address) = 0;
    // The servers' reachability is stale after a run.
    virtual void refreshEndpointHealth() = 0;
};

// Runs one system's pass against a list of servers. Failures of one server become that
// server's error and the others still run; each server's pass goes through the online sync
// lock of the system and gets at most 600 s.
//
// Requires: the host, lock and clock outlive the service and its runs. UI thread only.
class WillowMirrorService {
public:
    WillowMirrorService(MirrorServiceHost& host, OnlineSyncLock& lock, Clock& clock,
                        MirrorPassRunner pass);

    // `direction` up backs up, down restores. Without targets the saved ones; without an
    // address the active system. Fails (StateError with the sentence) only when there is no
    // system, its store is not loaded, or there are no servers.
    QCoro::Task<MirrorRunResult> runOnTargets(SyncDirection direction,
                                              std::optional<std::vector<SyncEndpoint>> targets,
                                              ManualSyncProgressCallback progress,
                                              std::optional<willow::WillowAddress> address);

    void setPassRunner(MirrorPassRunner pass) { m_pass = std::move(pass); }

private:
    struct Run;
    QCoro::Task<MirrorTargetResult> runTarget(std::shared_ptr<Run> run, size_t index);

    MirrorServiceHost& m_host;
    OnlineSyncLock& m_lock;
    Clock& m_clock;
    MirrorPassRunner m_pass;
};

// The transport-diagnostics appends under way in the container, from any of its syncs.
extern const state::Provider<std::shared_ptr<sync::wtp::DiagnosticsAppends>>
    transportDiagnosticsAppendsProvider;

// The container's service, over a host built on the container.
[[nodiscard]] std::shared_ptr<WillowMirrorService> buildWillowMirrorService(state::Ref& ref);
extern const state::Provider<std::shared_ptr<WillowMirrorService>> willowMirrorServiceProvider;

// The state behind willowManualSyncProvider: none before the first manual pass; one pass at a
// time. UI thread only.
class ManualSyncNotifier : public state::Notifier<std::optional<SyncServerStatus>> {
public:
    ManualSyncNotifier();
    ~ManualSyncNotifier() override;

    // "BACK UP" (up) or "RESTORE FROM SERVER" (down) over all saved servers for the active
    // system. None, doing nothing, while a pass runs; else the final status. Never throws:
    // failures become the message ("Couldn't back up: <sentence>.").
    QCoro::Task<std::optional<SyncServerStatus>> runManualPass(SyncDirection direction);

protected:
    std::optional<SyncServerStatus> build(state::Ref& ref) override;

private:
    state::Container* m_container = nullptr;
    std::shared_ptr<bool> m_life = std::make_shared<bool>(true);
};

extern const state::NotifierProvider<ManualSyncNotifier> willowManualSyncProvider;

}  // namespace tambrel::online
