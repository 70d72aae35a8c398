#include "shell/pk_sync_steps.h"

#include "companion_bot/tallowquill_switch_sync.h"
#include "core/preferences/preference_providers.h"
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
    if (!holder->companionSwitch.isActive()) {
        holder->companionSwitch = companion_bot::followTallowquillSwitchSyncSwitch(container);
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
        if (ctx.container == nullptr) return;
        pluralkit::resumePkBackgroundSync(*ctx.container);
        if (ctx.container->read(pkBackgroundSyncEnabledProvider)) {
            companion_bot::onResumeTallowquillSwitchSync(*ctx.container);
        }
    });
    hooks.setLifecycleStep(LifecycleStep::PauseTallowquillSwitchSync, [](RootContext& ctx) {
        if (ctx.container != nullptr) companion_bot::pauseTallowquillSwitchSync(*ctx.container);
    });
}

}  // namespace tambrel::shell
