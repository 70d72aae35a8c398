#pragma once

#include "fronts/front_service.h"
#include "systems/sync_notifier.h"

namespace tambrel::fronts {

// The front service's target in the app: the notifier's scope resolves the system at each call
// (the bound address, else the active system), saves go through the scope and each step is one
// undo entry of the edit gate.
//
// Holds a copy of the scope (a small value sharing the notifier's state). UI thread only.
class SyncScopeFrontTarget : public FrontTarget {
public:
    explicit SyncScopeFrontTarget(systems::SyncScope scope) : m_scope(std::move(scope)) {}

    StoreRef activeStore() override;
    std::optional<graph::WillowAddress> address() override;
    QCoro::Task<void> saveStore(StoreRef store) override;
    QCoro::Task<void> runUndoable(std::function<QCoro::Task<void>()> step,
                                  std::string label) override;

private:
    systems::SyncScope m_scope;
};

// The override that gives a container the factory of its notifier's front service
// (systems::frontServiceSlot): each notifier gets one FrontService over its default scope, with
// the container's clock and device identity, and pushes that do nothing until the integrations
// provide theirs. Start-up makes the root container with it.
[[nodiscard]] state::Override frontServiceFactoryOverride();

// The pushes an integration gives the front services of a container; none: pushes that do
// nothing.
extern const state::Provider<std::shared_ptr<FrontPushes>> frontPushesProvider;

}  // namespace tambrel::fronts
