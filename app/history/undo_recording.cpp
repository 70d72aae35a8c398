#include "history/undo_recording.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "history/history_providers.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"

namespace tambrel::history {

namespace {

// Up to this many node records in its two snapshots, an entry is made on the calling thread.
// Above it the entry is made on a worker: its estimate sums every node (each chunk of records
// works its part out once and keeps it), and the first entry of a large system would hold the
// UI thread for a long time.
constexpr size_t kInlineEntryNodes = 8192;

QCoro::Task<void> done() { co_return; }

int64_t nowMicros(state::Ref& ref) { return ref.read(systems::clockProvider)->nowMicros(); }

// The after-image is taken as the task starts; the entry is pushed once it is made.
QCoro::Task<void> recordSnapshot(SyncScope bound, StoreLists before, std::string label,
                                 WillowAddress address) {
    StoreRef now = bound.activeStore();
    if (!now) co_return;
    const StoreLists after = snapshotStoreLists(*now);
    std::shared_ptr<HistoryStack> stack = bound.ref().read(historyStackProvider);
    const int64_t when = nowMicros(bound.ref());
    auto making = makeSnapshotEntry(address, before, after, label, when);
    HistoryEntryPtr entry = co_await std::move(making);
    stack->push(std::move(entry));
}

}  // namespace

StoreLists snapshotStoreLists(const graph::InMemoryGraphStore& store) { return store.records(); }

QCoro::Task<HistoryEntryPtr> makeSnapshotEntry(WillowAddress address, StoreLists before,
                                               StoreLists after, std::string label,
                                               int64_t whenMicros) {
    const int64_t when = whenMicros;
    if (before.nodeCount() + after.nodeCount() <= kInlineEntryNodes) {
        co_return std::make_shared<const SnapshotHistoryEntry>(address, before, after, label, when);
    }
    // The snapshots are immutable and safe to read on any thread.
    auto make = [address, before, after, label, when]() -> HistoryEntryPtr {
        return std::make_shared<const SnapshotHistoryEntry>(address, before, after, label, when);
    };
    QFuture<HistoryEntryPtr> future = QtConcurrent::run(make);
    HistoryEntryPtr entry = co_await std::move(future);
    co_return HistoryEntryPtr(entry);
}

RecordStep undoCapture(const SyncScope& scope, std::string label) {
    const auto address = scope.address();
    StoreRef store = scope.activeStore();
    if (!address || !store) return [] { return done(); };
    StoreLists before = snapshotStoreLists(*store);
    SyncScope bound = scope.boundTo(*address);
    return [bound, before = std::move(before), label = std::move(label), address = *address] {
        return recordSnapshot(bound, before, label, address);
    };
}

namespace detail {

std::shared_ptr<HistoryStack> stackWithChangeRunning(state::Ref& ref) {
    std::shared_ptr<HistoryStack> stack = ref.read(historyStackProvider);
    if (!stack || !stack->queuedChangeRunning()) return nullptr;
    return stack;
}

std::vector<SnapshotBefore> captureBefore(state::Ref& ref,
                                          const std::vector<WillowAddress>& addresses) {
    auto registry = ref.read(systems::systemRegistryProvider);
    std::vector<SnapshotBefore> before;
    for (const auto& address : addresses) {
        const bool seen = std::any_of(before.begin(), before.end(), [&](const SnapshotBefore& b) {
            return b.address == address;
        });
        if (seen) continue;
        if (StoreRef store = registry->storeFor(address)) {
            before.push_back({address, snapshotStoreLists(*store)});
        }
    }
    return before;
}

QCoro::Task<void> pushRecordedStep(state::Ref ref, std::vector<SnapshotBefore> before,
                                   std::string label) {
    auto registry = ref.read(systems::systemRegistryProvider);
    const int64_t when = nowMicros(ref);
    // Every after-image first, at once; then the entries are made.
    std::vector<std::pair<const SnapshotBefore*, StoreLists>> after;
    for (const auto& b : before) {
        if (StoreRef store = registry->storeFor(b.address)) {
            after.emplace_back(&b, snapshotStoreLists(*store));
        }
    }
    if (after.empty()) co_return;
    auto stack = ref.read(historyStackProvider);
    std::vector<HistoryEntryPtr> entries;
    for (const auto& [b, records] : after) {
        auto making = makeSnapshotEntry(b->address, b->lists, records, label, when);
        HistoryEntryPtr entry = co_await std::move(making);
        entries.push_back(std::move(entry));
    }
    if (entries.size() == 1) {
        stack->push(entries.front());
    } else {
        stack->push(std::make_shared<BatchHistoryEntry>(std::move(entries), label, when));
    }
}

}  // namespace detail

}  // namespace tambrel::history
