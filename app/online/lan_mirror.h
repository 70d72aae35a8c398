#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/state/state_container.h"
#include "online/lan_server.h"
#include "online/mirror_pass.h"
#include "online/sync_endpoints.h"
#include "willow/willow_address.h"

// LAN mirroring: keeps every system this device holds (the active one first) in step with this
// device's own LAN server and with every saved sync server that is a device on this network, so
// an edit made on another device reaches a system here whether or not it is open. A mode machine
// decides when a pass runs (bursts of triggers collapse into one pass, a periodic pass every
// minute, nothing in the background); each target keeps a record per system with its back-off
// after failures (1, 2, 4, 8, then 10 minutes); the records give the status the LAN screens
// show, one line per target.

namespace tambrel {
class Clock;
}

namespace tambrel::sync {
class PassSideSync;
}

namespace tambrel::willow {
class WillowEntry;
}

namespace tambrel::online {

inline constexpr int64_t kLanChangeDelayMs = 2000;
inline constexpr int64_t kLanPortChangeDelayMs = 5000;
inline constexpr int64_t kLanStartDelayMs = 5000;
inline constexpr int64_t kLanForegroundDelayMs = 3000;
inline constexpr int64_t kLanIdleDelayMs = 60'000;
inline constexpr int64_t kLanRerunDelayMs = 2000;
inline constexpr int64_t kLanTargetProbeLimitMs = 3000;
inline constexpr int64_t kLanMaxBackoffMs = 600'000;
inline constexpr int64_t kLanFullExchangeTicks = 5;
inline constexpr const char* kThisDeviceLabel = "This device";

// True while an import or a restore writes a whole system; LAN mirror passes skip meanwhile.
extern const state::NotifierProvider<state::SimpleValueNotifier<bool>> rawImportInFlightProvider;

struct LanMirrorTarget {
    std::string url;
    std::string label;
    bool local = false;  // this device's own server
    bool operator==(const LanMirrorTarget&) const = default;
};

// This device's own server first ("ws://127.0.0.1:<port>/wtp", "This device") when it runs;
// then each saved server that is a LAN address, is not one of the own server's URLs and is not
// listed yet, labelled by its trimmed label or else its URL.
[[nodiscard]] std::vector<LanMirrorTarget> lanMirrorTargets(
    const std::optional<LanServerInfo>& ownServer, const std::vector<SyncEndpoint>& saved);

enum class LanTargetState { fresh, synced, failed };

// One target's record. Every record carries what the last successful exchange left (the store
// version then, the fingerprint of the outgoing pictures and secrets pushed, whether they were
// pulled completely); a synced one its time, a failed one its attempts, retry time, reason and
// the time of the success before the failures.
struct LanTargetRecord {
    LanTargetState state = LanTargetState::fresh;
    std::string label;
    std::string url;
    bool local = false;
    std::optional<int64_t> syncedVersion;
    std::optional<OutgoingFingerprint> fingerprint;
    bool pulled = false;
    std::optional<int64_t> successMs;  // synced: the success; failed: the last one before
    int attempts = 0;
    std::optional<int64_t> retryAtMs;
    std::string reason;
    bool operator==(const LanTargetRecord&) const = default;
};

// 2^min(attempts, 4) minutes, at most 10: 60, 120, 240, 480, then 600 s.
[[nodiscard]] int64_t lanBackoffDelayMs(int previousAttempts);
// The failed record that replaces `record` after a failure at `nowMs`.
[[nodiscard]] LanTargetRecord lanMirrorBackoff(const LanTargetRecord& record, std::string reason,
                                               int64_t nowMs);

enum class LanMirrorModeKind { idle, running, paused, stopped };

// Exactly one mode at a time. Idle and paused keep the system the records belong to, whether
// the next pass is a full exchange, and the tick count; running also a rerun request.
struct LanMirrorMode {
    LanMirrorModeKind kind = LanMirrorModeKind::idle;
    std::optional<std::string> systemKey;  // namespace hex
    bool dirty = true;
    int64_t ticks = 0;
    bool rerun = false;
    bool operator==(const LanMirrorMode&) const = default;
};

struct LanMirrorStatusEntry {
    std::string label;
    std::optional<std::string> failure;
    bool operator==(const LanMirrorStatusEntry&) const = default;
};

// What the LAN screens show: this device's own server's entry and the others', in record order.
struct LanMirrorStatus {
    std::optional<LanMirrorStatusEntry> local;
    std::vector<LanMirrorStatusEntry> others;
    bool operator==(const LanMirrorStatus&) const = default;
};

// What travels beside the graph on a full LAN exchange. Null services exchange nothing.
// Secrets travel only for systems the user owns (`withSecrets`).
struct LanSideSyncs {
    sync::PassSideSync* images = nullptr;
    sync::PassSideSync* secrets = nullptr;  // lists and pulls the secrets
    // Pushes the secrets; when empty, the secrets service's own push is used.
    SecretPushHook pushSecrets;
    bool withSecrets = false;
};
struct LanSideOutcome {
    bool pulled = false;
    std::optional<OutgoingFingerprint> fingerprint;
};

// The XOR of the entries' payload digests and their count.
[[nodiscard]] OutgoingFingerprint entryFingerprint(const std::vector<willow::WillowEntry>& entries);

// Pushes pictures and secrets when their outgoing fingerprint differs from the record's, and
// pulls them unless nothing new arrived and the last pull was complete.
QCoro::Task<LanSideOutcome> mirrorBlobsAndSecrets(LanSideSyncs sides, willow::WillowAddress address,
                                                  LanTargetRecord previous, MirrorPullSummary pull);

// What the mirror needs of the application. UI thread only.
class LanMirrorHost {
public:
    virtual ~LanMirrorHost() = default;
    [[nodiscard]] virtual std::optional<willow::WillowAddress> activeAddress() const = 0;
    // The systems a pass keeps in step: the active one first, then the others this device holds.
    // The default is the active one alone.
    [[nodiscard]] virtual std::vector<willow::WillowAddress> mirroredAddresses() const;
    // The version of the system's loaded store; none when it has none.
    [[nodiscard]] virtual std::optional<int64_t> storeVersion(
        const willow::WillowAddress& address) const = 0;
    // Loads the store of a system this device holds but has not loaded, before its exchange:
    // a system is mirrored whether or not it was opened. The default loads nothing. Never
    // throws.
    virtual QCoro::Task<void> loadStore(willow::WillowAddress address);
    // A restore of the system, a raw import or a busy online pass is under way.
    [[nodiscard]] virtual bool mirrorBlocked(const willow::WillowAddress& address) const = 0;
    [[nodiscard]] virtual std::optional<LanServerInfo> ownServer() const = 0;
    [[nodiscard]] virtual std::vector<SyncEndpoint> savedTargets() const = 0;
    // Makes sure this device's server runs and answers (never throws).
    virtual QCoro::Task<void> ensureOwnServerRunning() = 0;
    // GET the target's /health within 3 s: true only for 200. Never throws.
    virtual QCoro::Task<bool> probeTarget(std::string url) = 0;
    // Opens a WTP session to the target for the system (no access token on the LAN).
    virtual QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>> openSession(
        willow::WillowAddress address, std::string url) = 0;
    // Never fails.
    virtual QCoro::Task<void> finishSession(std::shared_ptr<sync::wtp::WtpSession> session) = 0;
    virtual void storeChanged(const willow::WillowAddress& address, bool changed) = 0;
    // The side exchange of a full pass; the default keeps what the record says.
    virtual QCoro::Task<LanSideOutcome> exchangeSides(
        std::shared_ptr<sync::wtp::WtpSession> session, willow::WillowAddress address,
        LanTargetRecord previous, MirrorPullSummary pull);
};

// The mirror's controller: the mode machine, its one timer, the target records and the pass.
//
// Requires: the host and the clock outlive the mirror. UI thread only.
class LanMirror {
public:
    LanMirror(LanMirrorHost& host, Clock& clock, MirrorPassRunner pass);
    ~LanMirror();
    LanMirror(const LanMirror&) = delete;
    LanMirror& operator=(const LanMirror&) = delete;

    // Checks this device's server on the next turn and schedules the first pass in 5 s.
    void start();
    // Enters stopped for good: cancels the timer; a running pass ends without recording more.
    void dispose();

    // The triggers.
    void onServerPortChanged();    // dirty, a pass in 5 s
    void onTargetsChanged();       // records cleared, dirty, a pass in 2 s
    void onActiveSystemChanged();  // records cleared, dirty, a pass in 2 s
    void onGraphSaved();           // a pass in 2 s
    void onBackground();
    void onForeground();

    // Re-arms the one timer (nothing while paused or stopped); `tick` counts the pass as a
    // periodic one, which from the fifth on is a full exchange.
    void schedule(int64_t delayMs, bool tick = false);
    void markDirty();
    // One pass over all targets and the systems the host mirrors; during a running pass only
    // asks for a rerun.
    QCoro::Task<void> runPass();

    [[nodiscard]] const LanMirrorMode& mode() const { return m_mode; }
    [[nodiscard]] const LanMirrorStatus& status() const { return m_status; }
    // The records of every target for the active system, in target order.
    [[nodiscard]] std::vector<LanTargetRecord> records() const;
    // The records of every target for one system, in target order.
    [[nodiscard]] std::vector<LanTargetRecord> recordsFor(
        const willow::WillowAddress& address) const;
    [[nodiscard]] bool timerArmed() const { return m_timer.has_value(); }
    void setStatusListener(std::function<void(const LanMirrorStatus&)> listener) {
        m_listener = std::move(listener);
    }
    void setPassRunner(MirrorPassRunner pass) { m_pass = std::move(pass); }

private:
    struct Slot {
        uint64_t serial = 0;
        std::string system;  // the address key of the system the record belongs to
        LanTargetRecord record;
    };
    // False when the target did not answer its probe (the other systems skip it this pass).
    // A periodic pass asks every target even for a store unchanged here: a change made on
    // another device is only learnt by asking.
    QCoro::Task<bool> mirrorTarget(LanMirrorTarget target, willow::WillowAddress address,
                                   bool full, bool periodic);
    Slot& slotFor(const LanMirrorTarget& target, const std::string& system);
    // Stores `next` only when the slot is still the one the mirror started from.
    void record(const std::string& url, const std::string& system, uint64_t fromSerial,
                LanTargetRecord next);
    void clearRecords();
    void publish();
    void fire(bool tick);
    [[nodiscard]] bool stoppedOrPaused() const;

    LanMirrorHost& m_host;
    Clock& m_clock;
    MirrorPassRunner m_pass;
    LanMirrorMode m_mode;
    std::optional<uint64_t> m_timer;
    // The timer that fired was a periodic one: the next pass to start is periodic.
    bool m_periodicPending = false;
    std::vector<std::pair<std::string, Slot>> m_records;  // by URL and system, in insertion order
    uint64_t m_nextSerial = 1;
    LanMirrorStatus m_status;
    std::function<void(const LanMirrorStatus&)> m_listener;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The state behind lanMirrorProvider: the mirror's status. Its build makes the mirror over the
// container (its clock, its pass routine), wires the triggers and starts it; disposal stops it.
class LanMirrorNotifier : public state::Notifier<LanMirrorStatus> {
public:
    LanMirrorNotifier();
    ~LanMirrorNotifier() override;

    // The window went to the background or came back.
    void setForeground(bool foreground);
    [[nodiscard]] LanMirror* mirror() { return m_mirror.get(); }

protected:
    LanMirrorStatus build(state::Ref& ref) override;

private:
    void teardown();

    std::unique_ptr<LanMirrorHost> m_host;
    std::unique_ptr<LanMirror> m_mirror;
    std::optional<uint16_t> m_port;
    bool m_portSeen = false;
};

extern const state::NotifierProvider<LanMirrorNotifier> lanMirrorProvider;

}  // namespace tambrel::online
