#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "online/sync_status.h"
#include "willow/willow_address.h"

// The seam between the services that decide where and when a system is mirrored (the LAN
// mirror, the manual back up and restore) and the routine that syncs one system with one peer
// over an open session. Those services take the routine as a MirrorPassRunner, so they build and
// test without it; the application hands them the real one.

namespace tambrel::sync {
class PassSideSync;
namespace wtp {
class WtpSession;
}
}  // namespace tambrel::sync

namespace tambrel::online {

// What a pass does: restore pulls only; back up pulls, then pushes; the LAN mirror's quick pass
// pulls only, its full pass also pushes and exchanges image blobs and secrets.
enum class MirrorPassKind { restore, backUp, lanQuick, lanFull };

// How the pull part of a pass ended.
struct MirrorPullSummary {
    bool complete = true;
    bool sessionLost = false;
    bool truncated = false;
    int64_t failed = 0;         // items that could not be read
    int64_t changedCards = 0;   // distinct nodes plus distinct edges changed
    bool sawNewRemote = false;  // the import saw entries it did not have
    bool remoteHoldsNothing = false;  // the server holds no data of this system at all
    bool operator==(const MirrorPullSummary&) const = default;
};

struct MirrorPassReport {
    MirrorPullSummary pull;
    // None when the pull stage stopped the pass before anything was pushed (or for pull-only
    // kinds).
    std::optional<int64_t> pushed;
    // The peer accepted fewer entries than were sent: (accepted, sent).
    std::optional<std::pair<int64_t, int64_t>> partialPush;
};

struct MirrorPassCallbacks {
    std::function<void(SyncDirection direction, std::optional<int64_t> done,
                       std::optional<int64_t> total)>
        progress;
    // The pass applied pulled data to the store: save it, and bump the graph version when
    // `changed`.
    std::function<void(bool changed)> storeChanged;
};

// One system's pass over an open session. Throws on failure (the session's, the transport's,
// verification); an incomplete pull is a report, not an exception.
using MirrorPassRunner = std::function<QCoro::Task<MirrorPassReport>(
    std::shared_ptr<sync::wtp::WtpSession> session, willow::WillowAddress address,
    MirrorPassKind kind, MirrorPassCallbacks callbacks)>;

// The container's pass routine for manual and LAN passes. Tests put their own in.
[[nodiscard]] MirrorPassRunner buildMirrorPassRunner(state::Ref& ref);
extern const state::Provider<MirrorPassRunner> mirrorPassRunnerProvider;

// The reason a pull did not fully finish, or none when it did: a lost session, a short listing,
// "it did not finish" with nothing failed, else "<n> data card(s) could not be read".
[[nodiscard]] std::optional<std::string> incompletePullReason(const MirrorPullSummary& pull);

// The secret push hook: after a pass's image-slot exchange, pushes the system's integration
// secrets and answers how many were written (0 when nothing needed writing or the push failed;
// it logs its own failures and never throws). An empty hook pushes nothing.
using SecretPushHook = std::function<QCoro::Task<int64_t>(willow::WillowAddress address)>;

// A push that replaces the LAN exchange's own: each full exchange binds a push to the secret sync
// on its session, unless a hook is put here.
extern const state::NotifierProvider<state::SimpleValueNotifier<SecretPushHook>>
    secretPushHookProvider;

// The picture exchange hook: makes the image blob sync of one LAN exchange on its open session.
// The pictures live in a room that links after this one, so start-up puts the factory here; while
// it is empty the LAN mirror exchanges no pictures. May throw (no keystore installed): the
// exchange then fails like any other.
using ImageSideSyncFactory = std::function<std::shared_ptr<sync::PassSideSync>(
    std::shared_ptr<sync::wtp::WtpSession> session)>;
extern const state::NotifierProvider<state::SimpleValueNotifier<ImageSideSyncFactory>>
    imageSideSyncFactoryProvider;

// The fingerprint of a system's outgoing image-slot and secret entries at the last push.
struct OutgoingFingerprint {
    std::string digest;  // 32 bytes, XOR of the entries' payload digests
    int64_t count = 0;
    bool operator==(const OutgoingFingerprint&) const = default;
};

// Runs `hook` only when it is set and `current` differs from `previous` (or there is none):
// an unchanged listing pushes nothing. Answers what the hook answered, 0 when not run.
QCoro::Task<int64_t> pushSecretsIfChanged(const SecretPushHook& hook, willow::WillowAddress address,
                                          const std::optional<OutgoingFingerprint>& previous,
                                          const OutgoingFingerprint& current);

}  // namespace tambrel::online
