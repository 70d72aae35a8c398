#pragma once

#include <cstdint>
#include <memory>

#include "core/state/state_container.h"
#include "history/history_stack.h"
#include "history/store_mutator.h"
#include "systems/system_session.h"

namespace tambrel::history {

// The device's undo/redo stack. Its build makes the stack over the archive in the application
// support folder, starts the archive load without waiting for it, and disposes the stack with
// the container.
[[nodiscard]] std::shared_ptr<HistoryStack> buildHistoryStack(state::Ref& ref);
inline const state::Provider<std::shared_ptr<HistoryStack>> historyStackProvider{
    "historyStackProvider", buildHistoryStack};

// +1 every time the stack notifies; the history screens watch it.
class HistoryVersionNotifier : public state::FollowingCounter {
protected:
    int64_t build(state::Ref& ref) override;
    [[nodiscard]] int64_t target() const override { return m_count; }

private:
    int64_t m_count = 0;
};
inline const state::NotifierProvider<HistoryVersionNotifier> historyVersionProvider{
    "historyVersionProvider"};

// Installs the history applier on the stack (always 1). The home page reads it when it builds,
// so from its first frame the stack exists, its archive is loading and undo can apply entries.
[[nodiscard]] int64_t buildHistoryApplierBootstrap(state::Ref& ref);
inline const state::Provider<int64_t> historyApplierBootstrapProvider{
    "historyApplierBootstrapProvider", buildHistoryApplierBootstrap};

// The store mutator of the active system (none without one), and its twin for the viewed one.
inline const state::Provider<std::shared_ptr<const StoreMutator>> storeMutatorProvider{
    "storeMutatorProvider", [](state::Ref& ref) {
        return StoreMutator::forAddress(ref, ref.watch(systems::activeAddressProvider));
    }};
inline const state::Provider<std::shared_ptr<const StoreMutator>> viewStoreMutatorProvider{
    "viewStoreMutatorProvider",
    [](state::Ref& ref) {
        return StoreMutator::forAddress(ref, ref.watch(systems::viewAddressProvider));
    },
    {.dependencies = state::dependsOn({&systems::viewAddressProvider})}};

}  // namespace tambrel::history
