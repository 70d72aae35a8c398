/*
 * Forwards store access, the address, saving and undoable steps to m_scope, so that they all act
 * on the same scope.
 */
#include "graph/fronting/sync_scope_front_target.h"

#include "persistence/history/undo_recording.h"

namespace tambrel::fronting {

StoreRef SyncScopeFrontTarget::activeStore() { return m_scope.activeStore(); }

std::optional<graph::WillowAddress> SyncScopeFrontTarget::address() { return m_scope.address(); }

QCoro::Task<void> SyncScopeFrontTarget::saveStore(StoreRef store) {
    // The task is held in a named local, which lives in the coroutine frame across the co_await.
    auto save = m_scope.saveStore(std::move(store));
    co_await std::move(save);
}

QCoro::Task<void> SyncScopeFrontTarget::runUndoable(std::function<QCoro::Task<void>()> step,
                                                    std::string label) {
    auto task = history::runUndoable<void>(std::move(step), std::move(label), m_scope);
    co_await std::move(task);
}

}  // namespace tambrel::fronting
