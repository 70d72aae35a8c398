#pragma once

// Recording steps: mutation code wraps its work in runUndoable (one system, through its scope)
// or recordUndoStep (several systems at once); they take the before-snapshot, run the work, take
// the after-snapshot and push one entry. The system is always named by the scope or the address
// list handed in.
//
//   auto step = runUndoable<void>([&]() -> QCoro::Task<void> { ... }, "set front", scope);
//   co_await std::move(step);

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/in_memory_graph_store.h"
#include "graph/store_records.h"
#include "history/history_entry.h"
#include "history/history_stack.h"
#include "systems/sync_notifier.h"

namespace tambrel::history {

using systems::StoreRef;
using systems::SyncNotifier;
using systems::SyncScope;

// Every node and edge record of a store, tombstones included, in store order: a shared snapshot
// that later writes to the store leave as it is. Taking one costs a pointer per chunk of
// records, not a copy of each.
using StoreLists = graph::StoreRecords;
[[nodiscard]] StoreLists snapshotStoreLists(const graph::InMemoryGraphStore& store);

// A snapshot entry of one system from its two images: made on the calling thread for a small
// system, on a worker for a large one (its size estimate reads every node once).
[[nodiscard]] QCoro::Task<HistoryEntryPtr> makeSnapshotEntry(WillowAddress address,
                                                             StoreLists before, StoreLists after,
                                                             std::string label, int64_t whenMicros);

// Runs after a mutation to push its entry.
using RecordStep = std::function<QCoro::Task<void>()>;

// Takes the before-image of the scope's system now; the step it returns snapshots the system
// again (through a scope bound to the same address) as it starts and pushes a snapshot entry,
// also when nothing changed. The entry of a small system is pushed before the step returns; that
// of a large one is made on a worker (its size estimate reads every node once) and pushed when
// the step completes. Without an address or a store the step does nothing.
[[nodiscard]] RecordStep undoCapture(const SyncScope& scope, std::string label);

namespace detail {

// The history stack when a change run through its queue (a restore) is under way, so that an
// edit must wait for it; none otherwise.
[[nodiscard]] std::shared_ptr<HistoryStack> stackWithChangeRunning(state::Ref& ref);

struct SnapshotBefore {
    WillowAddress address;
    StoreLists lists;
};
// The before-images of the distinct addresses whose stores are loaded.
[[nodiscard]] std::vector<SnapshotBefore> captureBefore(
    state::Ref& ref, const std::vector<WillowAddress>& addresses);
// Takes the after-images of the systems still loaded at once, then pushes one snapshot entry
// (or a batch of them) once the entries are made (a large system's on a worker).
[[nodiscard]] QCoro::Task<void> pushRecordedStep(state::Ref ref, std::vector<SnapshotBefore> before,
                                                 std::string label);

template <typename T>
QCoro::Task<T> runUndoableImpl(std::function<QCoro::Task<T>()> mutation, RecordStep capture) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            auto task = mutation();
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        // A failed mutation still leaves an undoable entry for what it changed before failing.
        auto record = capture();
        co_await std::move(record);
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        try {
            auto task = mutation();
            result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        auto record = capture();
        co_await std::move(record);
        if (failure) std::rethrow_exception(failure);
        co_return T(std::move(*result));
    }
}

// An edit asked for while a restore writes the system runs once it has ended: its "before" is
// then the whole restored system, never one half written.
template <typename T>
QCoro::Task<T> runUndoableAfterChange(std::shared_ptr<HistoryStack> stack,
                                      std::function<QCoro::Task<T>()> mutation, std::string label,
                                      SyncScope scope) {
    auto settling = stack->queuedChangesSettled();
    co_await std::move(settling);
    auto running = runUndoableImpl<T>(std::move(mutation), undoCapture(scope, std::move(label)));
    if constexpr (std::is_void_v<T>) {
        co_await std::move(running);
    } else {
        co_return co_await std::move(running);
    }
}

template <typename T>
QCoro::Task<T> recordUndoStepImpl(std::function<QCoro::Task<T>()> operation,
                                  std::vector<WillowAddress> addresses, std::string label,
                                  state::Ref ref) {
    if (std::shared_ptr<HistoryStack> stack = stackWithChangeRunning(ref)) {
        auto settling = stack->queuedChangesSettled();
        co_await std::move(settling);
    }
    std::vector<SnapshotBefore> before = captureBefore(ref, addresses);
    if constexpr (std::is_void_v<T>) {
        auto task = operation();
        co_await std::move(task);
        auto push = pushRecordedStep(ref, std::move(before), label);
        co_await std::move(push);
    } else {
        auto task = operation();
        T result = co_await std::move(task);
        auto push = pushRecordedStep(ref, std::move(before), label);
        co_await std::move(push);
        co_return T(std::move(result));
    }
}

}  // namespace detail

// Runs the mutation as one undoable step of the scope's system. The entry is recorded also when
// the mutation fails, and the failure then passes on unchanged.
template <typename T>
QCoro::Task<T> runUndoable(std::function<QCoro::Task<T>()> mutation, std::string label,
                           const SyncScope& scope) {
    if (std::shared_ptr<HistoryStack> stack = detail::stackWithChangeRunning(scope.ref())) {
        return detail::runUndoableAfterChange<T>(std::move(stack), std::move(mutation),
                                                 std::move(label), scope);
    }
    RecordStep capture = undoCapture(scope, std::move(label));
    return detail::runUndoableImpl<T>(std::move(mutation), std::move(capture));
}

// A step that changes several systems at once: one snapshot entry per distinct address whose
// store is loaded before and after, pushed alone or as one batch. A failed operation records
// nothing.
template <typename T>
QCoro::Task<T> recordUndoStep(std::function<QCoro::Task<T>()> operation,
                              std::vector<WillowAddress> addresses, std::string label,
                              state::Ref ref) {
    return detail::recordUndoStepImpl<T>(std::move(operation), std::move(addresses),
                                         std::move(label), std::move(ref));
}

// runUndoable without an address; recordUndoStep of that one address with one.
template <typename T>
QCoro::Task<T> runUndoableFor(std::function<QCoro::Task<T>()> mutation,
                              std::optional<WillowAddress> address, std::string label,
                              const SyncScope& scope) {
    if (!address) return runUndoable<T>(std::move(mutation), std::move(label), scope);
    return recordUndoStep<T>(std::move(mutation), {*address}, std::move(label), scope.ref());
}

}  // namespace tambrel::history
