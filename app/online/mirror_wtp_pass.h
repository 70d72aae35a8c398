#pragma once

#include <functional>
#include <memory>

#include "online/mirror_pass.h"
#include "online/wtp_pass.h"

// The one-system WTP pass as the manual sync and the LAN mirror run it: a restore pulls, a back
// up pulls and pushes, the LAN mirror's quick pass pulls and its full pass also pushes the cards.

namespace tambrel::online {

// What the pass is made from at each call. Every member is asked per pass, so a keystore
// installed after start-up is found.
struct WtpMirrorPassParts {
    std::function<sync::RemoteWtpSyncContext(std::shared_ptr<sync::wtp::WtpSession>,
                                             MirrorPassKind)>
        remote;
    // Graph sync and its repairs on the session; null for none.
    std::function<std::shared_ptr<GraphPassSteps>(std::shared_ptr<sync::wtp::WtpSession>)> graph;
    // The loaded store of a system; null when it has none.
    std::function<sync::StorePtr(const willow::WillowAddress&)> store;
    // The pictures a manual back-up or restore carries in its pass, on the pass's session; null
    // (or a factory giving null) for none. The LAN mirror's passes never take them: the mirror
    // exchanges pictures after its pass.
    std::function<std::shared_ptr<sync::PassSideSync>(std::shared_ptr<sync::wtp::WtpSession>)>
        pictures;
};

// How a pull ended, in the terms the mirror services count.
[[nodiscard]] MirrorPullSummary summarizePull(const SyncPullResult& pull);

// Throws IncompleteSyncException (with the pull) for a restore or back up whose pull did not
// finish, StateError "That system is not loaded on this device." without a store.
[[nodiscard]] MirrorPassRunner wtpMirrorPassRunner(WtpMirrorPassParts parts);

}  // namespace tambrel::online
