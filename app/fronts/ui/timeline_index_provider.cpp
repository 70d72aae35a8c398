#include "fronts/ui/timeline_index_provider.h"

#include <utility>
#include <vector>

#include "core/async/on_worker.h"
#include "fronts/front_queries.h"

namespace tambrel::fronts::ui {

namespace {

QCoro::Task<FrontTimelineIndex> buildFrontTimelineIndex(state::Ref ref) {
    auto historyTask = ref.sharedFuture(frontHistoryProvider);
    std::shared_ptr<const std::vector<FrontEvent>> history = co_await std::move(historyTask);
    if (history->size() < kTimelineIndexWorkerThreshold) {
        co_return FrontTimelineIndex(std::move(history));
    }
    // Sorting and grouping 200,000 events takes several frames. The history is shared and never
    // changes: the worker reads it in place. A build superseded meanwhile is dropped by the
    // container, so an older history can never replace a newer one.
    auto index = [history] { return FrontTimelineIndex(history); };
    auto task = onWorker<FrontTimelineIndex>(std::move(index));
    FrontTimelineIndex built = co_await std::move(task);
    co_return built;
}

}  // namespace

const state::AsyncProvider<FrontTimelineIndex> frontTimelineIndexProvider{
    "frontTimelineIndexProvider",
    buildFrontTimelineIndex,
    {.dependencies = state::dependsOn({&frontHistoryProvider})}};

}  // namespace tambrel::fronts::ui
