#include "shell/pk_sync_steps.h"

#include "pluralkit/pk_background_sync.h"

namespace tambrel::shell {

const state::Provider<std::shared_ptr<PkSyncHolder>> pkSyncHolderProvider{
    "pkSyncHolderProvider", [](state::Ref&) { return std::make_shared<PkSyncHolder>(); }};

void attachPkSync(state::Container& container) {
    const auto holder = container.read(pkSyncHolderProvider);
    if (!holder->status.isActive()) holder->status = pluralkit::PkStatusBinder::bind(container);
    if (!holder->backgroundSwitch.isActive()) {
        holder->backgroundSwitch = pluralkit::followPkBackgroundSyncSwitch(container);
    }
}

void addPkSyncSteps(ShellHooks& hooks) {
    hooks.setRootStep(RootStep::AttachSyncBridges, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr) {
            const auto holder = ctx.container->read(pkSyncHolderProvider);
            if (!holder->status.isActive()) holder->status = pluralkit::PkStatusBinder::bind(*ctx.container);
        }
        co_return;
    });
    hooks.setRootStep(RootStep::PkBackgroundSyncStart, [](RootContext& ctx) -> QCoro::Task<void> {
        if (ctx.container != nullptr) attachPkSync(*ctx.container);
        co_return;
    });
    hooks.setLifecycleStep(LifecycleStep::ResumePkBackgroundSync, [](RootContext& ctx) {
        if (ctx.container != nullptr) pluralkit::resumePkBackgroundSync(*ctx.container);
    });
}

}  // namespace tambrel::shell
