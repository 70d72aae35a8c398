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
extern const state::Provider<std::shared_ptr<HistoryStack>> historyStackProvider;

// +1 every time the stack notifies; the history screens watch it.
class HistoryVersionNotifier : public state::FollowingCounter {
protected:
    int64_t build(state::Ref& ref) override;
    [[nodiscard]] int64_t target() const override { return m_count; }

private:
    int64_t m_count = 0;
};
extern const state::NotifierProvider<HistoryVersionNotifier> historyVersionProvider;

// Installs the history applier on the stack (always 1). The home page reads it when it builds,
// so from its first frame the stack exists, its archive is loading and undo can apply entries.
[[nodiscard]] int64_t buildHistoryApplierBootstrap(state::Ref& ref);
extern const state::Provider<int64_t> historyApplierBootstrapProvider;

// The store mutator of the active system (none without one), and its twin for the viewed one.
extern const state::Provider<std::shared_ptr<const StoreMutator>> storeMutatorProvider;
extern const state::Provider<std::shared_ptr<const StoreMutator>> viewStoreMutatorProvider;

}  // namespace tambrel::history
