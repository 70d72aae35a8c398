/*
 * Turns the state of a store before and after a change into an entry on the history stack.
 * undoCapture serves one system: it copies the lists at once and returns a step that copies them
 * again and pushes the pair. captureBefore and pushRecordedStep do the same for several addresses
 * and join the results into one entry. Either way the first half must run before the change and
 * the second after it, or both sides would show the same state.
 */
#include "persistence/history/undo_recording.h"

#include <algorithm>

#include "graph/systems/clock_provider.h"
#include "graph/systems/system_session.h"
#include "persistence/history/history_providers.h"

namespace tambrel::history {

namespace {

QCoro::Task<void> done() { co_return; }

int64_t nowMicros(state::Ref& ref) { return ref.read(systems::clockProvider)->nowMicros(); }

std::shared_ptr<const HistoryEntry> snapshotEntry(const WillowAddress& address,
                                                  const StoreLists& before, const StoreLists& after,
                                                  const std::string& label, int64_t when) {
    return std::make_shared<SnapshotHistoryEntry>(address, before.nodes, before.edges, after.nodes,
                                                  after.edges, label, when);
}

}  // namespace

// The lists keep their own elements, so records the store gains or loses later do not show up in
// them.
StoreLists snapshotStoreLists(const graph::InMemoryGraphStore& store) {
    StoreLists lists;
    lists.nodes.reserve(store.nodeCount());
    lists.edges.reserve(store.edgeCount());
    store.forEachEdge([&](const graph::GraphEdge& e) { lists.edges.push_back(e); });
    store.forEachNode([&](const graph::GraphNode& n) { lists.nodes.push_back(n); });
    return lists;
}

RecordStep undoCapture(const SyncScope& scope, std::string label) {
    const auto address = scope.address();
    StoreRef store = scope.activeStore();
    if (!address || !store) return [] { return done(); };
    StoreLists before = snapshotStoreLists(*store);
    SyncScope bound = scope.boundTo(*address);
    // Each run of the step pushes an entry that starts from the same before lists, so it is meant
    // to run once per change.
    return [bound, before = std::move(before), label = std::move(label), address = *address] {
        // The work is synchronous: the step completes before it returns, so nothing here has to
        // outlive this call.
        if (StoreRef now = bound.activeStore()) {
            // The store is looked up again rather than held from the capture; when there is none
            // by now, nothing is pushed.
            const StoreLists after = snapshotStoreLists(*now);
            auto stack = bound.ref().read(historyStackProvider);
            stack->push(snapshotEntry(address, before, after, label, nowMicros(bound.ref())));
        }
        return done();
    };
}

RecordStep beginSystemUpdate(SyncNotifier& notifier) {
    return undoCapture(notifier.scopeFor(std::nullopt), "update system");
}

namespace detail {

std::vector<SnapshotBefore> captureBefore(state::Ref& ref,
                                          const std::vector<WillowAddress>& addresses) {
    auto registry = ref.read(systems::systemRegistryProvider);
    std::vector<SnapshotBefore> before;
    for (const auto& address : addresses) {
        // A repeated address would otherwise give two entries for the same change. For A, B, A
        // with no store for B, the result holds A alone.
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

void pushRecordedStep(state::Ref& ref, const std::vector<SnapshotBefore>& before,
                      const std::string& label) {
    auto registry = ref.read(systems::systemRegistryProvider);
    // One clock reading serves the batch and its members, so they all carry the same time.
    const int64_t when = nowMicros(ref);
    std::vector<HistoryEntryPtr> entries;
    for (const auto& b : before) {
        if (StoreRef store = registry->storeFor(b.address)) {
            entries.push_back(
                snapshotEntry(b.address, b.lists, snapshotStoreLists(*store), label, when));
        }
    }
    if (entries.empty()) return;
    auto stack = ref.read(historyStackProvider);
    // The count is of stores still present, so two captured addresses of which one has lost its
    // store give a plain entry, not a batch. Lists are not compared: an unchanged store gets an
    // entry too.
    if (entries.size() == 1) {
        stack->push(entries.front());
    } else {
        stack->push(std::make_shared<BatchHistoryEntry>(std::move(entries), label, when));
    }
}

}  // namespace detail

}  // namespace tambrel::history
