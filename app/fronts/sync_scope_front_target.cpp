/*
 * Connects a notifier's scope to FrontService: the target forwards store, address, save and undo
 * calls to the scope, and frontServiceFactoryOverride builds the service on top of it. The factory
 * reads clock, device identity and pushes from the scope's container, bundles what must stay alive
 * in one shared NotifierFronts, and hands out a pointer to the service inside.
 */
#include "fronts/sync_scope_front_target.h"

#include <memory>

#include "history/undo_recording.h"
#include "systems/clock_provider.h"
#include "systems/device_identity_provider.h"

namespace tambrel::fronts {

StoreRef SyncScopeFrontTarget::activeStore() { return m_scope.activeStore(); }

std::optional<graph::WillowAddress> SyncScopeFrontTarget::address() { return m_scope.address(); }

QCoro::Task<void> SyncScopeFrontTarget::saveStore(StoreRef store) {
    auto save = m_scope.saveStore(std::move(store));
    co_await std::move(save);
}

QCoro::Task<void> SyncScopeFrontTarget::runUndoable(std::function<QCoro::Task<void>()> step,
                                                    std::string label) {
    // The qualifier matters: unqualified, the name finds this member function first. m_scope is
    // passed without a move, so the target can serve later calls.
    auto task = history::runUndoable<void>(std::move(step), std::move(label), m_scope);
    co_await std::move(task);
}

namespace {

// Everything one notifier's front service refers to, kept together so that it lives exactly as
// long as the service the notifier holds.
struct NotifierFronts {
    NotifierFronts(systems::SyncScope scope, const Clock& clock,
                   std::shared_ptr<graph::DeviceIdentity> deviceIds,
                   std::shared_ptr<FrontPushes> given)
        : target(std::move(scope)),
          pushes(given ? std::move(given) : std::make_shared<NoOpFrontPushes>()),
          deviceIdentity(std::move(deviceIds)),
          service(target, *pushes, clock, deviceIdentity.get()) {}

    SyncScopeFrontTarget target;
    // Non-null after construction: a null `given` becomes NoOpFrontPushes, because the service is
    // built from *pushes.
    std::shared_ptr<FrontPushes> pushes;
    std::shared_ptr<graph::DeviceIdentity> deviceIdentity;
    // Must stay the last member: members initialise in declaration order and its constructor takes
    // the others; it is also destroyed first.
    FrontService service;
};

}  // namespace

// Null is a valid default here, as NotifierFronts replaces it.
const state::Provider<std::shared_ptr<FrontPushes>> frontPushesProvider{
    "frontPushesProvider", [](state::Ref&) { return std::shared_ptr<FrontPushes>(); }};

state::Override frontServiceFactoryOverride() {
    return systems::frontServiceSlot.factoryOverride([](systems::SyncNotifier& notifier) {
        systems::SyncScope scope = notifier.scopeFor();
        // The bundle does not own the clock, so it has to outlive the service.
        Clock* clock = scope.ref().read(systems::clockProvider);
        auto deviceIds = scope.ref().read(systems::deviceIdentityProvider);
        auto fronts = std::make_shared<NotifierFronts>(scope, *clock, std::move(deviceIds),
                                                       scope.ref().read(frontPushesProvider));
        // Aliasing constructor: the pointer addresses the service but shares ownership of the
        // whole bundle, so target, pushes and identity last as long as any holder of the service.
        return std::shared_ptr<FrontService>(fronts, &fronts->service);
    });
}

}  // namespace tambrel::fronts
