#pragma once

#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "online/online_entry_pass.h"
#include "online/online_sync_lock.h"
#include "recovery/pending_identity.h"
#include "recovery/recovery_errors.h"
#include "willow/willow_address.h"

// Getting a system back from a sync server: the identity is settled first (it finds or
// recreates the system's keys), then, with no system active, the system's data is pulled into
// its store, reconnecting when the session drops, and only then does the system become the
// active one. Any failure
// leaves the device as it was: a system made only for the restore goes again and the system
// that was active comes back.
//
//   RestoreRequest request;
//   request.identity = PendingIdentity::passwordSignIn(email, password);
//   request.message = [](const RestoreMessage& m) { snackBar(restoreMessageText(m)); };
//   std::optional<WillowAddress> restored = co_await restoreFromServer(container, request);

namespace tambrel::online {

inline constexpr const char* kDefaultRestoreLabel = "Tambrel Online";
inline constexpr int kRestoreAttempts = 6;
// The waits before the second to the sixth attempt.
inline constexpr std::array<int64_t, 5> kRestoreWaitsMs = {2000, 5000, 10'000, 20'000, 30'000};

// Why a sign-in's key did not open, after "Restore from <label> failed: ". Each names the way
// that was tried and what to do next, since the key's own failure says nothing a person can use.
inline constexpr const char* kPasswordOpensNoKeyReason =
    "That password doesn't open this system's key. Check the email and password, then try "
    "again. Nothing was changed on this device.";
inline constexpr const char* kPasskeyOpensNoKeyReason =
    "This passkey doesn't open a system's key. Choose the passkey you made for the system, or "
    "restore with its password or recovery phrase. Nothing was changed on this device.";
inline constexpr const char* kPasskeyUnusableReason =
    "The passkey couldn't be used on this device. Try again, or restore with the system's "
    "password or recovery phrase. Nothing was changed on this device.";

// Data cards applied and to apply, over all attempts.
struct RestoreProgress {
    int64_t done = 0;
    int64_t total = 0;
    bool operator==(const RestoreProgress&) const = default;
};
using RestoreProgressCallback = std::function<void(const RestoreProgress&)>;

struct RestoreResult {
    int64_t applied = 0;        // distinct nodes plus edges changed, added over the attempts
    bool complete = false;      // the last attempt's pull stage completed
    int64_t notDownloaded = 0;  // 0 when complete
    int64_t listed = 0;         // the cards the server listed, from the first attempt with a result
    std::map<std::string, int64_t> failuresByKind;  // empty when complete
    int attempts = 0;
    bool operator==(const RestoreResult&) const = default;
};

// What a restore's message tells. Outcomes that name the server or count cards come as data,
// so the screen words them in its own language.
enum class RestoreOutcome {
    Said,              // `text` is the whole sentence
    Restored,          // `count` data cards came from `label`
    NothingFound,      // `label` holds nothing for a system already on the device: it starts fresh
    NotListed,         // `label` did not list the whole backup; nothing was kept
    NotDownloaded,     // `count` of `listed` cards did not come from `label` (`failuresByKind`)
    Failed,            // the restore from `label` failed; `text` is the reason
    Unreachable,       // as Failed, with `text` saying how the connection failed
    VaultUnreachable,  // the recovery vault beside `label` (the configured one when empty) did
                       // not answer, so `vaultCheck` could not be made
};

// A message for the user, with an optional action beside it.
struct RestoreMessage {
    std::string text;
    std::optional<std::string> actionLabel;
    std::function<void()> action;
    RestoreOutcome outcome = RestoreOutcome::Said;
    std::string label{};  // the server, for every outcome but Said
    int64_t count = 0;
    int64_t listed = 0;
    std::map<std::string, int64_t> failuresByKind{};
    recovery::VaultCheck vaultCheck = recovery::VaultCheck::Phrase;
    // A restore that went through but whose server the preferences file would not keep in the
    // list of servers.
    bool serverListNotKept = false;
};
using RestoreMessageCallback = std::function<void(const RestoreMessage&)>;

// Waits that long (a timer of the clock in the application, the fake clock in tests).
using RestoreWait = std::function<QCoro::Task<void>(int64_t ms)>;

// How one attempt opens its session and pulls. The defaults open a WTP session with the
// context's signer and run the pass's pull stage with pictures and secrets; tests script them.
struct RestoreSeams {
    std::function<QCoro::Task<std::shared_ptr<sync::wtp::WtpSession>>(willow::WillowAddress,
                                                                      std::string sessionUrl)>
        open;
    std::function<QCoro::Task<SyncPullResult>(std::shared_ptr<sync::wtp::WtpSession>,
                                              willow::WillowAddress, sync::StorePtr,
                                              sync::CountProgress)>
        pull;
};

// The pull loop: up to six attempts against `endpointUrl`, each with a fresh access token and
// session; an attempt that lost its session is followed by the next after its wait. A failure
// before any attempt produced a result passes on at once; later ones are retried. Every
// session opened is finished. Throws StateError for a blank endpoint.
[[nodiscard]] QCoro::Task<RestoreResult> runRestorePass(
    willow::WillowAddress address, RestoreWait wait, const OnlinePassContext& context,
    RestoreProgressCallback progress, std::string endpointUrl, sync::StorePtr store,
    RestoreSeams seams = {});

// The loop with the namespace marked as being restored in the lock (the passes that share it
// skip the system meanwhile).
[[nodiscard]] QCoro::Task<RestoreResult> runRestorePassExclusive(
    willow::WillowAddress address, RestoreWait wait, const OnlinePassContext& context,
    OnlineSyncLock& lock, RestoreProgressCallback progress, std::string endpointUrl,
    sync::StorePtr store, RestoreSeams seams = {});

// The loop as restoreFromServer runs it: (address, endpoint, store, progress) → result.
using RestorePassRunner = std::function<QCoro::Task<RestoreResult>(
    willow::WillowAddress, std::string endpointUrl, sync::StorePtr, RestoreProgressCallback)>;

// The container's loop: its keystore, native library and clock, waits on the clock's timers.
[[nodiscard]] RestorePassRunner containerRestorePass(state::Container& container);

struct RestoreRequest {
    // The system open before stays open while the data is pulled (a restore started from that
    // system's settings, which stay on screen meanwhile); otherwise none is open meanwhile.
    bool keepOpenSystem = false;
    recovery::PendingIdentity identity;
    RestoreProgressCallback progress;
    RestoreMessageCallback message;
    std::string label = kDefaultRestoreLabel;
    bool moveToFront = true;
    std::optional<std::string> serverUrl;  // none: the saved sync endpoint
    // Whether serverUrl keeps a recovery vault beside it, as a sync server does; a device of the
    // network keeps none, so its copy looks the identity up in the configured vault.
    bool serverKeepsVault = true;
    // Offered beside "No recovery key was found online.": makes the pending identity a
    // device-only one.
    std::function<void()> useLocally;
    // When not empty, the sentence for a server that could not be reached at all (a device of
    // the network that is off); otherwise the failure's own text follows "Restore from …".
    std::string unreachableSentence;
    RestorePassRunner pass;  // none: containerRestorePass
};

// The message of an incomplete restore (nothing of it was kept).
[[nodiscard]] RestoreMessage incompleteRestoreMessage(const RestoreResult& result,
                                                      const std::string& label);

// The restored address, active with its store saved, or none after one message (none at all
// when the user cancelled the passkey prompt). Never throws for the restore's own failures.
// Requires: the container outlives the task. UI thread; one restore at a time.
[[nodiscard]] QCoro::Task<std::optional<willow::WillowAddress>> restoreFromServer(
    state::Container& container, RestoreRequest request);

}  // namespace tambrel::online
