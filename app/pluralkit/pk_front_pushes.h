#pragma once

// PluralKit's side of the front service's pushes: after each local switch the background sync
// (pk_background_sync.h) is kicked, and its passes reconcile every system with a token and a
// loaded store; deleting a front event deletes the PluralKit switch paired with it.

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>

#include "core/state/state_container.h"
#include "fronts/front_pushes.h"
#include "fronts/switch_sync.h"
#include "pluralkit/sync_error_message.h"

namespace tambrel::pluralkit {

// The last failure a PluralKit push could not hand to a screen; the screen words it.
class PkPushFailureNotifier : public state::Notifier<std::optional<SyncFailure>> {
public:
    void report(SyncFailure failure) { setState(std::move(failure)); }
    void clear() { setState(std::nullopt); }

protected:
    std::optional<SyncFailure> build(state::Ref&) override { return std::nullopt; }
};
extern const state::NotifierProvider<PkPushFailureNotifier> pkPushFailureProvider;

// Requires: the container outlives the pushes (the container owns them). UI thread only.
class PkFrontPushes : public fronts::NoOpFrontPushes {
public:
    explicit PkFrontPushes(state::Container& container);

    bool pkBackgroundSyncEnabled() override;
    // A burst of the container's background sync, started on the first kick.
    void kickPkBackgroundSync() override;
    // With background sync, write-back and a token: deletes the switch. A failure is logged and
    // reported through pkPushFailureProvider.
    QCoro::Task<void> deletePairedPkSwitch(std::optional<graph::WillowAddress> address,
                                           std::string switchId) override;

private:
    state::Container& m_container;
};

}  // namespace tambrel::pluralkit
